// The user's own locations, from their token when they are another user.
#include "user_folders.h"

#include "handles.h"
#include "identity_tokens.h"
#include "user_environment.h"

// Chooses between the process's own profile and that of the user behind processUserToken. The two
// shell folder functions ask this question first, and its answer is kept for the life of the
// process, so processUserToken must be set before the first call. The functions taking a token
// skip the question and use the token they are given.
bool UserIsAnotherUser() {
    static const bool another = [] {
        if (processUserToken == nullptr) return false;
        HANDLE own = nullptr;
        // If the own token cannot be read, the answer is another user, so locations come from the
        // user's token and not from a profile that may be wrong.
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return true;
        ScopedHandle ownToken(own);
        return TokenUserSid(own) != TokenUserSid(processUserToken);
    }();
    return another;
}

bool UserShellFolder(int csidl, wchar_t (&folder)[kPathChars]) {
    if (!UserIsAnotherUser()) return SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE) != FALSE;
    return SUCCEEDED(SHGetFolderPathW(nullptr, csidl, processUserToken, SHGFP_TYPE_CURRENT, folder));
}

HRESULT UserShellFolderLocation(int csidl, ITEMIDLIST** list) {
    if (!UserIsAnotherUser()) return SHGetSpecialFolderLocation(nullptr, csidl, list);
    return SHGetFolderLocation(nullptr, csidl, processUserToken, 0, list);
}

HKEY OpenUserHive() {
    // RegOpenCurrentUser goes by the thread's identity, so impersonation has to be in place before
    // it. The caller closes the returned key.
    ScopedImpersonation asUser(processUserToken);
    HKEY hive = nullptr;
    if (!asUser.Ok() || RegOpenCurrentUser(KEY_READ | KEY_WRITE, &hive) != ERROR_SUCCESS) return nullptr;
    return hive;
}

std::wstring UserAppDataFolder(HANDLE userToken) {
    wchar_t folder[kPathChars] = {};
    // CSIDL_FLAG_DONT_VERIFY gives the path even when the folder does not exist.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_DONT_VERIFY, userToken, SHGFP_TYPE_CURRENT,
                                folder))) {
        return std::wstring();
    }
    return folder;
}

std::wstring UserTempFolder(HANDLE userToken) {
    const UserEnvironment environment(userToken);
    std::wstring folder = environment.Variable(L"TEMP");
    if (folder.empty()) folder = environment.Variable(L"TMP");
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    return folder;
}
