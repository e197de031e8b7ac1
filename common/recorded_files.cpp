// Resolving and removing the files an uninstall record names.
#include "recorded_files.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/names.h"
#include "common/path_compare.h"

namespace {

const wchar_t kModule[] = L"..\\common\\recorded_files";

bool IsLinkPath(const wchar_t* path) { return IsReparsePoint(path); }

bool IsDriveForm(const wchar_t* text) {
    const wchar_t letter = text[0] | 0x20;
    return letter >= L'a' && letter <= L'z' && text[1] == L':' && text[2] == L'\\';
}

// Splits text at separators into segments, dropping empty ones. False when a segment
// is "." or "..", ends in "." or " ", or holds a forbidden character.
bool SplitSegments(const wchar_t* text, std::vector<std::wstring>* segments) {
    std::wstring segment;
    for (const wchar_t* p = text;; ++p) {
        if (*p == L'\\' || *p == L'\0') {
            if (!segment.empty()) {
                const wchar_t last = segment.back();
                if (last == L'.' || last == L' ') return false;  // covers "." and ".."
                segments->push_back(segment);
                segment.clear();
            }
            if (*p == L'\0') return true;
        } else if (IsForbiddenNameChar(*p)) {
            return false;
        } else {
            segment += *p;
        }
    }
}

std::wstring Join(std::wstring head, const std::vector<std::wstring>& segments) {
    for (const std::wstring& segment : segments) head += L"\\" + segment;
    return head;
}

// The normal form of a base folder: "X:\a\b" or "\\server\share\a", never a drive or
// share root. False when the folder has neither form.
bool NormalizeBase(const wchar_t* folder, std::wstring* out) {
    if (folder == nullptr) return false;
    std::vector<std::wstring> segments;
    if (IsDriveForm(folder)) {
        if (!SplitSegments(folder + 3, &segments) || segments.empty()) return false;
        *out = Join(std::wstring(folder, 2), segments);
        return true;
    }
    if (folder[0] == L'\\' && folder[1] == L'\\' && folder[2] != L'\\') {
        if (!SplitSegments(folder + 2, &segments) || segments.size() < 3) return false;
        *out = L"\\" + Join(L"", segments);
        return true;
    }
    return false;
}

// Whether the folder that holds file is gone: a level between the file's base folder
// and that folder does not exist, and none of the levels above it is a link (which
// RemoveRecordedFile refuses with its own line). Each folder is looked at once.
bool InGoneFolder(const RecordedFile& file, std::unordered_map<std::wstring, bool>* gone) {
    const std::wstring path = file.path;
    const size_t folderEnd = path.rfind(L'\\');
    if (folderEnd == std::wstring::npos || folderEnd <= file.baseLength) return false;
    const std::wstring folder = path.substr(0, folderEnd);
    const auto known = gone->find(folder);
    if (known != gone->end()) return known->second;
    bool missing = false;
    for (size_t at = file.baseLength; at != std::wstring::npos && at <= folderEnd; at = path.find(L'\\', at + 1)) {
        const DWORD attributes = GetFileAttributesW(path.substr(0, at).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
            break;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) break;
    }
    (*gone)[folder] = missing;
    return missing;
}

}  // namespace

int ResolveRecordedFile(const wchar_t* name, const wchar_t* installDir,
                        const wchar_t* userDataDir, RecordedFile* out) {
    out->path[0] = L'\0';
    out->baseLength = 0;
    if (name == nullptr || name[0] == L'\0' || name[wcslen(name) - 1] == L'\\') return 0;

    std::wstring installBase;
    std::wstring userDataBase;
    const bool haveInstall = NormalizeBase(installDir, &installBase);
    const bool haveUserData = NormalizeBase(userDataDir, &userDataBase);

    std::vector<std::wstring> segments;
    std::wstring path;
    const std::wstring* base = nullptr;
    if (IsDriveForm(name)) {
        if (!SplitSegments(name + 3, &segments) || segments.empty()) return 0;
        path = Join(std::wstring(name, 2), segments);
        if (haveInstall && StartsWithFolder(path, installBase)) {
            base = &installBase;
        } else if (haveUserData && StartsWithFolder(path, userDataBase)) {
            base = &userDataBase;
        }
    } else if (name[0] != L'\\' && haveInstall) {
        if (!SplitSegments(name, &segments) || segments.empty()) return 0;
        path = Join(installBase, segments);
        base = &installBase;
    }
    if (base == nullptr || !CopyText(out->path, path.c_str())) return 0;
    out->baseLength = base->size();
    return 1;
}

bool CrossesLink(const RecordedFile& file, bool (*isLink)(const wchar_t* path)) {
    std::wstring prefix(file.path, file.baseLength);
    if (isLink(prefix.c_str())) return true;
    const std::wstring path = file.path;
    for (size_t at = path.find(L'\\', file.baseLength + 1); at != std::wstring::npos;
         at = path.find(L'\\', at + 1)) {
        prefix.assign(path, 0, at);
        if (isLink(prefix.c_str())) return true;
    }
    return false;
}

int RemoveFileOrLink(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        LogFormat(L"[Info] 删除链接%s", path);
        const int removed = RemoveReparsePoint(path);
        if (!removed) LOG_FILE_ERROR(path);
        return removed;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        LogFormat(L"[err] 拒绝删除%s", path);
        return 0;
    }
    return DeleteFileWithFallback(path);
}

int RemoveRecordedFile(const std::wstring& name, const RecordedFileFolders& folders,
                       std::vector<std::wstring>* emptied) {
    RecordedFile file;
    if (!ResolveRecordedFile(name.c_str(), folders.installDir.c_str(), folders.userDataDir.c_str(), &file)) {
        LogFormat(L"[err] 拒绝删除%s", name);
        return 0;
    }
    if (CrossesLink(file, IsLinkPath)) {
        LogFormat(L"[err] 拒绝删除链接中的文件%s", file.path);
        return 0;
    }
    // The running uninstaller leaves its folder last, by moving itself aside.
    if (!folders.keep.empty() && SamePath(file.path, folders.keep)) return 1;

    const std::wstring path = file.path;
    for (size_t at = file.baseLength; at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        emptied->push_back(path.substr(0, at));
    }
    return RemoveFileOrLink(file.path);
}

int RemoveRecordedFiles(const std::vector<std::wstring>& names, const RecordedFileFolders& folders,
                        std::vector<std::wstring>* emptied) {
    int complete = 1;
    std::unordered_map<std::wstring, bool> gone;
    for (const std::wstring& name : names) {
        RecordedFile file;
        if (ResolveRecordedFile(name.c_str(), folders.installDir.c_str(), folders.userDataDir.c_str(), &file) &&
            InGoneFolder(file, &gone)) {
            // The same line and folders as RemoveRecordedFile gives a file that is not
            // there, without the calls that would find it missing again.
            const std::wstring path = file.path;
            for (size_t at = file.baseLength; at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
                emptied->push_back(path.substr(0, at));
            }
            LogFormat(L"[Info] 删除文件%s", path);
            continue;
        }
        if (!RemoveRecordedFile(name, folders, emptied)) complete = 0;
    }
    return complete;
}

void RemoveEmptyFolders(std::vector<std::wstring> folders) {
    // Deeper folders are longer than the folders above them.
    std::sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::wstring& folder : folders) {
        // RemoveDirectoryW removes only an empty folder; a link is never a folder of ours.
        if (IsReparsePoint(folder.c_str())) continue;
        if (RemoveDirectoryW(folder.c_str())) LogFormat(L"[Info] 删除空目录%s", folder);
    }
}
