// The entry of the application in the system's list of installed programs.
#pragma once
#include <windows.h>

#include <string>

int RegisterUninstallEntry();

// Keeps the InstallDate of the entry as it is now, before an update's old uninstaller
// deletes the key, so the entry keeps the date of the first installation.
void RememberInstallDate();

// The InstallDate to write: remembered when it is a date as the entry keeps it
// (yyyymmdd), else today's.
std::wstring ChooseInstallDate(const std::wstring& remembered, const SYSTEMTIME& today);

// KiB (rounded up) of the files the record at recordPath names, resolved as the
// uninstaller resolves them, each counted once, and of the record itself; links and
// folders count nothing. 0 when the record cannot be read.
DWORD InstalledSizeKiB(const wchar_t* recordPath, const wchar_t* installDir, const wchar_t* userDataDir);
