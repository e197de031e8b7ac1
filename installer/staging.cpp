// Staging and copy: the manifest's file items under their overwrite rule, then every
// other unpacked file into the installation directory, each placed path recorded.
#include "installer/staging.h"

#include <windows.h>

#include <cwchar>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/path_compare.h"
#include "common/text.h"
#include "installer/transaction.h"

namespace {

const wchar_t kModule[] = L".\\staging";

bool IsManifestSource(const FileEntryList& entries, const std::wstring& path) {
    for (const auto& entry : entries) {
        if (SameFilePath(path, entry->sourcePath)) return true;
    }
    return false;
}

// The folder a destination belongs to: below it nothing is written through a link.
const std::wstring& BaseOf(const wchar_t* destination) {
    for (const std::wstring* base : {&installContext.installDir, &installContext.userDataDir}) {
        if (wcsncmp(destination, base->c_str(), base->size()) == 0 && destination[base->size()] == L'\\') {
            return *base;
        }
    }
    static const std::wstring none;
    return none;
}

// Puts one file of the new installation in place, keeping what it replaces aside. 0
// after an error line that names the file and the cause.
int PlaceFile(const wchar_t* source, const wchar_t* destination, const std::wstring& base, int overwrite) {
    if (!base.empty() ? !MakeDestinationFolders(destination, base) : !CreateParentDirectories(destination)) {
        return 0;
    }
    if (PathExists(destination)) {
        if (!SetAsideBeforeReplacing(destination)) return 0;
        DeleteFileWithFallback(destination);
    }
    // The folders are made and the destination is cleared above, so a plain copy
    // normally does; the fallback's checks are for a file still standing there.
    const bool copied = CopyFileW(source, destination, TRUE) ||
                        ((GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) &&
                         CopyFileWithFallback(source, destination, overwrite));
    if (!copied) {
        LOG_FILE_ERROR(destination);
        // A copy cut short by a full disk may leave a part behind.
        if (PathExists(destination)) NotePlaced(destination);
        return 0;
    }
    NotePlaced(destination);
    return 1;
}

}  // namespace

int CopyManifestFiles(const FileEntryList& entries, InstalledFileList& installed) {
    for (const auto& entry : entries) {
        if (installTransaction.failed) break;
        const bool exists = PathExists(entry->destPath) != 0;
        // With overwrite 0 a file already there is the user's and stays as it is.
        if (entry->overwrite == 1 || !exists) {
            if (!PathExists(entry->sourcePath)) {
                LogFormat(L"[err] 文件不存在%s", entry->sourcePath);
            } else if (!PlaceFile(entry->sourcePath, entry->destPath, BaseOf(entry->destPath), entry->overwrite)) {
                installTransaction.failed = 1;
            }
        }
        if (entry->overwrite == 1) installed.push_back(entry->destPath);
        LogText(entry->destPath);
    }
    return 1;
}

void ListExtractedFiles(const wchar_t* folder, ExtractedFileList& extracted, const UnpackedSet* unpacked) {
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
        // Only what this run unpacked is part of the installation.
        if (unpacked != nullptr && unpacked->count(FoldPath(path)) == 0) continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name[0] != L'.') {
            ListExtractedFiles(path, extracted, unpacked);
        } else {
            // Folders named ".xxx" are not entered; they are listed like files.
            extracted.push_back(path);
            LogText(path);
        }
    } while (FindNextFileW(search.Get(), &found));
}

UnpackedSet MakeUnpackedSet(const std::vector<std::wstring>& paths) {
    UnpackedSet set;
    set.reserve(paths.size());
    for (const std::wstring& path : paths) set.insert(FoldPath(path));
    return set;
}

int CopyExtractedTree(const FileEntryList& entries, const ExtractedFileList& extracted,
                      InstalledFileList& installed) {
    // Paths are taken relative to the unpacked product folder itself: a "Varnu" earlier
    // in the temporary path (a user named so) must not shift them.
    const std::wstring productFolder = installContext.tempDir + L"\\bin\\Varnu\\";
    for (const std::wstring& path : extracted) {
        if (installTransaction.failed) break;
        if (IsManifestSource(entries, path)) continue;  // placed by CopyManifestFiles
        if (path.compare(0, productFolder.size(), productFolder) != 0) continue;
        const std::wstring relative = path.substr(productFolder.size());
        if (relative.find(L"Install.xml") != std::wstring::npos) continue;

        wchar_t destination[kPathChars];
        if (!FormatText(destination, L"%s\\%s", installContext.installDir, relative)) {
            LogPathTooLong((installContext.installDir + L"\\" + relative).c_str(), __LINE__, kModule);
            installTransaction.failed = 1;
            break;
        }
        // A folder named ".xxx" is listed like a file and recorded, but it is no file to
        // place.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            if (!PlaceFile(path.c_str(), destination, installContext.installDir, 1)) installTransaction.failed = 1;
        }
        installed.push_back(relative);
    }
    return 1;
}
