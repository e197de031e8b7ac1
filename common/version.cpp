// File version records, read through version.dll loaded from the system folder.
#include "version.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "handles.h"
#include "system_dll.h"

namespace {
using GetSizeFunction = DWORD(WINAPI*)(LPCSTR, LPDWORD);
using GetInfoFunction = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
using QueryValueFunction = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);
}  // namespace

int GetFileVersionText(const char* path, char* buffer) {
    if (path == nullptr || buffer == nullptr) return 0;
    ScopedModule module(LoadSystemLibrary(L"version.dll"));
    const auto getSize = GetSystemProc<GetSizeFunction>(module, "GetFileVersionInfoSizeA");
    const auto getInfo = GetSystemProc<GetInfoFunction>(module, "GetFileVersionInfoA");
    const auto queryValue = GetSystemProc<QueryValueFunction>(module, "VerQueryValueA");
    if (getSize == nullptr || getInfo == nullptr || queryValue == nullptr) return 0;

    DWORD handle = 0;
    const DWORD size = getSize(path, &handle);
    if (size == 0) return 0;
    std::vector<char> block(static_cast<size_t>(size) + 1, '\0');
    if (!getInfo(path, 0, size, block.data())) return 0;
    void* value = nullptr;
    UINT valueSize = 0;
    if (!queryValue(block.data(), "\\", &value, &valueSize) || value == nullptr ||
        valueSize < sizeof(VS_FIXEDFILEINFO)) {
        return 0;
    }
    const VS_FIXEDFILEINFO* info = static_cast<const VS_FIXEDFILEINFO*>(value);

    // Each half is an unsigned 16-bit number: 65535 stays 65535.
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", static_cast<unsigned>(HIWORD(info->dwFileVersionMS)),
                  static_cast<unsigned>(LOWORD(info->dwFileVersionMS)),
                  static_cast<unsigned>(HIWORD(info->dwFileVersionLS)),
                  static_cast<unsigned>(LOWORD(info->dwFileVersionLS)));
    std::strcpy(buffer, text);  // at most 23 characters; the caller's buffer holds 260
    return 1;
}
