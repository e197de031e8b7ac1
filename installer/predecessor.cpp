// Predecessor shutdown.
#include "predecessor.h"

#include "common/context.h"
#include "common/handles.h"
#include "common/process.h"
#include "common/text.h"

HANDLE installerMutex = nullptr;

namespace {
constexpr int kOpenRetries = 50;
constexpr DWORD kRetryPauseMs = 100;
constexpr DWORD kUninstallerWaitMs = 30000;
}  // namespace

void ShutdownPredecessor() {
    wchar_t uninstaller[kPathChars];
    if (!FormatText(uninstaller, L"%s\\%s", installContext.installDir, L"uninst.exe")) return;
    {
        WIN32_FIND_DATAW data;
        ScopedFind find(FindFirstFileW(uninstaller, &data));
        if (!find.Valid()) return;
    }

    // The uninstaller is followed through its mutex only; its handles are not waited on.
    wchar_t commandLine[] = L"uninst.exe /S";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started = {};
    if (CreateProcessW(uninstaller, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }

    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Installer");
    for (int retry = 0; mutex == nullptr && retry < kOpenRetries; ++retry) {
        WaitForSingleObject(GetCurrentProcess(), kRetryPauseMs);
        mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Installer");
    }
    if (mutex == nullptr) {
        TerminateProcessByPath(L"uninst.exe");
    } else {
        installerMutex = mutex;
        if (WaitForSingleObject(mutex, kUninstallerWaitMs) == WAIT_TIMEOUT) {
            TerminateProcessByPath(L"uninst.exe");
        }
    }
    TerminateProcessByPath(L"Varnu.exe");
}
