// The rights of a file that moved into another folder.
#include "protected_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "log.h"
#include "text.h"

namespace {

const wchar_t kModule[] = L"..\\common\\protected_folder";


}  // namespace

int InheritFromParent(const wchar_t* path) {
    ACL empty;
    if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) return 0;
    // An empty list alone grants nobody access; the UNPROTECTED flag makes the system add the
    // inheritable entries of the folder the file now lies in.
    const DWORD status = SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, &empty, nullptr);
    // The call returns its error code itself, so status is logged, not GetLastError.
    if (status != ERROR_SUCCESS) LogApiError(status, L"SetNamedSecurityInfoW", __LINE__, kModule);
    return status == ERROR_SUCCESS ? 1 : 0;
}
