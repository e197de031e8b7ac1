// Protected folders and their removal.
#include "protected_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "log.h"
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
