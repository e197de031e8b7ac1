// Another user's folders, from their token.
#include "user_folders.h"

#include <shlobj.h>

#include "text.h"
#include "user_environment.h"

std::wstring UserAppDataFolder(HANDLE userToken) {
    wchar_t folder[kPathChars] = {};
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
