// uninst.exe: removes the Varnu installation it lies in. "/S" runs it without any
// window; otherwise the user is asked once. While it works it holds the mutex
// "Installer", on which an installer that started it waits before replacing files.
#include <windows.h>
#include <objbase.h>

#include "app/uninst/input_checks.h"
#include "app/uninst/uninstall.h"
#include "common/log.h"
#include "common/system_dll.h"

namespace {

const wchar_t kModule[] = L".\\main";

bool AskToRemove() {
    return MessageBoxW(nullptr, L"确定要从您的电脑中卸载Varnu及其所有组件吗？", L"Varnu卸载",
                       MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // It runs elevated from a folder the user can write: no DLL is taken from there.
    RestrictDllSearch();
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Installer");
    if (mutex == nullptr) {
        LOG_API_ERROR(L"CreateMutexW");
    } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another uninstaller, or an installer that has taken over the mutex, is at
        // work; this one goes on only once it owns the mutex.
        WaitForSingleObject(mutex, INFINITE);
    }

    UninstallFolders folders;
    if (GetUninstallFolders(&folders) && (HasSilentSwitch(GetCommandLineW()) || AskToRemove())) {
        // The own folder is removed at the end when empty; as the current directory it
        // would be held open.
        SetCurrentDirectoryW(folders.tempDir.empty() ? L"\\" : folders.tempDir.c_str());
        CoInitialize(nullptr);
        RunUninstall(folders);
        CoUninitialize();
    }

    if (mutex != nullptr) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return 0;
}
