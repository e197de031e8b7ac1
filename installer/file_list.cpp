// The manifest's file list: one FileEntry per child of the first top-level element that
// carries "source", its destination placeholder replaced by the directory it stands for.
#include "installer/file_list.h"

#include <windows.h>

#include <tinyxml.h>

#include "common/context.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"

namespace {

const wchar_t kModule[] = L".\\file_list";

// A directory in the ANSI code page, as it replaces a placeholder; unusable when its
// ANSI form does not fit the fixed buffer.
struct AnsiDirectory {
    const std::wstring& wide;
    char ansi[kPathChars];
    bool usable;
    explicit AnsiDirectory(const std::wstring& directory)
        : wide(directory), usable(WideToAnsiFixed(directory.c_str(), ansi) != 0) {}
};

// Replaces the first occurrence of placeholder in dest with the directory. Returns false,
// after an error line, when the directory cannot be used; the item is then refused.
bool SubstituteDirectory(std::string& dest, size_t at, size_t placeholderLength,
                         const AnsiDirectory& directory) {
    if (!directory.usable) {
        LogPathTooLong(directory.wide.c_str(), __LINE__, kModule);
        return false;
    }
    dest.replace(at, placeholderLength, directory.ansi);
    return true;
}

}  // namespace

int ReadManifestFileList(const wchar_t* manifestPath, FileEntryList& entries) {
    TiXmlDocument document;
    const TiXmlElement* list = OpenManifest(manifestPath, document, TIXML_ENCODING_UNKNOWN, __LINE__, kModule);
    if (list == nullptr) return 0;

    const std::wstring base = installContext.tempDir + L"\\" + L"bin\\" + L"Varnu";
    const AnsiDirectory installDir(installContext.installDir);
    const AnsiDirectory userDataDir(installContext.userDataDir);

    for (const TiXmlElement* item = list->FirstChildElement(); item != nullptr;
         item = item->NextSiblingElement()) {
        std::string source;
        if (item->QueryStringAttribute("source", &source) != TIXML_SUCCESS) continue;
        // An absent dest or cover counts as empty, never as the previous item's text.
        std::string dest;
        std::string cover;
        item->QueryStringAttribute("dest", &dest);
        item->QueryStringAttribute("cover", &cover);

        auto entry = std::make_unique<FileEntry>();  // zero-filled
        const std::wstring wideSource = AnsiToWide(source);
        const std::wstring separator = wideSource.empty() || wideSource[0] != L'\\' ? L"\\" : L"";
        if (!FormatText(entry->sourcePath, L"%s%s%s", base, separator, wideSource)) {
            LogPathTooLong((base + separator + wideSource).c_str(), __LINE__, kModule);
            continue;
        }

        size_t at = dest.find("$INSTALLDIR$");
        if (at != std::string::npos) {
            if (!SubstituteDirectory(dest, at, 12, installDir)) continue;
        } else if ((at = dest.find("$USERDATADIR$")) != std::string::npos) {
            if (!SubstituteDirectory(dest, at, 13, userDataDir)) continue;
        } else {
            // Without a placeholder the destination would resolve against whatever the
            // current directory happens to be.
            LogFormat(L"[err] 目标路径无效%s 源文件%s", AnsiToWide(dest), wideSource);
            continue;
        }
        const std::wstring wideDest = AnsiToWide(dest);
        if (!CopyText(entry->destPath, wideDest.c_str())) {
            LogPathTooLong(wideDest.c_str(), __LINE__, kModule);
            continue;
        }
        entry->overwrite = cover == "TRUE" ? 1 : 0;

        LogText(entry->sourcePath);
        entries.push_back(std::move(entry));
    }
    return 1;
}
