// fake_uninst: stands in for a previous installation's uninstaller (copied as
// uninst.exe and started as "uninst.exe /S"). With VARNU_FAKE_UNINST_HOLD_MS set it
// creates and owns the mutex "Installer" for that many milliseconds and releases it;
// without it, it never creates the mutex and runs for 20 s. Finishing on its own it
// exits with 7, so a test tells it from a termination (exit code 0). With
// VARNU_FAKE_UNINST_MARKER set it first creates that file, holding its command line
// (UTF-8), so a test sees it was started and how.
// With VARNU_FAKE_UNINST_DELAY_MS set it first sleeps that long, as a program does whose
// start an antivirus holds up.
#include <windows.h>

#include <cwchar>

int wmain() {
    wchar_t marker[1024] = {};
    const DWORD m = GetEnvironmentVariableW(L"VARNU_FAKE_UNINST_MARKER", marker, 1024);
    if (m > 0 && m < 1024) {
        HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char line[2048] = {};
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof(line), nullptr, nullptr);
            DWORD written = 0;
            if (bytes > 1) WriteFile(file, line, static_cast<DWORD>(bytes - 1), &written, nullptr);
            CloseHandle(file);
        }
    }
    wchar_t delay[32] = {};
    const DWORD d = GetEnvironmentVariableW(L"VARNU_FAKE_UNINST_DELAY_MS", delay, 32);
    if (d > 0 && d < 32) Sleep(static_cast<DWORD>(wcstoul(delay, nullptr, 10)));
    wchar_t hold[32] = {};
    const DWORD n = GetEnvironmentVariableW(L"VARNU_FAKE_UNINST_HOLD_MS", hold, 32);
    if (n == 0 || n >= 32) {
        Sleep(20000);
        return 7;
    }
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Installer");
    if (mutex == nullptr) return 3;
    Sleep(static_cast<DWORD>(wcstoul(hold, nullptr, 10)));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 7;
}
