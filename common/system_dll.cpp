// Run-time loading of system DLLs.
#include "system_dll.h"

#include "text.h"

void RestrictDllSearch() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
    // By full path: a bare name would return a same-named module already in the
    // process, wherever it was loaded from.
    wchar_t folder[kPathChars] = {};
    const UINT length = GetSystemDirectoryW(folder, kPathChars);
    wchar_t path[kPathChars];
    if (length == 0 || length >= kPathChars || !FormatText(path, L"%s\\%s", folder, name)) return nullptr;
    return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
