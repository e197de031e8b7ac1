// Debug privilege, shell launch and process lookup by executable path.
#include "process.h"

#include <psapi.h>
#include <shellapi.h>

#include <cwchar>

#include "files.h"
#include "handles.h"
#include "text.h"

int EnableDebugPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return 0;
    ScopedHandle owned(token);
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid);
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    return GetLastError() == ERROR_SUCCESS ? 1 : 0;
}

int LaunchProgram(const wchar_t* path, const wchar_t* parameters) {
    if (!PathExists(path)) return 0;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    info.lpFile = path;
    info.lpParameters = parameters;
    info.nShow = SW_SHOW;
    const BOOL started = ShellExecuteExW(&info);
    // The installer never waits for what it starts.
    ScopedHandle process(info.hProcess);
    return started ? 1 : 0;
}

DWORD FindProcessByPath(const wchar_t* text) {
    DWORD ids[1024];
    DWORD bytes = 0;
    if (!EnumProcesses(ids, sizeof(ids), &bytes)) return 0;
    const DWORD self = GetCurrentProcessId();
    const DWORD count = bytes / sizeof(DWORD);
    for (DWORD i = 0; i < count; ++i) {
        // The installer's own executable may match ("Varnu.exe" in "VarnuSetup.exe"'s
        // folder, say); it must never terminate itself.
        if (ids[i] == self) continue;
        ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
        if (!process.Valid()) continue;
        HMODULE modules[1024];
        DWORD needed = 0;
        if (!EnumProcessModules(process.Get(), modules, sizeof(modules), &needed) || needed == 0) continue;
        wchar_t path[kPathChars] = {};
        if (GetModuleFileNameExW(process.Get(), modules[0], path, kPathChars) == 0) continue;
        if (wcsstr(path, text) != nullptr) return ids[i];
    }
    return 0;
}

void TerminateProcessByPath(const wchar_t* text) {
    const DWORD id = FindProcessByPath(text);
    if (id == 0) return;
    ScopedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, id));
    if (process.Valid()) TerminateProcess(process.Get(), 0);
}
