// The install worker: the one thread that runs every installation step in its order.
#pragma once
#include <windows.h>

DWORD WINAPI InstallWorker(LPVOID parameter);
