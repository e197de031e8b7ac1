// What the set-aside folder keeps for a rollback, as it lies on the disk: the folder's
// names, the journal of files and the saved registry data with their formats (hex for
// the registry's texts and bytes), and the digest under HKLM that vouches for that data.
#include "installer/transaction_state.h"

#include <cstdlib>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/log.h"
#include "common/path_compare.h"
#include "common/product.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/trace_places.h"
#include "installer/transaction_journal.h"
#include "installer/transaction_registry.h"

const wchar_t kAsideFolderName[] = L".setup-previous";

namespace {

const wchar_t kModule[] = L".\\transaction_state";

// The saved registry data in the set-aside folder, whose digest is kept under HKLM.
const wchar_t kRegistryFile[] = L"registry";
const char kRegistryHeader[] = "varnu set-aside 1\n";
constexpr unsigned long long kSavedMaxBytes = 64ULL * 1024 * 1024;  // more is none of ours

// ---- the saved registry data, as bytes, and its digest under HKLM ----

// Names and data go in as hex, so that no tab, line end or byte of theirs can break a
// line.
std::string Hex(const void* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        const unsigned char byte = static_cast<const unsigned char*>(data)[i];
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::string HexText(const std::wstring& text) { return Hex(text.data(), text.size() * sizeof(wchar_t)); }

bool Unhex(const std::string& text, std::vector<BYTE>* out) {
    if (text.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (size_t j = i; j < i + 2; ++j) {
            const char c = text[j];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        out->push_back(static_cast<BYTE>(value));
    }
    return true;
}

bool UnhexText(const std::string& text, std::wstring* out) {
    std::vector<BYTE> bytes;
    if (!Unhex(text, &bytes) || bytes.size() % sizeof(wchar_t) != 0) return false;
    out->assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    return true;
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start)) {
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;  // a last line without its end was cut by a kill and does not count
}

std::string EncodeValue(char kind, const SavedValue& value) {
    std::string line(1, kind);
    line += '\t';
    line += value.root == HKEY_LOCAL_MACHINE ? "M" : "U";
    line += '\t' + HexText(value.path) + '\t' + HexText(value.name) + '\t' + (value.existed ? "1" : "0") + '\t' +
            std::to_string(value.type) + '\t' + Hex(value.data.data(), value.data.size()) + '\n';
    return line;
}

bool DecodeValue(const std::vector<std::string>& fields, SavedValue* value) {
    if (fields.size() != 7 || (fields[1] != "M" && fields[1] != "U")) return false;
    // The user's hive: another user's is not this process's HKEY_CURRENT_USER.
    value->root = fields[1] == "M" ? HKEY_LOCAL_MACHINE : currentUserRoot;
    value->existed = fields[4] == "1";
    value->type = static_cast<DWORD>(std::strtoul(fields[5].c_str(), nullptr, 10));
    return UnhexText(fields[2], &value->path) && UnhexText(fields[3], &value->name) && Unhex(fields[6], &value->data);
}

// The saved registry data of an installation in dir.
std::string EncodeRegistry(const std::wstring& dir, const InstallTransaction& t) {
    std::string bytes = std::string(kRegistryHeader) + "D\t" + HexText(dir) + "\nK\t" + (t.hadUninstallKey ? "1" : "0") + "\n";
    for (const SavedValue& value : t.uninstallKey) bytes += EncodeValue('U', value);
    for (const SavedValue& value : t.values) bytes += EncodeValue('R', value);
    return bytes + "E\n";
}

bool DecodeRegistry(const std::string& bytes, const std::wstring& dir, InstallTransaction* t) {
    const std::vector<std::string> lines = SplitLines(bytes);
    if (lines.size() < 4 || lines[0] + "\n" != kRegistryHeader || lines.back() != "E") return false;
    std::wstring savedDir;
    const std::vector<std::string> dirFields = SplitFields(lines[1]);
    if (dirFields.size() != 2 || dirFields[0] != "D" || !UnhexText(dirFields[1], &savedDir) || !SamePath(savedDir, dir)) {
        return false;
    }
    if (lines[2] != "K\t0" && lines[2] != "K\t1") return false;
    t->hadUninstallKey = lines[2] == "K\t1";
    for (size_t i = 3; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> fields = SplitFields(lines[i]);
        SavedValue value;
        if (fields.empty() || (fields[0] != "U" && fields[0] != "R") || !DecodeValue(fields, &value)) return false;
        (fields[0] == "U" ? t->uninstallKey : t->values).push_back(value);
    }
    return true;
}

int WriteSetAsideDigest(const std::wstring& hex) {
    ScopedAdministrator administrator;
    TraceIdentity(trace::kSetAsideDigest);
    ScopedKey key;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSetAsideKeyW, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(),
                                  nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key.Get(), kSetAsideDigestValueW, 0, REG_SZ, reinterpret_cast<const BYTE*>(hex.c_str()),
                                static_cast<DWORD>((hex.size() + 1) * sizeof(wchar_t)));
    }
    if (status == ERROR_SUCCESS) return 1;
    LOG_STATUS_ERROR(L"RegSetValueExW", status);
    return 0;
}

std::wstring ReadSetAsideDigest() {
    const SavedValue value = ReadValue(HKEY_LOCAL_MACHINE, kSetAsideKeyW, kSetAsideDigestValueW);
    if (!value.existed || value.type != REG_SZ) return std::wstring();
    std::wstring hex(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
    while (!hex.empty() && hex.back() == L'\0') hex.pop_back();
    return hex;
}

// Writes a file that must not exist yet and flushes it to the disk: what it holds has to
// outlive a power cut, not only a killed process, before the first file moves.
int WriteNewFile(const std::wstring& path, const std::string& bytes, ScopedHandle* keep) {
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file.Valid() ||
        !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.Get())) {
        LOG_FILE_ERROR(path.c_str());
        return 0;
    }
    if (keep != nullptr) *keep = std::move(file);
    return 1;
}

}  // namespace

// ---- the set-aside folder and its journal, written ----

std::wstring AsideFolder(int number) {
    std::wstring folder = installContext.installDir + L"\\" + kAsideFolderName;
    return number == 0 ? folder : folder + L"." + std::to_wstring(number);
}

std::wstring FreeAsideFolder() {
    for (int number = 0; number < kAsideNames; ++number) {
        const std::wstring folder = AsideFolder(number);
        if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return folder;
    }
    return AsideFolder(0);  // all taken: creating it fails, and says so
}

std::string JournalLine(char kind, const std::wstring& original, const std::wstring& aside) {
    std::string line(1, kind);
    line += '\t' + WideToUtf8(original);
    if (!aside.empty()) line += '\t' + WideToUtf8(aside);
    return line + '\n';
}

// The destinations this run writes, as journal lines: once they are journalled, the
// rollback of a killed run removes what it finds there unless it was set aside.
std::string PlannedLines() {
    std::string lines;
    for (const std::wstring& destination : installTransaction.planned) {
        lines += JournalLine(kPlanned, destination, std::wstring());
    }
    return lines;
}

std::string JournalOf(size_t first, const std::vector<char>& kinds) {
    const InstallTransaction& t = installTransaction;
    std::string lines;
    for (size_t i = 0; i < kinds.size(); ++i) {
        lines += JournalLine(kinds[i], t.files[first + i].original, t.files[first + i].aside);
    }
    return lines;
}

// The set-aside folder with its saved registry data and journal, made once per run, the
// first time something goes aside; lines are the journal's first record, with the run's
// staging folder. It is created, never found: one that exists belongs to no run of ours
// that is still going.
int OpenSetAside(const std::string& lines) {
    InstallTransaction& t = installTransaction;
    // A fresh installation folder is made here, and noted, when the first thing set
    // aside is a link of an earlier installation elsewhere.
    if (!MakeDestinationFolders(t.asideDir.c_str(), installContext.installDir)) return 0;
    // Made and used as the user: its content vouches for nothing by itself, the digest
    // under HKLM vouches for the registry data in it.
    TraceIdentity(trace::kSetAsideFolder);
    if (!CreateDirectoryW(t.asideDir.c_str(), nullptr)) {
        LOG_FILE_ERROR(t.asideDir.c_str());
        return 0;
    }
    t.madeAsideDir = true;
    const std::string registry = EncodeRegistry(installContext.installDir, t);
    unsigned char digest[32];
    if (!WriteNewFile(t.asideDir + L"\\" + kRegistryFile, registry, nullptr) ||
        !Sha256Bytes(registry.data(), registry.size(), digest) || !WriteSetAsideDigest(DigestHex(digest))) {
        return 0;
    }
    std::string first;
    if (!installContext.stagingDir.empty()) first = JournalLine(kStaging, installContext.stagingDir, std::wstring());
    return WriteNewFile(t.asideDir + L"\\" + kJournalFile, kJournalHeader + JournalRecord(first + lines), &t.journal);
}

// Appends lines as one record, which reaches the disk before the step it announces: a
// set-aside record before its files move (a file moved aside that no whole record names
// would go with the folder), the destinations before anything is placed there (or a
// rollback after a power cut would leave them). A kill alone leaves the system's cache
// intact; the flush is for the power cut. One per step, never one per file.
int AppendJournal(const std::string& lines) {
    InstallTransaction& t = installTransaction;
    const std::string record = JournalRecord(lines);
    DWORD written = 0;
    if (!WriteFile(t.journal.Get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr) ||
        written != record.size() || !FlushFileBuffers(t.journal.Get())) {
        LOG_FILE_ERROR((t.asideDir + L"\\" + kJournalFile).c_str());
        return 0;
    }
    return 1;
}

// ---- the journal of a killed run, read back ----

// What the journal's whole records say. This build journals the destinations once what
// was there before is safe aside; an earlier build wrote them first, so its journal may
// name them without what it set aside (killed between its two writes), and they are not
// taken from it.
bool ReadJournal(const std::wstring& asideDir, Journal* journal) {
    std::string bytes;
    JournalText text;
    if (!ReadBoundedFile((asideDir + L"\\" + kJournalFile).c_str(), kSavedMaxBytes, FILE_FLAG_OPEN_REPARSE_POINT,
                         &bytes) ||
        !ReadJournalText(bytes, &text)) {
        return false;
    }
    for (const std::string& line : text.lines) {
        const std::vector<std::string> fields = SplitFields(line);
        if (fields.size() == 2 && fields[0][0] == kPlanned) {
            if (!text.earlier) journal->planned.push_back(Utf8ToWide(fields[1]));
        } else if (fields.size() == 2 && fields[0][0] == kStaging) {
            journal->staging = Utf8ToWide(fields[1]);
        } else if (fields.size() == 3 && (fields[0][0] == kMoved || fields[0][0] == kCopied)) {
            journal->files.emplace_back(Utf8ToWide(fields[1]), Utf8ToWide(fields[2]));
        }
    }
    return true;
}

// The registry data counts only when the digest kept under HKLM vouches for it, and
// only for the installation folder it was saved for.
bool ReadVouchedRegistry(const std::wstring& asideDir, InstallTransaction* saved) {
    std::string registry;
    const bool read = ReadBoundedFile((asideDir + L"\\" + kRegistryFile).c_str(), kSavedMaxBytes,
                                      FILE_FLAG_OPEN_REPARSE_POINT, &registry) != 0;
    unsigned char digest[32];
    const std::wstring recorded = ReadSetAsideDigest();
    return read && !recorded.empty() && Sha256Bytes(registry.data(), registry.size(), digest) &&
           DigestHex(digest) == recorded && DecodeRegistry(registry, installContext.installDir, saved);
}

void ClearSetAsideDigest() {
    ScopedAdministrator administrator;
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSetAsideKeyW, KEY_WOW64_32KEY, 0);
}
