// Staging and copy: the manifest's file items under their overwrite rule, then every
// other unpacked file into the installation directory, each placed path recorded.
#include "installer/staging.h"

#include <windows.h>

#include <cwchar>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/path_match.h"
#include "common/text.h"

namespace {

const wchar_t kModule[] = L".\\staging";

bool IsManifestSource(const FileEntryList& entries, const std::wstring& path) {
    for (const auto& entry : entries) {
        if (SameFilePath(path, entry->sourcePath)) return true;
    }
    return false;
}

}  // namespace

int CopyManifestFiles(const FileEntryList& entries, InstalledFileList& installed) {
    for (const auto& entry : entries) {
        if (entry->overwrite == 1 && PathExists(entry->destPath)) {
            DeleteFileWithFallback(entry->destPath);
        }
        // With overwrite 0 a file already there is the user's and stays as it is.
        CopyFileWithFallback(entry->sourcePath, entry->destPath, entry->overwrite);
        if (entry->overwrite == 1) installed.push_back(entry->destPath);
        LogText(entry->destPath);
    }
    return 1;
}

void ListExtractedFiles(const wchar_t* folder, ExtractedFileList& extracted) {
    wchar_t pattern[kPathChars];
    if (!FormatText(pattern, L"%s\\*.*", folder)) {
        LogPathTooLong(folder, __LINE__, kModule);
        return;
    }
    WIN32_FIND_DATAW found;
    ScopedFind search(FindFirstFileW(pattern, &found));
    if (!search.Valid()) return;
    do {
        const wchar_t* name = found.cFileName;
        if (lstrcmpW(name, L".") == 0 || lstrcmpW(name, L"..") == 0) continue;
        wchar_t path[kPathChars];
        if (!FormatText(path, L"%s\\%s", folder, name)) {
            LogPathTooLong((std::wstring(folder) + L"\\" + name).c_str(), __LINE__, kModule);
            continue;
        }
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name[0] != L'.') {
            ListExtractedFiles(path, extracted);
        } else {
            // Folders named ".xxx" are not entered; they are listed like files.
            extracted.push_back(path);
            LogText(path);
        }
    } while (FindNextFileW(search.Get(), &found));
}

int CopyExtractedTree(const FileEntryList& entries, const ExtractedFileList& extracted,
                      InstalledFileList& installed) {
    // Paths are taken relative to the unpacked product folder itself: a "Varnu" earlier
    // in the temporary path (a user named so) must not shift them.
    const std::wstring productFolder = installContext.tempDir + L"\\bin\\Varnu\\";
    for (const std::wstring& path : extracted) {
        if (IsManifestSource(entries, path)) continue;  // placed by CopyManifestFiles
        if (path.compare(0, productFolder.size(), productFolder) != 0) continue;
        const std::wstring relative = path.substr(productFolder.size());
        if (relative.find(L"Install.xml") != std::wstring::npos) continue;

        wchar_t destination[kPathChars];
        if (!FormatText(destination, L"%s\\%s", installContext.installDir, relative)) {
            LogPathTooLong((installContext.installDir + L"\\" + relative).c_str(), __LINE__, kModule);
            continue;
        }
        CreateParentDirectories(destination);
        if (PathExists(destination)) DeleteFileWithFallback(destination);
        CopyFileWithFallback(path.c_str(), destination, 1);
        installed.push_back(relative);
    }
    return 1;
}
