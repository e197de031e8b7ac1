// uninst.exe: removes the Varnu installation it lies in. "/S" runs it without any
// window; otherwise the user is asked once. While it works it holds the mutex
// "Installer", on which an installer that started it waits before replacing files.
// "-log <path>" names its log file (else Varnu-uninstall.log in the temporary folder).
// The exit code says how the removal ended (installer/exit_codes.h).
#include <windows.h>
#include <objbase.h>

#include <string>

#include "app/uninst/input_checks.h"
#include "app/uninst/uninstall.h"
#include "common/log.h"
#include "common/log_file.h"
#include "common/system_dll.h"
#include "installer/exit_codes.h"

namespace {

const wchar_t kModule[] = L".\\main";

// How long another uninstaller, or an installer that has taken over from one, may hold
// "Installer" before this run gives up with 1618 for the deployment tool to retry.
constexpr DWORD kOtherRunWaitMs = 10000;

bool AskToRemove() {
    return MessageBoxW(nullptr, L"确定要从您的电脑中卸载Varnu及其所有组件吗？", L"Varnu卸载",
                       MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // It runs elevated from a folder the user can write: no DLL is taken from there.
    RestrictDllSearch();
    HoldLogLines();
    const wchar_t* commandLine = GetCommandLineW();
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Installer");
    bool waitedOut = false;
    if (mutex == nullptr) {
        LOG_API_ERROR(L"CreateMutexW");
    } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another uninstaller, or an installer that has taken over the mutex, is at
        // work; this one goes on only once it owns the mutex.
        const DWORD waited = WaitForSingleObject(mutex, kOtherRunWaitMs);
        waitedOut = waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED;
    }

    // A run that gave up leaves the default log pair of the run at work as it is.
    std::wstring logPath;
    const bool haveLog = FindLogSwitch(commandLine, &logPath);
    StartRunLog(haveLog ? logPath.c_str() : nullptr, L"Varnu-uninstall", !waitedOut);
    if (waitedOut) {
        LogText(L"[err] 另一个安装或卸载程序正在运行,未做任何改动");
        CloseHandle(mutex);
        return kExitAnotherInstaller;
    }

    int result = kExitFailed;
    UninstallFolders folders;
    if (GetUninstallFolders(&folders)) {
        if (HasSilentSwitch(commandLine) || AskToRemove()) {
            // The own folder is removed at the end when empty; as the current directory
            // it would be held open.
            SetCurrentDirectoryW(folders.tempDir.empty() ? L"\\" : folders.tempDir.c_str());
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            result = RunUninstall(folders);
            CoUninitialize();
        } else {
            result = kExitUserCancelled;
        }
    }

    if (mutex != nullptr) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return result;
}
