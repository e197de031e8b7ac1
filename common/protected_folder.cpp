// Protected folders and their removal.
#include "protected_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "files.h"
#include "handles.h"
#include "log.h"
#include "removal.h"
#include "text.h"

namespace {

const wchar_t kModule[] = L"..\\common\\protected_folder";

struct LocalMemory {
    explicit LocalMemory(void* memory) : memory_(memory) {}
    ~LocalMemory() {
        if (memory_ != nullptr) LocalFree(memory_);
    }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    void* memory_;
};

}  // namespace

const wchar_t kProtectedFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

int CreateProtectedFolder(const wchar_t* path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedFolderSddl, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        LOG_API_ERROR(L"ConvertStringSecurityDescriptorToSecurityDescriptorW");
        return 0;
    }
    BOOL made = FALSE;
    DWORD error = 0;
    {
        LocalMemory owned(descriptor);
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
        made = CreateDirectoryW(path, &attributes);
        error = GetLastError();
    }
    SetLastError(error);  // for the caller's error line
    return made ? 1 : 0;
}

int InheritFromParent(const wchar_t* path) {
    ACL empty;
    if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) return 0;
    const DWORD status = SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, &empty, nullptr);
    if (status != ERROR_SUCCESS) LogApiError(status, L"SetNamedSecurityInfoW", __LINE__, kModule);
    return status == ERROR_SUCCESS ? 1 : 0;
}

int RemoveWholeTree(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 1 : 0;
    }
    if (IsProtectedFolder(path)) return 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return RemoveReparsePoint(path);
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
        for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &entry) != FALSE) {
            const wchar_t* name = entry.cFileName;
            if (lstrcmpW(name, L".") == 0 || lstrcmpW(name, L"..") == 0) continue;
            wchar_t child[kPathChars];
            if (!FormatText(child, L"%s\\%s", path, name)) {
                LogPathTooLong(name, __LINE__, kModule);
                continue;
            }
            RemoveWholeTree(child);
        }
    }
    SetFileAttributesW(path, FILE_ATTRIBUTE_DIRECTORY);
    return RemoveDirectoryW(path) ? 1 : 0;
}
