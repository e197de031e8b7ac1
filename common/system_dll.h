// DLLs that Windows does not always take from the system folder (version, iphlpapi) are
// never imported statically: an installer runs elevated from a download folder, and a
// planted copy beside it would load before the first line of the entry. They are loaded
// here at run time from the system folder only.
#pragma once
#include <windows.h>

#include "handles.h"

// Restricts the process's DLL search to the system folder; the entry calls it first.
void RestrictDllSearch();

// Loads a DLL from the system folder; the caller owns the result.
HMODULE LoadSystemLibrary(const wchar_t* name);

template <class F>
F GetSystemProc(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

template <class F>
F GetSystemProc(const ScopedModule& module, const char* name) {
    return GetSystemProc<F>(module.Get(), name);
}
