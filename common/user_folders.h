// The user's own locations: shell folders, application data, temporary folder and
// registry hive. When the user is another than the process runs as (elevated with
// another administrator's credentials, or a LocalSystem run for the console's user) they
// are read from the user's token; otherwise they are the process's own. Both programs
// take every per-user location from here, so no call reads the process's own profile
// for another user by accident.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "text.h"

// Whether processUserToken is another user's than the process's own token; false when
// there is no such token (the process's own token is the user's). Decided once.
bool UserIsAnotherUser();

// A shell folder of the user (CSIDL_DESKTOP, CSIDL_PROGRAMS, CSIDL_APPDATA), as
// SHGetSpecialFolderPathW gives it without creating it; with the user's token for
// another user. false when it cannot be read.
bool UserShellFolder(int csidl, wchar_t (&folder)[kPathChars]);

// The same as an item list (the caller frees it), as SHGetSpecialFolderLocation gives it.
HRESULT UserShellFolderLocation(int csidl, ITEMIDLIST** list);

// The user's registry hive, opened as the user (RegOpenCurrentUser): another user's
// HKEY_CURRENT_USER is not this process's. null when it cannot be opened.
HKEY OpenUserHive();

// The user's roaming application-data folder; empty when it cannot be read.
std::wstring UserAppDataFolder(HANDLE userToken);

// The user's temporary folder (TEMP, else TMP, of their own environment), without a
// trailing separator; empty when it cannot be read.
std::wstring UserTempFolder(HANDLE userToken);
