// Control program for the planting test: it imports version.dll and iphlpapi.dll
// statically, as a program must not, so a planted copy beside it is loaded before its
// first line runs, and its calls go to that copy.
#include <windows.h>
#include <iphlpapi.h>
#include <winver.h>

int wmain() {
    DWORD handle = 0;
    ULONG size = 0;
    const DWORD versionSize = GetFileVersionInfoSizeW(L"kernel32.dll", &handle);
    const ULONG adapters = GetAdaptersInfo(nullptr, &size);
    return versionSize != 0 && adapters == ERROR_BUFFER_OVERFLOW ? 0 : 1;
}
