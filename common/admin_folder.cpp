// The administrators-only folder of a user.
#include "admin_folder.h"

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "handles.h"
#include "identity_tokens.h"
#include "common/trace_places.h"
#include "log.h"
#include "path_compare.h"
#include "product.h"

namespace {

const wchar_t kModule[] = L"..\\common\\admin_folder";

// Owned by Administrators; SYSTEM and Administrators have full control of the folder and
// of what is made in it; protected, so nothing of ProgramData's rights (which let users
// create and write) is inherited.
const wchar_t kFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The level below ProgramData that holds each user's folder.
const wchar_t kProductLevel[] = L"Varnu";

// In a key of its own (the uninstall key goes with an uninstaller), the identity of each level
// this product created, by its path below ProgramData: REG_BINARY, the volume's serial
// number (4 bytes) and the folder's file index (8 bytes). Only administrators write HKLM,
// so a folder that is still the one recorded is still the one made with kFolderSddl.
const wchar_t kMadeFoldersKey[] = L"Software\\Varnu\\AdministratorsFolders";

// Every right that changes the folder, what is in it, or who may do so.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                        FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL | MAXIMUM_ALLOWED | ACCESS_SYSTEM_SECURITY;

bool IsAdministratorOrSystem(PSID sid) {
    return sid != nullptr && IsValidSid(sid) &&
           (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
}

// The folder's path one level at a time below ProgramData.
bool ProgramDataFolder(std::wstring* folder) {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
    if (FAILED(result)) {
        LOG_STATUS_ERROR(L"SHGetKnownFolderPath", result);
        return false;
    }
    *folder = path;
    CoTaskMemFree(path);
    while (folder->size() > 3 && folder->back() == L'\\') folder->pop_back();
    return true;
}

// The level opened as itself, never through a link; null unless it is a real folder.
HANDLE OpenLevel(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* information) {
    ScopedHandle folder(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.Valid() || !GetFileInformationByHandle(folder.Get(), information) ||
        (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return nullptr;
    }
    return folder.Release();
}

void IdentityBytes(const BY_HANDLE_FILE_INFORMATION& information, BYTE (&bytes)[12]) {
    const DWORD parts[3] = {information.dwVolumeSerialNumber, information.nFileIndexLow, information.nFileIndexHigh};
    memcpy(bytes, parts, sizeof(bytes));
}

// Records a level this run has just made with its descriptor.
void RecordMadeLevel(const std::wstring& name, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION information = {};
    ScopedHandle folder(OpenLevel(path, &information));
    ScopedKey key;
    if (!folder.Valid() ||
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMadeFoldersKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(),
                        nullptr) != ERROR_SUCCESS) {
        return;  // judged by its descriptor next time
    }
    BYTE bytes[12];
    IdentityBytes(information, bytes);
    RegSetValueExW(key.Get(), name.c_str(), 0, REG_BINARY, bytes, sizeof(bytes));
}

bool IsRecordedLevel(const std::wstring& name, const BY_HANDLE_FILE_INFORMATION& information) {
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMadeFoldersKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) {
        return false;
    }
    BYTE recorded[12] = {};
    DWORD type = 0;
    DWORD size = sizeof(recorded);
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, recorded, &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size != sizeof(recorded)) {
        return false;
    }
    BYTE bytes[12];
    IdentityBytes(information, bytes);
    return memcmp(bytes, recorded, sizeof(bytes)) == 0;
}

// Judges a level that exists: a real folder, not a link, that this product made (as
// recorded), or whose descriptor follows the rule.
bool ExistingLevelIsOurs(const std::wstring& name, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION information = {};
    ScopedHandle folder(OpenLevel(path, &information));
    if (!folder.Valid()) return false;
    if (IsRecordedLevel(name, information)) return true;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(folder.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool ours = IsAdministratorsOnlyDescriptor(descriptor);
    LocalFree(descriptor);
    return ours;
}

// One level (name: its path below ProgramData): made now with the protected DACL, or
// found and judged. 0 when not ours, or missing without create.
int UseLevel(const std::wstring& name, const std::wstring& path, bool create) {
    if (create) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSddl, SDDL_REVISION_1, &descriptor,
                                                                  nullptr)) {
            LOG_API_ERROR(L"ConvertStringSecurityDescriptorToSecurityDescriptorW");
            return 0;
        }
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
        const bool made = CreateDirectoryW(path.c_str(), &attributes) != FALSE;
        const DWORD error = GetLastError();
        LocalFree(descriptor);
        if (made) {
            RecordMadeLevel(name, path);
            return 1;
        }
        if (error != ERROR_ALREADY_EXISTS) {
            LogFileError(error, path.c_str(), __LINE__, kModule);
            return 0;
        }
    } else if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return 0;
    }
    return ExistingLevelIsOurs(name, path) ? 1 : 0;
}

}  // namespace

bool IsAdministratorsOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor) {
    if (descriptor == nullptr || !IsValidSecurityDescriptor(descriptor)) return false;
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) || !IsAdministratorOrSystem(owner)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL daclDefaulted = FALSE;
    PACL dacl = nullptr;
    // A null DACL grants everyone everything.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted) || !present || dacl == nullptr) {
        return false;
    }
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, index, reinterpret_cast<void**>(&header))) return false;
        switch (header->AceType) {
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        case ACCESS_DENIED_OBJECT_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
            continue;  // takes rights away only
        case ACCESS_ALLOWED_ACE_TYPE:
            break;
        default:
            return false;  // a conditional or compound grant: not judged, not trusted
        }
        const ACCESS_ALLOWED_ACE* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        if ((ace->Mask & kChangingRights) == 0) continue;
        PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if (IsAdministratorOrSystem(sid)) continue;
        // Inherited by what is created inside, and given to its creator: only
        // administrators and the system can create anything here.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 && IsWellKnownSid(sid, WinCreatorOwnerSid)) continue;
        return false;
    }
    return true;
}

int OpenAdministratorsFolder(const std::wstring& userSid, bool create, std::wstring* folder) {
    folder->clear();
    std::wstring path;
    if (userSid.empty() || userSid.find_first_of(L"\\/:*?\"<>|.") != std::wstring::npos || !ProgramDataFolder(&path)) {
        return 0;
    }
    std::wstring name;
    for (const std::wstring& level : {std::wstring(kProductLevel), userSid}) {
        name += (name.empty() ? L"" : L"\\") + level;
        path += L"\\" + level;
        if (!UseLevel(name, path, create)) {
            if (create) LogFormat(L"[err] 无法使用仅管理员可写的目录%s", path);
            return 0;
        }
    }
    *folder = path;
    return 1;
}

std::wstring InstallationUserSid() {
    if (processUserToken != nullptr) return TokenUserSid(processUserToken);
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return std::wstring();
    ScopedHandle token(own);
    return TokenUserSid(own);
}

namespace {

// The deletion at restart of a path inside an administrators-only folder already judged.
bool ScheduleJudged(const std::wstring& path) {
    TraceIdentity(trace::kScheduleAtRestart);
    if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return true;
    LOG_API_ERROR(L"MoveFileExW");
    return false;
}

}  // namespace

int ScheduleDeletionInAdministratorsFolder(const std::wstring& folder, const std::wstring& path) {
    if (folder.empty() || !StartsWithFolder(path, folder) || path.find(L"\\..") != std::wstring::npos) return 0;
    ScopedAdministrator administrator;
    return ScheduleJudged(path) ? 1 : 0;
}

namespace {

// A key under HKLM with neither values nor subkeys.
bool KeyIsEmpty(const std::wstring& path) {
    ScopedKey key;
    DWORD values = 0;
    DWORD subKeys = 0;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, key.Put()) == ERROR_SUCCESS &&
           RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                            nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           values == 0 && subKeys == 0;
}

void ForgetMadeLevel(const std::wstring& name) {
    {
        ScopedKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMadeFoldersKey, 0, KEY_SET_VALUE, key.Put()) != ERROR_SUCCESS) return;
        RegDeleteValueW(key.Get(), name.c_str());
    }
    if (!KeyIsEmpty(kMadeFoldersKey)) return;
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kMadeFoldersKey);
    // The product's key above it goes only when nothing else was ever kept there.
    const std::wstring product(kMadeFoldersKey, wcsrchr(kMadeFoldersKey, L'\\') - kMadeFoldersKey);
    if (KeyIsEmpty(product)) RegDeleteKeyW(HKEY_LOCAL_MACHINE, product.c_str());
}

}  // namespace

void RetireAdministratorsFolder(const std::wstring& userSid) {
    TraceIdentity(trace::kRetireCopyFolder);
    std::wstring folder;
    if (!OpenAdministratorsFolder(userSid, false, &folder)) return;
    std::vector<std::wstring> files;
    {
        WIN32_FIND_DATAW found;
        ScopedFind find(FindFirstFileW((folder + L"\\*").c_str(), &found));
        for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &found) != FALSE) {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) files.push_back(folder + L"\\" + found.cFileName);
        }
    }
    bool waits = false;
    for (const std::wstring& file : files) {
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileW(file.c_str())) continue;
        // In use: under a name no installer writes, then at the restart.
        std::wstring aside = file;
        if (aside.size() < 4 || _wcsicmp(aside.c_str() + aside.size() - 4, L".old") != 0) {
            aside += L".old";
            if (!MoveFileExW(file.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                LOG_FILE_ERROR(file.c_str());
                continue;
            }
        }
        if (ScheduleJudged(aside)) waits = true;
    }
    const std::wstring parent = folder.substr(0, folder.rfind(L'\\'));
    // A level that waits for the restart keeps its record: an installation made before
    // then uses it again, and a folder made later under its name has another identity.
    if (RemoveDirectoryW(folder.c_str())) {
        ForgetMadeLevel(std::wstring(kProductLevel) + L"\\" + userSid);
    } else if (!waits || !ScheduleJudged(folder)) {
        return;  // something stays in it
    }
    // Another user's folder keeps the product's level.
    if (RemoveDirectoryW(parent.c_str())) {
        ForgetMadeLevel(kProductLevel);
    } else if (waits) {
        ScheduleJudged(parent);
    }
}
