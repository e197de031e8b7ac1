// A planted system DLL (built as version.dll and as iphlpapi.dll): when a process loads
// it, it leaves canary-loaded.txt beside itself, and when the program's own code (not a
// system DLL) calls one of its exports, canary-called.txt; each names the program. The
// exports only satisfy importers and report failure.
#include <windows.h>

#include <string>

namespace {

HMODULE self = nullptr;

void LeaveMarker(const wchar_t* markerName) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::wstring marker(path, length);
    marker.resize(marker.find_last_of(L'\\') + 1);
    marker += markerName;
    char program[MAX_PATH] = {};
    const DWORD programLength = GetModuleFileNameA(nullptr, program, MAX_PATH);
    HANDLE file = CreateFileW(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, program, programLength, &written, nullptr);
    WriteFile(file, "\r\n", 2, &written, nullptr);
    CloseHandle(file);
}

// caller: an address in the calling code.
DWORD Refuse(void* caller) {
    HMODULE callerModule = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(caller), &callerModule);
    if (callerModule == GetModuleHandleW(nullptr)) LeaveMarker(L"canary-called.txt");
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        self = instance;
        LeaveMarker(L"canary-loaded.txt");
    }
    return TRUE;
}

// The return address of the export that expands it: an address in the calling code.
#define Caller() __builtin_return_address(0)

extern "C" {
// version.dll
__declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR, LPDWORD) { return Refuse(Caller()); }
__declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR, LPDWORD) { return Refuse(Caller()); }
__declspec(dllexport) BOOL WINAPI GetFileVersionInfoA(LPCSTR, DWORD, DWORD, LPVOID) { return Refuse(Caller()); }
__declspec(dllexport) BOOL WINAPI GetFileVersionInfoW(LPCWSTR, DWORD, DWORD, LPVOID) { return Refuse(Caller()); }
__declspec(dllexport) BOOL WINAPI VerQueryValueA(LPCVOID, LPCSTR, LPVOID*, PUINT) { return Refuse(Caller()); }
__declspec(dllexport) BOOL WINAPI VerQueryValueW(LPCVOID, LPCWSTR, LPVOID*, PUINT) { return Refuse(Caller()); }
// iphlpapi.dll
__declspec(dllexport) ULONG WINAPI GetAdaptersInfo(void*, ULONG*) { return Refuse(Caller()) + ERROR_NOT_SUPPORTED; }
}
