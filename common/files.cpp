// File primitives.
#include "files.h"

#include <shlwapi.h>

#include <cwchar>
#include <unordered_map>
#include <unordered_set>

#include "handles.h"
#include "log.h"
#include "path_compare.h"
#include "text.h"

namespace {
const wchar_t kModule[] = L"..\\common\\files";
constexpr size_t kDeleteChars = 1040;  // room for a name lengthened by ".old" suffixes
// "X:" and "\\server\share" exist whenever anything below them can; FindFirstFileW
// finds neither, so the upward walk must stop there.
bool IsRootPrefix(const wchar_t* path) {
    if (path[0] != L'\0' && path[1] == L':' && path[2] == L'\0') return true;
    if (path[0] != L'\\' || path[1] != L'\\') return false;
    const wchar_t* share = wcschr(path + 2, L'\\');
    return share != nullptr && wcschr(share + 1, L'\\') == nullptr;
}

}  // namespace

unsigned long long FreeBytesAt(const std::wstring& path) {
    std::wstring folder = path;
    for (;;) {
        ULARGE_INTEGER available = {};
        if (GetDiskFreeSpaceExW((folder + L"\\").c_str(), &available, nullptr, nullptr)) return available.QuadPart;
        const size_t cut = folder.rfind(L'\\');
        if (cut == std::wstring::npos || cut < 2) return ~0ULL;  // unknown: no reason to refuse
        folder.erase(cut);
    }
}

int ReadBoundedFile(const wchar_t* path, unsigned long long maxBytes, DWORD flags, std::string* bytes) {
    bytes->clear();
    ScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file.Valid()) return 0;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        return 0;
    }
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes->empty() &&
        (!ReadFile(file.Get(), &(*bytes)[0], static_cast<DWORD>(bytes->size()), &read, nullptr) ||
         read != bytes->size())) {
        bytes->clear();
        return 0;
    }
    return 1;
}

bool IsTransientLock(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_USER_MAPPED_FILE;
}

int RetryWhileLocked(const wchar_t* path, const std::function<bool()>& attempt) {
    static const DWORD kPausesMs[] = {50, 100, 200, 400, 800, 1600};
    bool retried = false;
    for (size_t pause = 0;; ++pause) {
        if (attempt()) {
            if (retried) LogFormat(L"[Info] 文件被占用,重试后成功%s", path);
            return 1;
        }
        const DWORD error = GetLastError();
        if (!IsTransientLock(error) || pause == sizeof(kPausesMs) / sizeof(kPausesMs[0])) {
            if (retried) LogFormat(L"[Info] 文件被占用,重试无效%s", path);
            SetLastError(error);
            return 0;
        }
        retried = true;
        Sleep(kPausesMs[pause]);
    }
}

void LogPathTooLong(const wchar_t* path, int line, const wchar_t* module) {
    LogFileError(ERROR_FILENAME_EXCED_RANGE, path, line, module);
}

int PathExists(const wchar_t* path) {
    if (path == nullptr) return 0;
    WIN32_FIND_DATAW data;
    ScopedFind find(FindFirstFileW(path, &data));
    return find.Valid() ? 1 : 0;
}

bool IsLinkReparse(DWORD attributes, DWORD reparseTag) {
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    return reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag);
}

bool IsLinkEntry(const WIN32_FIND_DATAW& entry) { return IsLinkReparse(entry.dwFileAttributes, entry.dwReserved0); }

bool IsLinkAt(const wchar_t* path, DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    // Opened as itself: a placeholder is not fetched from the cloud for this.
    ScopedHandle entry(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!entry.Valid() || !GetFileInformationByHandleEx(entry.Get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
        return true;
    }
    return IsLinkReparse(tag.FileAttributes, tag.ReparseTag);
}

bool IsLink(const wchar_t* path) { return IsLinkAt(path, GetFileAttributesW(path)); }

int RemoveLink(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (!IsLinkAt(path, attributes)) return 1;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path) ? 1 : 0;
    return DeleteFileW(path) ? 1 : 0;
}

int CreateParentDirectories(const wchar_t* filePath) {
    if (filePath == nullptr) return 0;
    wchar_t parent[kPathChars] = {};
    if (!CopyText(parent, filePath)) {
        LogPathTooLong(filePath, __LINE__, kModule);
        return 0;
    }
    const size_t length = wcslen(parent);
    if (length == 0 || parent[length - 1] == L'\\') return 0;
    wchar_t* last = wcsrchr(parent, L'\\');
    if (last == nullptr) return 1;
    *last = L'\0';
    const size_t parentLength = wcslen(parent);

    // Walk up to the first prefix that exists.
    wchar_t work[kPathChars];
    wcscpy(work, parent);
    bool found = parent[0] == L'\0' || IsRootPrefix(work) || PathExists(work);
    while (!found) {
        wchar_t* cut = wcsrchr(work, L'\\');
        if (cut == nullptr) break;
        *cut = L'\0';
        found = work[0] == L'\0' || IsRootPrefix(work) || PathExists(work);  // "" is the root of "\a\b"
    }
    size_t built = wcslen(work);
    if (!found && !CreateDirectoryW(work, nullptr)) return 0;

    // Walk down, creating one level at a time.
    while (built < parentLength) {
        size_t next = built + 1;
        while (next < parentLength && parent[next] != L'\\') ++next;
        wmemcpy(work, parent, next);
        work[next] = L'\0';
        if (!CreateDirectoryW(work, nullptr)) return 0;
        built = next;
    }
    return 1;
}

namespace {

// listed: the attributes come from a listing, the file was there a moment ago.
int DeleteLoggedFile(const wchar_t* path, bool listed, DWORD attributes) {
    LogFormat(L"[Info] 删除文件%s", path ? path : L"");
    if (path == nullptr) {
        LogFormat(L"[err] 文件不存在%s", L"");
        return 0;
    }
    wchar_t work[kDeleteChars] = {};
    if (!CopyText(work, path)) {
        LogPathTooLong(path, __LINE__, kModule);
        return 0;
    }
    if (!listed && !PathFileExistsW(work)) return 1;
    const bool makePlain = !listed || (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (makePlain && !SetFileAttributesW(work, FILE_ATTRIBUTE_NORMAL)) LOG_ATTRIBUTE_ERROR(work);
    if (DeleteFileW(work)) return 1;
    if (listed && GetLastError() == ERROR_FILE_NOT_FOUND) return 1;

    // In use: renamed aside and left. Deletion at restart would follow this path at boot
    // as the system, through whatever link the user made of a folder above it meanwhile;
    // the next run removes the copy as the user instead.
    wchar_t aside[kDeleteChars];
    wcscpy(aside, work);
    size_t length = wcslen(aside);
    // A longer name only while the shorter one is taken by a copy still in use; a file
    // that cannot be renamed at all (held without delete sharing) stays where it is.
    for (;;) {
        if (length + 4 > kDeleteChars - 1) return 0;  // no room for another ".old"
        wcscpy(aside + length, L".old");
        length += 4;
        if (MoveFileExW(work, aside, MOVEFILE_REPLACE_EXISTING)) return 1;
        if (GetFileAttributesW(aside) == INVALID_FILE_ATTRIBUTES) return 0;
    }
}

}  // namespace

int DeleteFileWithFallback(const wchar_t* path) { return DeleteLoggedFile(path, false, 0); }

int DeleteListedFile(const wchar_t* path, DWORD attributes) { return DeleteLoggedFile(path, true, attributes); }

void RemoveOldCopies(const std::vector<std::wstring>& files) {
    // Folded folder -> its path and the folded names of the files in it.
    std::unordered_map<std::wstring, std::pair<std::wstring, std::unordered_set<std::wstring>>> folders;
    for (const std::wstring& file : files) {
        const size_t cut = file.rfind(L'\\');
        if (cut == std::wstring::npos) continue;
        auto& folder = folders[FoldPath(file.substr(0, cut))];
        if (folder.first.empty()) folder.first = file.substr(0, cut);
        folder.second.insert(FoldPath(file.substr(cut + 1)));
    }
    for (const auto& entry : folders) {
        const std::wstring& folder = entry.second.first;
        std::vector<std::wstring> copies;
        WIN32_FIND_DATAW found;
        {
            ScopedFind find(FindFirstFileW((folder + L"\\*.old").c_str(), &found));
            for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &found) != FALSE) {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsLinkEntry(found)) continue;
                std::wstring name = FoldPath(found.cFileName);
                while (name.size() > 4 && name.compare(name.size() - 4, 4, L".OLD") == 0) {
                    name.erase(name.size() - 4);
                    if (entry.second.second.count(name) != 0) {
                        copies.push_back(folder + L"\\" + found.cFileName);
                        break;
                    }
                }
            }
        }
        for (const std::wstring& copy : copies) {
            SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(copy.c_str());
        }
    }
}
