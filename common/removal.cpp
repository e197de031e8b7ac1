// Guarded removal of folder trees, on top of the file primitives.
#include "removal.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>

#include "files.h"
#include "handles.h"
#include "log.h"
#include "text.h"

namespace {

const wchar_t kModule[] = L"..\\common\\removal";

// Each entry ends with a separator because IsProtectedFolder adds one before it compares; an entry
// without it would never match. Entries are compared whole, so each stands for that one folder and
// not for what lies below it.
const wchar_t* const kRefused[] = {
    L"c:\\windows\\",       L"c:\\windows\\system32\\",     L"C:\\windows\\SysWOW64\\",
    L"c:\\program files\\", L"c:\\Program Files (x86)\\",   L"c:\\",
    L"d:\\",                L"e:\\",                        L"f:\\",
    L"g:\\",                L"h:\\",                        L"i:\\",
    L"j:\\",
};

}  // namespace

// Null, empty and over-long paths give false, so false alone does not mean that the path is
// usable; RemoveDirectoryTree makes those checks itself.
bool IsProtectedFolder(const wchar_t* path) {
    if (path == nullptr || path[0] == L'\0') return false;
    wchar_t folder[kPathChars];
    // Brings both spellings to one form: `C:` and `C:\` both become `C:\`, which matches `c:\`
    // without regard to case.
    const wchar_t* format = path[wcslen(path) - 1] == L'\\' ? L"%s" : L"%s\\";
    if (!FormatText(folder, format, path)) return false;
    for (const wchar_t* refused : kRefused) {
        if (StrCmpIW(folder, refused) == 0) return true;
    }
    return false;
}

// Works depth first and does not add up the failures of its children. Whatever stays behind keeps
// its folder non-empty, so the last RemoveDirectoryW fails and the 0 passes up level by level.
int RemoveDirectoryTree(const wchar_t* path) {
    if (path == nullptr || path[0] == L'\0') return 0;
    wchar_t folder[kPathChars];
    const size_t length = wcslen(path);
    const wchar_t* format = path[length - 1] == L'\\' ? L"%s" : L"%s\\";
    wchar_t pattern[kPathChars];
    // Both texts are built before anything is deleted, so a path that does not fit is refused with
    // its contents untouched.
    if (!FormatText(folder, format, path) || !FormatText(pattern, L"%s*.*", folder)) {
        LogPathTooLong(path, __LINE__, kModule);
        return 0;
    }
    if (IsProtectedFolder(folder)) return 0;

    // A link is removed as a link; its target is never entered.
    if (IsLink(path)) return RemoveLink(path);

    WIN32_FIND_DATAW entry;
    {
        // The inner block ends the search before RemoveDirectoryW runs; an open search handle
        // would keep the folder in use.
        ScopedFind find(FindFirstFileW(pattern, &entry));
        if (!find.Valid()) return 0;
        do {
            const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            // Entering `.` or `..` would recurse without end or climb into the parent. Only
            // folders are skipped: a file named `.dotfile` is deleted.
            if (isFolder && entry.cFileName[0] == L'.') continue;  // ".", ".." and ".git" alike
            wchar_t child[kPathChars];
            if (!FormatText(child, L"%s%s", folder, entry.cFileName)) {
                LogPathTooLong(entry.cFileName, __LINE__, kModule);
                continue;
            }
            // Must come before the plain folder case, since a link to a folder carries the
            // directory attribute too.
            if (isFolder && IsLinkEntry(entry)) {
                RemoveLink(child);
            } else if (isFolder) {
                RemoveDirectoryTree(child);
            } else {
                DeleteListedFile(child, entry.dwFileAttributes);
            }
        } while (FindNextFileW(find.Get(), &entry));
    }
    return RemoveDirectoryW(path);
}

// Unlike RemoveDirectoryTree, it counts a missing path as success, accepts a plain file and enters
// dot folders.
int RemoveWholeTree(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 1 : 0;
    }
    if (IsProtectedFolder(path)) return 0;
    if (IsLinkAt(path, attributes)) return RemoveLink(path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
        return DeleteFileW(path) ? 1 : 0;
    }
    wchar_t pattern[kPathChars];
    if (!FormatText(pattern, L"%s\\*", path)) {
        LogPathTooLong(path, __LINE__, kModule);
        return 0;
    }
    WIN32_FIND_DATAW entry;
    {
        ScopedFind find(FindFirstFileW(pattern, &entry));
        // An unreadable listing does not end the call: the loop is skipped and RemoveDirectoryW
        // decides the result.
        for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &entry) != FALSE) {
            const wchar_t* name = entry.cFileName;
            if (lstrcmpW(name, L".") == 0 || lstrcmpW(name, L"..") == 0) continue;
            wchar_t child[kPathChars];
            if (!FormatText(child, L"%s\\%s", path, name)) {
                LogPathTooLong(name, __LINE__, kModule);
                continue;
            }
            // A plain file goes by what the listing says of it: no lookup of its own, and
            // its attributes changed only when it is read-only.
            const DWORD found = entry.dwFileAttributes;
            // Folders and links go on to the recursive call, which reads their attributes again
            // and sorts links from folders.
            if ((found & FILE_ATTRIBUTE_DIRECTORY) == 0 && !IsLinkEntry(entry)) {
                if ((found & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(child, FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child);
                continue;
            }
            RemoveWholeTree(child);
        }
    }
    // Replaces the folder's attributes, which drops read-only; RemoveDirectoryW refuses a
    // read-only folder.
    SetFileAttributesW(path, FILE_ATTRIBUTE_DIRECTORY);
    return RemoveDirectoryW(path) ? 1 : 0;
}
