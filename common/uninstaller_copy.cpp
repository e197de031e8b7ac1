// The verified copy of the installed uninstaller.
#include "uninstaller_copy.h"

#include "admin_folder.h"
#include "files.h"
#include "identity_tokens.h"
#include "path_compare.h"
#include "product.h"
#include "sha256.h"
#include "trusted_record.h"

// Writes and reads the uninstall command line, and checks the uninstaller copy against the digest
// recorded in the registry. RegisteredInstallDir gets back the folder that UninstallCommand put
// last on the line, so the two must keep the same form. CheckUninstallerCopy hands its caller the
// open file together with the verdict.
std::wstring UninstallCommand(const std::wstring& copy, const std::wstring& installDir, bool quiet) {
    return L"\"" + copy + L"\"" + (quiet ? L" /S " : L" ") + kInstallDirSwitch + installDir;
}

std::wstring RegisteredInstallDir(const std::wstring& uninstallString) {
    const size_t at = uninstallString.find(std::wstring(L" ") + kInstallDirSwitch);
    if (uninstallString.size() > 1 && uninstallString[0] == L'"' && at != std::wstring::npos) {
        return uninstallString.substr(at + 1 + wcslen(kInstallDirSwitch));
    }
    std::wstring path = uninstallString;
    if (path.size() > 1 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
    const size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos || !SamePath(path.substr(cut + 1), kUninstallerExe)) return std::wstring();
    return path.substr(0, cut);
}

CopyCheck CheckUninstallerCopy(const std::wstring& userSid, std::wstring* path, ScopedHandle* file, DWORD* error) {
    path->clear();
    std::wstring recorded;
    if (!ReadTrustedDigest(kUninstallerDigestValue, &recorded)) return CopyCheck::kNoDigest;
    ScopedAdministrator administrator;
    std::wstring folder;
    if (!OpenAdministratorsFolder(userSid, false, &folder)) return CopyCheck::kNoCopy;
    *path = folder + L"\\" + kUninstallerExe;
    // Tells a missing copy from one that exists but cannot be opened, which sets *error below.
    if (GetFileAttributesW(path->c_str()) == INVALID_FILE_ATTRIBUTES) return CopyCheck::kNoCopy;
    file->Reset(OpenFileLocked(path->c_str()));
    if (!file->Valid()) {
        *error = GetLastError();
        return CopyCheck::kOpenFailed;
    }
    unsigned char digest[32];
    if (!Sha256File(file->Get(), digest)) {
        *error = GetLastError();
        return CopyCheck::kHashFailed;
    }
    return DigestHex(digest) == recorded ? CopyCheck::kTrusted : CopyCheck::kMismatch;
}
