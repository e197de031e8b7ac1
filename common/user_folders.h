// The folders of a user the process does not run as: their application-data folder and
// temporary folder, read from their token, for a run elevated with another
// administrator's credentials on behalf of the session's user.
#pragma once
#include <windows.h>

#include <string>

// The user's roaming application-data folder; empty when it cannot be read.
std::wstring UserAppDataFolder(HANDLE userToken);

// The user's temporary folder (TEMP, else TMP, of their own environment), without a
// trailing separator; empty when it cannot be read.
std::wstring UserTempFolder(HANDLE userToken);
