// The manifest's file list: one FileEntry per child of the first top-level element that
// carries "source", its destination placeholder replaced by the directory it stands for.
#include "installer/file_list.h"

#include <windows.h>

#include <tinyxml.h>

#include "common/context.h"
#include "common/files.h"
#include "common/log.h"
#include "common/recorded_files.h"
#include "common/text.h"

namespace {

const wchar_t kModule[] = L".\\file_list";

// Whether a destination lies strictly inside the installation or user-data folder, as
// the uninstaller resolves recorded names: no "." or ".." part, no part Windows would
// shorten, no stream, no doubled separator.
bool StaysInside(const std::wstring& destination) {
    RecordedFile file;
    return ResolveRecordedFile(destination.c_str(), installContext.installDir.c_str(),
                               installContext.userDataDir.c_str(), &file) &&
           destination == file.path;
}

}  // namespace

int ReadManifestFileList(const wchar_t* manifestPath, const std::string* manifestBytes, FileEntryList& entries) {
    TiXmlDocument document;
    const TiXmlElement* list =
        OpenManifest(manifestPath, manifestBytes, document, TIXML_ENCODING_UNKNOWN, __LINE__, kModule);
    if (list == nullptr) return 0;

    const std::wstring base = installContext.stagingDir + L"\\" + L"Varnu";
    int whole = 1;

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
        // The document is UTF-8; bytes that are not come from a manifest saved in the
        // local code page. Both are taken whole into UTF-16, so names outside the code
        // page survive, and the directories replace the placeholders there.
        const std::wstring wideSource = Utf8OrAnsiToWide(source);
        std::wstring wideDest = Utf8OrAnsiToWide(dest);
        const std::wstring separator = wideSource.empty() || wideSource[0] != L'\\' ? L"\\" : L"";
        if (!FormatText(entry->sourcePath, L"%s%s%s", base, separator, wideSource)) {
            LogPathTooLong((base + separator + wideSource).c_str(), __LINE__, kModule);
            whole = 0;
            continue;
        }

        size_t at = wideDest.find(L"$INSTALLDIR$");
        if (at != std::wstring::npos) {
            wideDest.replace(at, 12, installContext.installDir);
        } else if ((at = wideDest.find(L"$USERDATADIR$")) != std::wstring::npos) {
            wideDest.replace(at, 13, installContext.userDataDir);
        }
        // Without a placeholder the destination would resolve against whatever the
        // current directory happens to be; with a climb ("..") or a name Windows shortens
        // it would land outside the folder it names. Either way the package is not one
        // this installer was built from.
        if (at == std::wstring::npos) {
            LogFormat(L"[err] 目标路径无效%s 源文件%s", wideDest, wideSource);
            whole = 0;
            continue;
        }
        if (!CopyText(entry->destPath, wideDest.c_str())) {
            LogPathTooLong(wideDest.c_str(), __LINE__, kModule);
            whole = 0;
            continue;
        }
        if (!StaysInside(wideDest)) {
            LogFormat(L"[err] 目标路径无效%s 源文件%s", wideDest, wideSource);
            whole = 0;
            continue;
        }
        entry->overwrite = cover == "TRUE" ? 1 : 0;

        LogText(entry->sourcePath);
        entries.push_back(std::move(entry));
    }
    return whole;
}
