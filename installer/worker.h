// The install worker: the one thread that runs every installation step in its order.
#pragma once
#include <windows.h>

// Runs the installation; the thread's exit code is the run's exit code (exit_codes.h).
DWORD WINAPI InstallWorker(LPVOID parameter);
