// The install worker: the one thread that runs every installation step in its order.
#pragma once
#include <windows.h>

// Runs the installation; the thread's exit code is the run's exit code (exit_codes.h).
// startable is an event (or null) set once the new installation is complete enough to
// start: its files, registry values and identity are in place and nothing rolls it back
// any more. Removing what was set aside and the staging folder go on after it.
DWORD WINAPI InstallWorker(LPVOID startable);
