// The install worker: the one thread that runs every installation step in its order.
#pragma once
#include <windows.h>

// How the worker tells the entry when the new installation's application may be made
// ready and when it may run. Each is a manual-reset event, or null.
struct StartHandover {
    // Set once every file and the record are in place: the application may be created,
    // suspended (PrepareProgram), while the last steps run.
    HANDLE ready = nullptr;
    // Set once the new installation is complete enough to start: its files, registry
    // values and identity are in place and nothing rolls it back any more. Removing what
    // was set aside and the staging folder go on after it.
    HANDLE startable = nullptr;
    // Set when the run goes back after ready; the worker then waits for withdrawn, which
    // the entry sets once nothing it made ready is left.
    HANDLE withdraw = nullptr;
    HANDLE withdrawn = nullptr;
};

// Runs the installation; the thread's exit code is the run's exit code (exit_codes.h).
// handover is a StartHandover, or null.
DWORD WINAPI InstallWorker(LPVOID handover);
