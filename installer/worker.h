// The install worker: the one thread that runs every installation step in its order.
#pragma once
#include <windows.h>

// Runs the installation; the thread's exit code is the run's exit code (exit_codes.h).
DWORD WINAPI InstallWorker(LPVOID parameter);

// Set by the worker once the running application has been stopped: the entry then
// starts whichever installation stands at the end, the new one or the previous one put
// back. A run that stopped nothing starts nothing.
extern bool launchApplication;
