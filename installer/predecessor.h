// Shutdown of a previous installation: its uninstaller runs silently and is waited for
// through the mutex "Installer"; then the running application is terminated.
#pragma once
#include <windows.h>

// The "Installer" mutex when ShutdownPredecessor opened it, else null; the worker
// releases it near its end.
extern HANDLE installerMutex;

void ShutdownPredecessor();
