// Setting the previous installation aside, putting it back, and finishing the rollback
// of a run that was killed.
#include "transaction.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "common/context.h"
#include "common/files.h"
#include "common/identity_tokens.h"
#include "common/trace_places.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/names.h"
#include "common/path_compare.h"
#include "common/process.h"
#include "common/product.h"
#include "common/program_group.h"
#include "common/protected_folder.h"
#include "common/record_reader.h"
#include "common/recorded_files.h"
#include "common/removal.h"
#include "common/run_folder.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/trusted_record.h"
#include "installer/predecessor.h"
#include "installer/transaction_journal.h"

InstallTransaction installTransaction;
const wchar_t kAsideFolderName[] = L".setup-previous";

namespace {

const wchar_t kModule[] = L".\\transaction";
constexpr size_t kFilesPerAsideFolder = 200;  // many files in one folder make every create slow
constexpr DWORD kStopWaitMs = 5000;

// In the set-aside folder: the journal of files (what was set aside, what this run
// places) and the saved registry data, whose digest is kept under HKLM.
const wchar_t kJournalFile[] = L"files";
const wchar_t kRegistryFile[] = L"registry";
const char kRegistryHeader[] = "varnu set-aside 1\n";
constexpr unsigned long long kSavedMaxBytes = 64ULL * 1024 * 1024;  // more is none of ours

// How a journal line's file goes aside.
constexpr char kMoved = 'M';   // moved, or copied where a rename is refused
constexpr char kCopied = 'C';  // copied: it must stay in place for the old uninstaller
constexpr char kPlanned = 'P'; // a destination this run writes
constexpr char kStaging = 'S'; // the run's staging folder, which a killed run leaves

// The set-aside folder has a fixed name; while one that a completed run could not
// remove (something still runs a file in it) waits for the next restart, the next
// free numbered name is used.
constexpr int kAsideNames = 10;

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

// ---- registry values ----

// A registry value as the narrow calls of the installer and uninstaller name it.
SavedValue ReadValue(HKEY root, const std::wstring& path, const std::wstring& name) {
    SavedValue saved;
    saved.root = root;
    saved.path = path;
    saved.name = name;
    ScopedKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return saved;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &saved.type, nullptr, &bytes) != ERROR_SUCCESS) {
        return saved;
    }
    saved.data.resize(bytes);
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &saved.type, saved.data.data(), &bytes) ==
        ERROR_SUCCESS) {
        saved.data.resize(bytes);
        saved.existed = true;
    }
    return saved;
}

void SaveUninstallKey(InstallTransaction& t) {
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeyW, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return;
    t.hadUninstallKey = true;
    DWORD count = 0;
    DWORD longestName = 0;
    if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return;
    }
    std::vector<wchar_t> name(longestName + 1);
    for (DWORD index = 0; index < count; ++index) {
        DWORD nameChars = static_cast<DWORD>(name.size());
        if (RegEnumValueW(key.Get(), index, name.data(), &nameChars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            continue;
        }
        SavedValue value = ReadValue(HKEY_LOCAL_MACHINE, kUninstallKeyW, std::wstring(name.data(), nameChars));
        if (value.existed) t.uninstallKey.push_back(value);
    }
}

// The values the old uninstaller removes: those of the trusted list under HKLM. Names
// are never taken from a record the user may have edited: the record's own list counts
// only when its digest is the one recorded under HKLM.
void SaveRecordedValues(InstallTransaction& t, const UninstallRecord& record) {
    std::vector<RecordedValue> values;
    ReadTrustedRegistryList(&values);
    std::wstring recorded;
    if (!record.digest.empty() && ReadTrustedDigest(kRecordDigestValue, &recorded) && recorded == record.digest) {
        values.insert(values.end(), record.values.begin(), record.values.end());
    }
    for (const RecordedValue& value : values) {
        const HKEY root = RegistryRootOf(value.Root);
        // The installer wrote them through the ANSI calls; these are the names those calls use.
        t.values.push_back(ReadValue(root, AnsiToWide(Utf8ToAnsi(value.Path)), AnsiToWide(Utf8ToAnsi(value.Key))));
    }
}

void RestoreValue(const SavedValue& value) {
    ScopedKey key;
    LONG status = RegCreateKeyExW(value.root, value.path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(),
                                  nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key.Get(), value.name.c_str(), 0, value.type, value.data.data(),
                                static_cast<DWORD>(value.data.size()));
    }
    if (status != ERROR_SUCCESS) LogApiError(static_cast<DWORD>(status), L"RegSetValueExW", __LINE__, kModule);
}

// The uninstall key exactly as it was: values this run or the old uninstaller wrote
// or removed are undone with it.
void RestoreKeyAndValues(bool hadKey, const std::vector<SavedValue>& key, const std::vector<SavedValue>& values) {
    ScopedAdministrator administrator;
    TraceIdentity(trace::kRestoreUninstallKey);
    const LONG status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeyW, KEY_WOW64_32KEY, 0);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) LOG_STATUS_ERROR(L"RegDeleteKeyExW", status);
    if (hadKey) {
        ScopedKey created;
        const LONG made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeyW, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                          created.Put(), nullptr);
        if (made != ERROR_SUCCESS) LOG_STATUS_ERROR(L"RegCreateKeyExW", made);
        for (const SavedValue& value : key) RestoreValue(value);
    }
    for (const SavedValue& value : values) {
        if (value.existed) RestoreValue(value);
    }
}

// ---- the saved registry data, as bytes, and its digest under HKLM ----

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
    value->root = fields[1] == "M" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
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

void ClearSetAsideDigest() {
    ScopedAdministrator administrator;
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSetAsideKeyW, KEY_WOW64_32KEY, 0);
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

// ---- files ----

std::wstring NextAsidePath() {
    InstallTransaction& t = installTransaction;
    const size_t number = t.files.size();
    return t.asideDir + L"\\" + std::to_wstring(number / kFilesPerAsideFolder) + L"\\" + std::to_wstring(number);
}

// The folder of one aside path, made by this run the first time it is needed: one found
// there (planted, or a link to elsewhere) is never written into.
int MakeAsideSubfolder(const std::wstring& aside) {
    InstallTransaction& t = installTransaction;
    const std::wstring folder = aside.substr(0, aside.rfind(L'\\'));
    if (folder.size() <= t.asideDir.size() || t.asideSubfolders.count(folder) != 0) return 1;
    if (!MakeAsideSubfolder(folder)) return 0;
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        LOG_FILE_ERROR(folder.c_str());
        return 0;
    }
    t.asideSubfolders.insert(folder);
    return 1;
}

// A copy that appears under its name only once it is whole: a run killed while copying
// leaves a ".part" that no rollback takes for the file.
int CopyWhole(const std::wstring& from, const std::wstring& to) {
    const std::wstring part = to + L".part";
    if (!RetryWhileLocked(from.c_str(), [&] { return CopyFileW(from.c_str(), part.c_str(), FALSE) != FALSE; })) {
        LOG_FILE_ERROR(from.c_str());
        DeleteFileW(part.c_str());
        return 0;
    }
    if (!MoveFileExW(part.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        LOG_FILE_ERROR(to.c_str());
        return 0;
    }
    return 1;
}

// Whether original has content of ours to keep: a file, not a folder, not a link.
bool IsPlainFile(const std::wstring& original) {
    const DWORD attributes = GetFileAttributesW(original.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           !IsLinkAt(original.c_str(), attributes);
}

// Adds original to the files set aside; the file itself does not move yet. false when it
// needs no keeping or is listed already.
bool ListAside(const std::wstring& original, std::vector<char>* kinds, char kind) {
    InstallTransaction& t = installTransaction;
    if (original.size() >= static_cast<size_t>(kPathChars)) return false;
    const std::wstring folded = FoldPath(original);
    if (t.asideIndex.count(folded) != 0 || !IsPlainFile(original)) return false;
    SetAsideFile file;
    file.original = original;
    file.aside = NextAsidePath();
    // Only a file still in place when the old uninstaller runs can get a ".old" copy.
    file.copied = kind == kCopied;
    file.oldCopyExisted = file.copied && GetFileAttributesW((original + L".old").c_str()) != INVALID_FILE_ATTRIBUTES;
    t.asideIndex[folded] = t.files.size();
    kinds->push_back(kind);
    t.files.push_back(file);
    return true;
}

// The journal lines of the files listed from first on, with their final places.
std::string JournalOf(size_t first, const std::vector<char>& kinds) {
    const InstallTransaction& t = installTransaction;
    std::string lines;
    for (size_t i = 0; i < kinds.size(); ++i) {
        lines += JournalLine(kinds[i], t.files[first + i].original, t.files[first + i].aside);
    }
    return lines;
}

// Moves (or, for kCopied and where a rename is refused, copies) one listed file aside.
int PutAside(const SetAsideFile& file, char kind) {
    TraceIdentity(trace::kSetAside);
    if (file.aside.size() >= static_cast<size_t>(kPathChars)) {
        LogPathTooLong(file.aside.c_str(), __LINE__, kModule);
        return 0;
    }
    if (!MakeAsideSubfolder(file.aside)) return 0;
    if (kind == kMoved) {
        if (RetryWhileLocked(file.original.c_str(), [&] {
                return MoveFileExW(file.original.c_str(), file.aside.c_str(), 0) != FALSE;
            })) {
            return 1;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return 1;  // gone meanwhile: nothing to keep
        if (error != ERROR_NOT_SAME_DEVICE && error != ERROR_ACCESS_DENIED) {
            LOG_FILE_ERROR(file.original.c_str());
            return 0;
        }
    }
    return CopyWhole(file.original, file.aside);
}

int PutListedAside(size_t first, const std::vector<char>& kinds) {
    InstallTransaction& t = installTransaction;
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (t.files[first + i].kept) continue;  // went with its folder
        if (!PutAside(t.files[first + i], kinds[i])) return 0;
        t.files[first + i].kept = true;
    }
    return 1;
}

// A folder of the previous installation that holds nothing but files set aside by
// moving (and folders of the same kind), moved in one rename.
struct FolderAside {
    std::wstring folder;
    std::wstring aside;
    std::vector<size_t> files;  // indexes into installTransaction.files
};

// The outermost folders below the installation folder whose whole content is listed to
// be moved aside; each file of them is given its place inside the folder's aside path.
// A folder with anything else in it (a file of the user's, a link, an empty folder)
// keeps its files moving one by one.
std::vector<FolderAside> GroupWholeFolders(const std::vector<char>& kinds) {
    InstallTransaction& t = installTransaction;
    const std::wstring& base = installContext.installDir;
    std::unordered_set<std::wstring> candidates;  // every folder above a moved file
    for (size_t i = 0; i < t.files.size(); ++i) {
        const std::wstring& original = t.files[i].original;
        if (kinds[i] != kMoved || !StartsWithFolder(original, base)) continue;
        for (size_t cut = original.rfind(L'\\'); cut != std::wstring::npos && cut > base.size();
             cut = original.rfind(L'\\', cut - 1)) {
            if (!candidates.insert(original.substr(0, cut)).second) break;  // and those above it
        }
    }
    // Deepest first, so a folder's subfolders are judged before it.
    std::vector<std::wstring> folders(candidates.begin(), candidates.end());
    std::sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    std::unordered_map<std::wstring, std::vector<size_t>> owned;  // folded folder -> every file inside
    for (const std::wstring& folder : folders) {
        WIN32_FIND_DATAW entry;
        ScopedFind find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
        if (!find.Valid()) continue;
        std::vector<size_t> inside;
        bool whole = true;
        size_t entries = 0;
        do {
            if (lstrcmpW(entry.cFileName, L".") == 0 || lstrcmpW(entry.cFileName, L"..") == 0) continue;
            ++entries;
            const std::wstring path = folder + L"\\" + entry.cFileName;
            if (IsLinkEntry(entry)) {
                whole = false;
            } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                const auto sub = owned.find(FoldPath(path));
                if (sub == owned.end()) {
                    whole = false;
                } else {
                    inside.insert(inside.end(), sub->second.begin(), sub->second.end());
                }
            } else {
                const auto listed = t.asideIndex.find(FoldPath(path));
                if (listed == t.asideIndex.end() || kinds[listed->second] != kMoved) {
                    whole = false;
                } else {
                    inside.push_back(listed->second);
                }
            }
        } while (whole && FindNextFileW(find.Get(), &entry));
        if (whole && entries > 0) owned[FoldPath(folder)] = inside;
    }
    std::vector<FolderAside> moves;
    for (const std::wstring& folder : folders) {
        const auto found = owned.find(FoldPath(folder));
        if (found == owned.end()) continue;
        const std::wstring parent = folder.substr(0, folder.rfind(L'\\'));
        if (parent.size() > base.size() && owned.count(FoldPath(parent)) != 0) continue;  // moves with it
        FolderAside move;
        move.folder = folder;
        move.aside = t.asideDir + L"\\folders\\" + std::to_wstring(moves.size());
        move.files = found->second;
        for (size_t i : move.files) t.files[i].aside = move.aside + t.files[i].original.substr(folder.size());
        moves.push_back(move);
    }
    return moves;
}

// Moves the grouped folders aside, each in one rename where it can; a folder that will
// not move (a file in it held open) leaves its files to go one by one.
int PutFoldersAside(const std::vector<FolderAside>& moves) {
    InstallTransaction& t = installTransaction;
    for (const FolderAside& move : moves) {
        TraceIdentity(trace::kSetAside);
        if (!MakeAsideSubfolder(move.aside)) return 0;
        if (!MoveFileExW(move.folder.c_str(), move.aside.c_str(), 0)) continue;
        for (size_t i : move.files) t.files[i].kept = true;
    }
    return 1;
}

bool ShellFolder(int csidl, wchar_t (&folder)[kPathChars]) {
    return SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE) != FALSE;
}

bool QuickLaunchFolder(wchar_t (&folder)[kPathChars]) {
    wchar_t appData[kPathChars];
    return ShellFolder(CSIDL_APPDATA, appData) && FormatText(folder, L"%s\\%s", appData, kQuickLaunchFolder);
}

std::wstring LinkIn(const wchar_t* folder, const std::wstring& name) {
    wchar_t link[kPathChars];
    if (!IsPlainName(name) || !FormatText(link, L"%s\\%s.lnk", folder, name)) return std::wstring();
    return link;
}

// The links of a program group of this name, and its folder; empty when it was never made.
std::vector<std::wstring> GroupLinks(const std::wstring& name) {
    std::vector<std::wstring> links;
    std::wstring folder;
    wchar_t programs[kPathChars];
    wchar_t pattern[kPathChars];
    if (name.empty() || !ProgramGroupFolder(name, &folder) || !ShellFolder(CSIDL_PROGRAMS, programs) ||
        !FormatText(pattern, L"%s\\%s\\*.lnk", programs, folder)) {
        return links;
    }
    WIN32_FIND_DATAW entry;
    ScopedFind find(FindFirstFileW(pattern, &entry));
    for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &entry) != FALSE) {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsLinkEntry(entry)) continue;
        links.push_back(std::wstring(programs) + L"\\" + folder + L"\\" + entry.cFileName);
    }
    return links;
}

// The links the old uninstaller removes, or the new installation replaces: named by
// the registration and its record, or by the new manifest.
std::vector<std::wstring> LinksToKeep(const UninstallRecord& record) {
    std::vector<std::wstring> links;
    wchar_t desktop[kPathChars];
    wchar_t quickLaunch[kPathChars];
    const bool haveDesktop = ShellFolder(CSIDL_DESKTOP, desktop);
    const bool haveQuickLaunch = QuickLaunchFolder(quickLaunch);
    const std::wstring* desktopNames[] = {&record.desktopLnk, &ShortcutNames.DesktopLnk};
    const std::wstring* quickLaunchNames[] = {&record.programGroupLnk, &ShortcutNames.ProgramGroupLnk};
    for (int i = 0; i < 2; ++i) {
        if (haveDesktop) links.push_back(LinkIn(desktop, *desktopNames[i]));
        if (haveQuickLaunch) links.push_back(LinkIn(quickLaunch, *quickLaunchNames[i]));
    }
    // The uninstaller finds the group by the name registered under HKLM.
    for (const std::wstring& group :
         {ReadUninstallValue("DisplayName"), record.programGroupName, ShortcutNames.ProgramGroupName}) {
        for (const std::wstring& link : GroupLinks(group)) links.push_back(link);
    }
    return links;
}

// The folders already seen to be no link, so that the files of one folder have it
// looked at once.
using LinkFreeFolders = std::unordered_set<std::wstring>;

// CrossesLink (recorded_files.h), each folder looked at once per set-aside.
bool CrossesLinkCached(const RecordedFile& file, LinkFreeFolders* linkFree) {
    const std::wstring path = file.path;
    for (size_t at = file.baseLength;; at = path.find(L'\\', at + 1)) {
        if (at == std::wstring::npos) return false;
        const std::wstring folder = path.substr(0, at);
        if (linkFree->count(folder) != 0) continue;
        if (IsLink(folder.c_str())) return true;
        linkFree->insert(folder);
    }
}

// The folders strictly between each path and the first of bases it lies below, removed
// deepest first where nothing is left in them; never a base, nothing outside them, never
// a link. RemoveDirectoryW takes nothing but an empty folder.
void RemoveEmptyFoldersBelow(const std::vector<std::wstring>& paths, const std::vector<std::wstring>& bases) {
    std::vector<std::wstring> folders;
    for (const std::wstring& path : paths) {
        const auto base = std::find_if(bases.begin(), bases.end(),
                                       [&path](const std::wstring& b) { return StartsWithFolder(path, b); });
        if (base == bases.end()) continue;
        for (size_t cut = path.rfind(L'\\'); cut != std::wstring::npos && cut > base->size();
             cut = path.rfind(L'\\', cut - 1)) {
            folders.push_back(path.substr(0, cut));
        }
    }
    std::sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::wstring& folder : folders) {
        if (!IsLink(folder.c_str())) RemoveDirectoryW(folder.c_str());
    }
}

// Puts one file back where it was. Moved back where it can be (same volume, no room
// needed on a full disk); a moved file then takes the rights of its folder, not those
// of the set-aside folder.
int PutBack(const std::wstring& aside, const std::wstring& original) {
    if (GetFileAttributesW(aside.c_str()) == INVALID_FILE_ATTRIBUTES) return 1;  // never went aside
    TraceIdentity(trace::kPutBack);
    CreateParentDirectories(original.c_str());
    SetFileAttributesW(original.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (RetryWhileLocked(original.c_str(), [&] {
            return MoveFileExW(aside.c_str(), original.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        })) {
        InheritFromParent(original.c_str());
        return 1;
    }
    if (CopyFileW(aside.c_str(), original.c_str(), FALSE)) return 1;
    LOG_FILE_ERROR(original.c_str());
    return 0;
}

int DeletePlaced(const std::wstring& path) {
    TraceIdentity(trace::kRemovePlaced);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (RetryWhileLocked(path.c_str(), [&] { return DeleteFileW(path.c_str()) != FALSE; }) ||
        GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) {
        return 1;
    }
    return DeleteFileWithFallback(path.c_str());
}

// ---- the journal of a killed run, read back ----

struct Journal {
    std::vector<std::pair<std::wstring, std::wstring>> files;  // original, aside
    std::vector<std::wstring> planned;  // what the killed run may have placed
    std::wstring staging;
};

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

// The places a rollback may write to or delete in: the installation's own folders and
// the links of the shell folders. The journal lies where the user can write, so every
// name in it is held to them.
struct RollbackPlaces {
    wchar_t desktop[kPathChars] = {};
    wchar_t programs[kPathChars] = {};
    wchar_t quickLaunch[kPathChars] = {};
};

// Whether a folder strictly between file's base and file is a link. The shell folders
// themselves may be links (a redirected desktop): links are made in them all the same.
bool CrossesLinkBelowBase(const RecordedFile& file) {
    const std::wstring path = file.path;
    for (size_t at = path.find(L'\\', file.baseLength + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        if (IsLink(path.substr(0, at).c_str())) return true;
    }
    return false;
}

bool MayRollBack(const std::wstring& path, const RollbackPlaces& places) {
    RecordedFile file;
    if (ResolveRecordedFile(path.c_str(), installContext.installDir.c_str(), installContext.userDataDir.c_str(),
                            &file) &&
        SamePath(file.path, path)) {
        return !CrossesLink(file, [](const wchar_t* p) { return IsLink(p); });
    }
    const bool isLink = path.size() > 4 && SamePath(path.substr(path.size() - 4), L".lnk");
    if (!isLink) return false;
    const bool inShellFolder =
        (ResolveRecordedFile(path.c_str(), places.programs, places.desktop, &file) && SamePath(file.path, path)) ||
        (ResolveRecordedFile(path.c_str(), places.quickLaunch, places.quickLaunch, &file) && SamePath(file.path, path));
    return inShellFolder && !CrossesLinkBelowBase(file);
}

bool IsOwnAside(const std::wstring& aside, const std::wstring& asideDir) {
    // Strictly inside the set-aside folder, by the same rules as a recorded name.
    RecordedFile file;
    return ResolveRecordedFile(aside.c_str(), asideDir.c_str(), asideDir.c_str(), &file) && SamePath(file.path, aside);
}

int RecoverFolder(const std::wstring& asideDir) {
    const DWORD attributes = GetFileAttributesW(asideDir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 1;
    if (IsLinkAt(asideDir.c_str(), attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // Not a folder this product made: only the name goes.
        return RemoveWholeTree(asideDir.c_str()) ? 1 : 0;
    }
    Journal journal;
    if (!ReadJournal(asideDir, &journal)) {
        // A completed run's leftovers: the installation it made is whole. What still
        // runs stays for another run.
        RemoveWholeTree(asideDir.c_str());
        return 1;
    }

    LogFormat(L"[Info] 恢复上次中断的安装%s", installContext.installDir);
    wchar_t application[kPathChars];
    if (FormatText(application, L"%s\\%s", installContext.installDir, kApplicationExe)) {
        ScopedAdministrator administrator;
        TraceIdentity(trace::kStopApplication);
        TerminateProcessByPathAndWait(application, kStopWaitMs);
    }
    RollbackPlaces places;
    ShellFolder(CSIDL_DESKTOP, places.desktop);
    ShellFolder(CSIDL_PROGRAMS, places.programs);
    QuickLaunchFolder(places.quickLaunch);

    int whole = 1;
    std::unordered_set<std::wstring> originals;
    for (const auto& file : journal.files) originals.insert(FoldPath(file.first));
    // What the killed run placed where nothing was before.
    std::vector<std::wstring> removed;
    for (const std::wstring& destination : journal.planned) {
        if (originals.count(FoldPath(destination)) != 0 || !MayRollBack(destination, places)) continue;
        if (IsPlainFile(destination) && !DeletePlaced(destination)) whole = 0;
        removed.push_back(destination);
    }
    for (const auto& file : journal.files) {
        if (!IsOwnAside(file.second, asideDir) || !MayRollBack(file.first, places)) {
            LogFormat(L"[err] 拒绝恢复%s", file.first);
            continue;
        }
        if (!PutBack(file.second, file.first)) whole = 0;
    }
    // Folders the killed run made for them, below the installation's folders and the
    // shell folders only.
    RemoveEmptyFoldersBelow(removed, {installContext.installDir, installContext.userDataDir, places.desktop,
                                      places.programs, places.quickLaunch});
    // The killed run's staging folder: only a run folder of the temporary folder in use,
    // removed as the user and never scheduled for the restart, since the journal that
    // names it is the user's to write.
    const size_t cut = journal.staging.rfind(L'\\');
    if (cut != std::wstring::npos && SamePath(journal.staging.substr(0, cut), installContext.tempDir) &&
        IsRunFolderName(journal.staging.substr(cut + 1)) && !SamePath(journal.staging, installContext.stagingDir)) {
        RemoveWholeTree(journal.staging.c_str());
    }

    // The registry data counts only when the digest kept under HKLM vouches for it. What
    // the administrator writes comes from those bytes alone: without them HKLM stays as
    // it is, whatever the installation folder holds (its record, its uninstaller are the
    // user's to write).
    InstallTransaction saved;
    std::string registry;
    const bool read = ReadBoundedFile((asideDir + L"\\" + kRegistryFile).c_str(), kSavedMaxBytes,
                                      FILE_FLAG_OPEN_REPARSE_POINT, &registry) != 0;
    unsigned char digest[32];
    const std::wstring recorded = ReadSetAsideDigest();
    const bool vouched = read && !recorded.empty() && Sha256Bytes(registry.data(), registry.size(), digest) &&
                         DigestHex(digest) == recorded && DecodeRegistry(registry, installContext.installDir, &saved);
    if (vouched) {
        RestoreKeyAndValues(saved.hadUninstallKey, saved.uninstallKey, saved.values);
    } else {
        LogFormat(L"[err] 备份的注册表数据无法校验,只恢复文件%s", asideDir);
    }

    if (!whole) {
        LogFormat(L"[err] 上次中断的安装未能完全恢复,备份保留%s", asideDir);
        return 0;
    }
    RemoveWholeTree(asideDir.c_str());
    // The digest is spent on the folder it vouched for; another folder's journal (one the
    // user made beside it) takes nothing from it.
    if (vouched) ClearSetAsideDigest();
    return 1;
}

}  // namespace

int RecoverInterruptedRun() {
    for (int number = 0; number < kAsideNames; ++number) {
        if (!RecoverFolder(AsideFolder(number))) return 0;
    }
    return 1;
}

bool HasSetAsideFolder() {
    for (int number = 0; number < kAsideNames; ++number) {
        if (GetFileAttributesW(AsideFolder(number).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    }
    return false;
}

int SetAsidePrevious(const std::vector<std::wstring>& planned) {
    InstallTransaction& t = installTransaction;
    t = InstallTransaction();
    t.asideDir = FreeAsideFolder();
    t.planned = planned;

    UninstallRecord record;
    const std::wstring recordPath = installContext.installDir + L"\\" + kRecordFile;
    ReadUninstallRecord(recordPath.c_str(), &record);
    SaveUninstallKey(t);
    SaveRecordedValues(t, record);

    // The links of the new installation are destinations too.
    wchar_t folder[kPathChars];
    if (ShellFolder(CSIDL_DESKTOP, folder)) t.planned.push_back(LinkIn(folder, ShortcutNames.DesktopLnk));
    if (QuickLaunchFolder(folder)) t.planned.push_back(LinkIn(folder, ShortcutNames.ProgramGroupLnk));
    std::wstring group;
    wchar_t programs[kPathChars];
    wchar_t groupPath[kPathChars];
    if (ProgramGroupFolder(ShortcutNames.ProgramGroupName, &group) && ShellFolder(CSIDL_PROGRAMS, programs) &&
        ProgramGroupPath(programs, group, groupPath)) {
        t.planned.push_back(LinkIn(groupPath, ShortcutNames.ProgramGroupLnk));
        t.planned.push_back(LinkIn(groupPath, ShortcutNames.UninstallLnk));
    }
    t.planned.erase(std::remove(t.planned.begin(), t.planned.end(), std::wstring()), t.planned.end());

    // Everything to keep is listed, and journalled, before the first file moves; the
    // destinations after the last one, before anything is placed.
    std::vector<char> kinds;
    std::vector<std::wstring> movedFiles;
    const std::wstring& installDir = installContext.installDir;
    // The old uninstaller runs from its folder and reads its record there: those stay
    // in place, copied, whatever the record lists.
    for (const wchar_t* own : {kUninstallerExe, kRecordFile, L"config.ini"}) {
        ListAside(installDir + L"\\" + own, &kinds, kCopied);
    }
    LinkFreeFolders linkFree;
    for (const std::wstring& name : record.files) {
        // The record lies where the user can write: only what the uninstaller itself
        // would remove is taken, and never through a link.
        RecordedFile file;
        if (!ResolveRecordedFile(name.c_str(), installDir.c_str(), installContext.userDataDir.c_str(), &file) ||
            CrossesLinkCached(file, &linkFree)) {
            continue;
        }
        if (ListAside(file.path, &kinds, kMoved)) movedFiles.push_back(file.path);
    }
    for (const std::wstring& link : LinksToKeep(record)) {
        if (!link.empty()) ListAside(link, &kinds, kMoved);
    }
    // What the new installation replaces without the old one naming it. Nothing lies
    // below a folder that does not exist.
    const bool haveInstallDir = GetFileAttributesW(installDir.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool haveUserData = GetFileAttributesW(installContext.userDataDir.c_str()) != INVALID_FILE_ATTRIBUTES;
    for (const std::wstring& destination : t.planned) {
        const bool underInstall = StartsWithFolder(destination, installDir);
        const bool underUserData = StartsWithFolder(destination, installContext.userDataDir);
        if ((underInstall && !haveInstallDir) || (!underInstall && underUserData && !haveUserData)) continue;
        if (ListAside(destination, &kinds, kMoved) && underInstall) movedFiles.push_back(destination);
    }
    if (kinds.empty()) return 1;  // nothing of a previous installation is here

    // Whole folders move in one rename; their files' places are inside the folder's.
    const std::vector<FolderAside> folderMoves = GroupWholeFolders(kinds);
    if (!OpenSetAside(JournalOf(0, kinds)) || !PutFoldersAside(folderMoves) || !PutListedAside(0, kinds) ||
        !AppendJournal(PlannedLines())) {
        LogFormat(L"[err] 无法备份原有安装%s,未改动原有安装", installDir);
        RestorePrevious();
        return 0;
    }
    // Folders the moves left empty go too, so that whole folders of the new installation
    // can move into their place. They come back with the files on a rollback.
    RemoveEmptyFoldersBelow(movedFiles, {installContext.installDir});
    return 1;
}

int SetAsideBeforeReplacing(const wchar_t* path) {
    InstallTransaction& t = installTransaction;
    std::vector<char> kinds;
    const size_t first = t.files.size();
    if (!ListAside(path, &kinds, kMoved)) return 1;
    // A journal opened only now (nothing of a previous installation was there to set
    // aside) is opened while files are being placed: its first record names the
    // destinations too.
    const bool journalled = t.journal.Valid() ? AppendJournal(JournalOf(first, kinds))
                                              : OpenSetAside(PlannedLines() + JournalOf(first, kinds));
    return journalled && PutListedAside(first, kinds);
}

int MakeDestinationFolders(const wchar_t* destination, const std::wstring& base, bool* fresh) {
    InstallTransaction& t = installTransaction;
    const std::wstring path = destination;
    const size_t last = path.rfind(L'\\');
    if (last == std::wstring::npos) return 1;
    const std::wstring parent = path.substr(0, last);

    if (fresh != nullptr) *fresh = false;
    // The base folder and the folders above it are taken as they are; the missing ones
    // are made and noted.
    if (t.readyFolders.count(base) == 0 && GetFileAttributesW(base.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::vector<std::wstring> missing;
        std::wstring folder = base;
        while (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
            missing.push_back(folder);
            const size_t cut = folder.rfind(L'\\');
            if (cut == std::wstring::npos || cut < 3) break;
            folder.erase(cut);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!CreateDirectoryW(it->c_str(), nullptr)) {
                LOG_FILE_ERROR(it->c_str());
                return 0;
            }
            t.madeFolders.push_back(*it);
        }
        t.freshFolders.insert(base);
    }
    t.readyFolders.insert(base);
    const bool below = parent == base || (parent.size() > base.size() &&
                                          parent.compare(0, base.size(), base) == 0 && parent[base.size()] == L'\\');
    if (!below) return CreateParentDirectories(destination);

    // Below base every level is a real folder: a link is removed as a link, never
    // written through. A folder checked or made once in this run is not checked again
    // for every file in it.
    if (t.readyFolders.count(parent) != 0) {
        if (fresh != nullptr) *fresh = t.freshFolders.count(parent) != 0;
        return 1;
    }
    for (size_t end = parent.find(L'\\', base.size() + 1);; end = parent.find(L'\\', end + 1)) {
        const std::wstring folder = end == std::wstring::npos ? parent : parent.substr(0, end);
        if (folder.size() > base.size() && t.readyFolders.count(folder) == 0) {
            const DWORD attributes = GetFileAttributesW(folder.c_str());
            bool make = attributes == INVALID_FILE_ATTRIBUTES;
            const bool link = !make && IsLinkAt(folder.c_str(), attributes);
            if (!make && !link && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                LogFileError(ERROR_DIRECTORY, folder.c_str(), __LINE__, kModule);  // a file stands there
                return 0;
            }
            if (link) {
                if (!RemoveLink(folder.c_str())) {
                    LOG_FILE_ERROR(folder.c_str());
                    return 0;
                }
                make = true;
            }
            if (make) {
                if (!CreateDirectoryW(folder.c_str(), nullptr)) {
                    LOG_FILE_ERROR(folder.c_str());
                    return 0;
                }
                t.madeFolders.push_back(folder);
                t.freshFolders.insert(folder);
            }
            t.readyFolders.insert(folder);
        }
        if (end == std::wstring::npos) {
            if (fresh != nullptr) *fresh = t.freshFolders.count(parent) != 0;
            return 1;
        }
    }
}

void NoteFreshBase(const std::wstring& folder) {
    installTransaction.readyFolders.insert(folder);
    installTransaction.freshFolders.insert(folder);
}

void ForgetReadyFolders() {
    installTransaction.readyFolders.clear();
    installTransaction.freshFolders.clear();
}

void NotePlaced(const wchar_t* path) { installTransaction.placed.push_back(path); }

void NoteFoldersToMake(const std::wstring& path) {
    std::vector<std::wstring> missing;
    for (size_t cut = path.rfind(L'\\'); cut != std::wstring::npos && cut > 3; cut = path.rfind(L'\\', cut - 1)) {
        const std::wstring folder = path.substr(0, cut);
        if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        missing.push_back(folder);
    }
    // Made from the top down, so removed in the reverse order.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) installTransaction.madeFolders.push_back(*it);
}

int RestorePrevious() {
    InstallTransaction& t = installTransaction;
    // An uninstaller made ready and never resumed maps the uninst.exe its copy goes back
    // over, which Windows refuses to replace while it does.
    DiscardPreparedUninstaller();
    int whole = 1;
    for (auto it = t.placed.rbegin(); it != t.placed.rend(); ++it) DeletePlaced(*it);
    for (auto it = t.placedFolders.rbegin(); it != t.placedFolders.rend(); ++it) RemoveWholeTree(it->c_str());
    for (const SetAsideFile& file : t.files) {
        if (file.kept && !PutBack(file.aside, file.original)) whole = 0;
    }
    RemoveRenamedInUseCopies();
    for (auto it = t.madeFolders.rbegin(); it != t.madeFolders.rend(); ++it) RemoveDirectoryW(it->c_str());
    RestoreKeyAndValues(t.hadUninstallKey, t.uninstallKey, t.values);
    // Nothing set aside may be lost: what could not be put back stays where it is, with
    // the journal that lets the next run finish.
    if (whole) DiscardSetAside();
    return whole;
}

int CommitTransaction() {
    InstallTransaction& t = installTransaction;
    if (!t.journal.Valid()) return 1;
    t.journal.Reset();
    const std::wstring journal = t.asideDir + L"\\" + kJournalFile;
    if (!RetryWhileLocked(journal.c_str(), [&] { return DeleteFileW(journal.c_str()) != FALSE; })) {
        LOG_FILE_ERROR(journal.c_str());
        return 0;
    }
    ClearSetAsideDigest();
    return 1;
}

void RemoveRenamedInUseCopies() {
    // Every file of the previous installation was set aside under its original name; the
    // copies renamed beside those names by an earlier run, or by its uninstaller, go now,
    // as the user. Beside the files the uninstaller still uses (config.ini among them) a
    // copy that was there before the run may be the user's own, and stays.
    TraceIdentity(trace::kRemoveOldCopies);
    std::vector<std::wstring> originals;
    originals.reserve(installTransaction.files.size());
    for (const SetAsideFile& file : installTransaction.files) {
        if (!(file.copied && file.oldCopyExisted)) originals.push_back(file.original);
    }
    RemoveOldCopies(originals);
}

void DiscardSetAside() {
    InstallTransaction& t = installTransaction;
    t.journal.Reset();
    // Nothing is put back any more: the list of what was set aside goes first, since on
    // a large tree it is a good part of what the run holds.
    std::vector<SetAsideFile>().swap(t.files);
    std::unordered_map<std::wstring, size_t>().swap(t.asideIndex);
    if (t.madeAsideDir) {
        // What still runs from there stays; the next run removes a set-aside folder
        // without a journal (RecoverInterruptedRun).
        RemoveWholeTree(t.asideDir.c_str());
        ClearSetAsideDigest();
        t.madeAsideDir = false;
    }
}
