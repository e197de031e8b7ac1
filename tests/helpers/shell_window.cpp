// shell_window <event-name>: stands in for the desktop shell of the session: creates a
// window, makes it the shell window (SetShellWindow, as Explorer's desktop does), signals
// "<event-name>.ready" and keeps it until the named event is set or 10 minutes have
// passed. Exits with 1 when the window cannot be made the shell window.
#include <windows.h>

#include <string>

// Exported by user32 (its import library has it) but not declared in the headers.
extern "C" BOOL WINAPI SetShellWindow(HWND window);

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VarnuTestShell";
    if (RegisterClassW(&windowClass) == 0) return 1;
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    if (window == nullptr || !SetShellWindow(window) || GetShellWindow() != window) return 1;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, argv[1]);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (std::wstring(argv[1]) + L".ready").c_str());
    SetEvent(ready);
    // Messages are pumped so that whoever asks the window for its thread gets an answer.
    const DWORD until = GetTickCount() + 600000;
    for (;;) {
        const DWORD now = GetTickCount();
        if (static_cast<LONG>(until - now) <= 0) break;
        const DWORD woken = MsgWaitForMultipleObjects(1, &release, FALSE, until - now, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    DestroyWindow(window);
    return 0;
}
