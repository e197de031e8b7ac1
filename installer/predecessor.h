// Shutdown of a previous installation: its uninstaller runs silently, when it is the one
// this product installed, and is waited for through the mutex "Installer"; otherwise
// the installer removes the recorded files itself. Then the running application is
// terminated.
#pragma once
#include <windows.h>

// The "Installer" mutex when ShutdownPredecessor opened it, else null; the worker
// releases it near its end.
extern HANDLE installerMutex;

void ShutdownPredecessor();

// Removes the files that installDir\uninstall.xml names, by the uninstaller's rules
// (names contained in the installation and user-data folders, links never followed);
// 1 when the record could be read.
int RemoveRecordedFilesOf(const wchar_t* installDir, const wchar_t* userDataDir);
