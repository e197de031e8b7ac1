// shell_window [-stay] <event-name>: stands in for the desktop's shell, which Wine does
// not have: creates a window, makes it the shell window (SetShellWindow, as Explorer's
// desktop does), signals "<event-name>.ready" and keeps it until the named event is set,
// or 10 minutes have passed unless -stay is given. Like Explorer it runs with the user's
// limited token: started elevated, it starts itself again with the limited linked token
// and returns once that copy is ready. Exits with 1 when no shell window can be made
// (Wine without a display); with 0 at once when the desktop already has a shell.
#include <windows.h>

#include <string>

// Exported by user32 (its import library has it) but not declared in the headers.
extern "C" BOOL WINAPI SetShellWindow(HWND window);

namespace {

bool IsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    const bool elevated =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) && elevation.TokenIsElevated;
    CloseHandle(token);
    return elevated;
}

// This program again with the limited linked token and the same command line; 0 once
// that copy has its shell window, 1 when it could not start or make one.
int StartLimitedCopy(const std::wstring& eventName) {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return 1;
    TOKEN_LINKED_TOKEN link = {};
    DWORD size = 0;
    const BOOL linked = GetTokenInformation(own, TokenLinkedToken, &link, sizeof(link), &size);
    CloseHandle(own);
    if (!linked) return 1;
    HANDLE limited = nullptr;
    const BOOL duplicated =
        DuplicateTokenEx(link.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &limited);
    CloseHandle(link.LinkedToken);
    if (!duplicated) return 1;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (eventName + L".ready").c_str());
    std::wstring line = GetCommandLineW();
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    int result = 1;
    if (CreateProcessAsUserW(limited, nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &info)) {
        HANDLE waits[] = {ready, info.hProcess};
        if (WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0) result = 0;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    CloseHandle(ready);
    CloseHandle(limited);
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool stay = argc == 3 && std::wstring(argv[1]) == L"-stay";
    if (argc != 2 && !stay) return 2;
    const std::wstring eventName = argv[argc - 1];
    if (GetShellWindow() != nullptr) return 0;
    if (IsElevated()) return StartLimitedCopy(eventName);

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VarnuTestShell";
    if (RegisterClassW(&windowClass) == 0) return 1;
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    if (window == nullptr || !SetShellWindow(window) || GetShellWindow() != window) return 1;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (eventName + L".ready").c_str());
    SetEvent(ready);
    // Messages are pumped so that whoever asks the window for its thread gets an answer.
    const DWORD until = GetTickCount() + 600000;
    for (;;) {
        DWORD wait = INFINITE;
        if (!stay) {
            const DWORD now = GetTickCount();
            if (static_cast<LONG>(until - now) <= 0) break;
            wait = until - now;
        }
        const DWORD woken = MsgWaitForMultipleObjects(1, &release, FALSE, wait, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    DestroyWindow(window);
    return 0;
}
