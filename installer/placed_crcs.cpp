// files.crc: written with the record, read by the next update before it unpacks.
#include "installer/placed_crcs.h"

#include <windows.h>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/path_compare.h"
#include "common/text.h"
#include "installer/transaction.h"

namespace {

const wchar_t kModule[] = L".\\placed_crcs";
// 5,000 files take some 300 KB; more is none of ours.
constexpr unsigned long long kMaxBytes = 16ULL * 1024 * 1024;

// Upper-case digits are refused on purpose: EncodePlacedCrcs writes only lower case, and decoding
// accepts only what it writes.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string EncodePlacedCrcs(const TreeCrcList& files) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const auto& file : files) {
        // Takes the highest four bits first, so leading zeros stay and the CRC always fills 8
        // characters: 0xabcd becomes 0000abcd.
        for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(file.second >> shift) & 0xF];
        text += '\t';
        text += WideToUtf8(file.first);
        text += '\n';
    }
    return text;
}

int DecodePlacedCrcs(const std::string& bytes, PlacedCrcs* crcs) {
    crcs->clear();
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find('\n', at);
        // The shortest line is 8 digits, a tab and one name character, which puts its line end at
        // at + 10. Checking the length first also keeps the tab lookup inside the line.
        if (end == std::string::npos || end < at + 10 || bytes[at + 8] != '\t') break;
        uint32_t crc = 0;
        bool hex = true;
        for (size_t i = at; i < at + 8 && hex; ++i) {
            const int digit = HexDigit(bytes[i]);
            hex = digit >= 0;
            // A bad digit's -1 spoils crc, but hex is then false and the value is dropped below.
            crc = (crc << 4) | static_cast<uint32_t>(digit);
        }
        const std::wstring name = Utf8ToWide(bytes.substr(at + 9, end - at - 9));
        // Converting the name back and comparing catches bytes that are not valid UTF-8, such as
        // a\xff.dll, which would otherwise be stored under an altered name.
        if (!hex || name.empty() || WideToUtf8(name) != bytes.substr(at + 9, end - at - 9)) break;
        (*crcs)[FoldPath(name)] = crc;
        at = end + 1;
    }
    // Only a loop without a break brings at to the end. Empty input gets here too and counts as a
    // valid, empty list.
    if (at == bytes.size()) return 1;
    // Lines decoded before the bad one are dropped as well, so a damaged file never yields a
    // partial list.
    crcs->clear();
    return 0;
}

TreeCrcList TreeCrcs(const InstalledFileList& installed, size_t from,
                     const std::unordered_map<std::wstring, uint32_t>& stagedCrcs) {
    // Folded like the keys of stagedCrcs, so an archive that spells the folder varnu still
    // matches.
    const std::wstring productFolder = FoldPath(installContext.stagingDir + L"\\Varnu\\");
    TreeCrcList files;
    // Entries before from are not the tree's, such as names placed by a manifest, and are passed
    // over.
    for (size_t i = from; i < installed.size(); ++i) {
        const auto staged = stagedCrcs.find(productFolder + FoldPath(installed[i]));
        if (staged != stagedCrcs.end()) files.emplace_back(installed[i], staged->second);
    }
    return files;
}

PlacedCrcs ReadPlacedCrcs() {
    PlacedCrcs crcs;
    const std::wstring path = installContext.installDir + L"\\" + kPlacedCrcFile;
    std::string bytes;
    if (!IsLink(path.c_str()) && ReadBoundedFile(path.c_str(), kMaxBytes, FILE_FLAG_OPEN_REPARSE_POINT, &bytes)) {
        // The result needs no check: a failed decode leaves crcs empty, the same answer as for no
        // file.
        DecodePlacedCrcs(bytes, &crcs);
    }
    return crcs;
}

int WritePlacedCrcs(const TreeCrcList& files, InstalledFileList& installed, KnownLengths* lengths) {
    // The tree's own file of this name wins, whatever its case; installed and lengths then stay
    // unchanged.
    for (const std::wstring& name : installed) {
        if (SameFilePath(name, kPlacedCrcFile)) return 1;
    }
    wchar_t path[kPathChars];
    if (!FormatText(path, L"%s\\%s", installContext.installDir, kPlacedCrcFile)) {
        LogPathTooLong(installContext.installDir.c_str(), __LINE__, kModule);
        return 0;
    }
    // Must precede the creation below, since CREATE_NEW fails while a file still has the name.
    if (!SetAsideBeforeReplacing(path) || !MakeDestinationFolders(path, installContext.installDir)) return 0;
    // Noted before the file exists, so one left half written by a failure is already listed in the
    // transaction.
    NotePlaced(path);
    const std::string bytes = EncodePlacedCrcs(files);
    // Made new: whatever lay at the name went aside just now, and a link put there since
    // is not followed.
    ScopedHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD written = 0;
    // A short write counts as a failure too, even when WriteFile itself reports success.
    if (!file.Valid() || !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        LOG_FILE_ERROR(path);
        return 0;
    }
    // Reached only after a full write, so the record never lists a file that failed.
    installed.push_back(kPlacedCrcFile);
    if (lengths != nullptr) (*lengths)[FoldPath(kPlacedCrcFile)] = bytes.size();
    return 1;
}
