// uninst.exe: removes the Varnu installation in the folder "_?=<folder>" names, which
// comes last on the line (the verified copy in the administrators-only folder is started
// so), else the one it lies in; there it first hands over to that verified copy when
// there is one (handover.h). "/S" runs it without any window; otherwise the user is asked
// once. While it works it holds the mutex "Installer", which keeps two removals apart (an
// installer follows the uninstaller it starts by its process, never by this mutex). Its
// file work is done as the user (identity_tokens.h).
// "-log <path>" names its log file (else Varnu-uninstall.log in the temporary folder).
// The exit code says how the removal ended (installer/exit_codes.h).
#include <windows.h>
#include <objbase.h>

#include <string>

#include "app/uninst/handover.h"
#include "app/uninst/input_checks.h"
#include "app/uninst/uninstall.h"
#include "common/admin_folder.h"
#include "common/identity_tokens.h"
#include "common/log.h"
#include "common/log_file.h"
#include "common/product.h"
#include "common/system_dll.h"
#include "common/uninstaller_copy.h"
#include "common/user_folders.h"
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
    std::wstring givenInstallDir;
    const bool haveInstallDir = FindInstallDirSwitch(commandLine, &givenInstallDir);

    // Whose installation this is: its files, links and log are removed and written
    // with that user's token.
    UserIdentity user;
    const bool resolved = ResolveUserIdentity(&user) != 0;
    processUserToken = user.token.Get();

    // Started from the installation folder: the verified copy does the removal, before
    // this one takes the mutex the copy waits for.
    if (resolved && !haveInstallDir) {
        UninstallFolders own;
        bool haveOwn = false;
        {
            ScopedImpersonation asUser(processUserToken);
            haveOwn = asUser.Ok() && GetUninstallFolders(&own);
        }
        DWORD handedOver = 0;
        if (haveOwn && HandOverToVerifiedCopy(own, commandLine, &handedOver)) {
            return static_cast<int>(handedOver);
        }
    }

    // Another user's values are removed from their own hive, opened as them; without it
    // nothing is removed.
    bool noHive = false;
    if (resolved && UserIsAnotherUser()) {
        const HKEY hive = OpenUserHive();
        noHive = hive == nullptr;
        if (hive != nullptr) currentUserRoot = hive;  // kept until the process ends
    }

    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Installer");
    bool waitedOut = false;
    if (mutex == nullptr) {
        // Made first with rights that shut this one out: another run as far as this one
        // can tell, and no removal goes on unguarded.
        waitedOut = true;
    } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another uninstaller, or an installer that has taken over the mutex, is at
        // work; this one goes on only once it owns the mutex.
        const DWORD waited = WaitForSingleObject(mutex, kOtherRunWaitMs);
        waitedOut = waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED;
    }

    ScopedImpersonation asUser(resolved ? processUserToken : nullptr);

    // A run that gave up leaves the default log pair of the run at work as it is.
    std::wstring logPath;
    const bool haveLog = FindLogSwitch(commandLine, &logPath);
    if (asUser.Ok()) StartRunLog(haveLog ? logPath.c_str() : nullptr, L"Varnu-uninstall", !waitedOut);
    if (waitedOut) {
        LogText(L"[err] 另一个安装或卸载程序正在运行,未做任何改动");
        if (mutex != nullptr) CloseHandle(mutex);
        return kExitAnotherInstaller;
    }
    if (!resolved || !asUser.Ok() || noHive) {
        LogText(!resolved ? IdentityRefusalLine(user.decision.refusal)
                : noHive  ? IdentityRefusalLine(IdentityRefusal::kNoUserToken)
                          : L"[err] 无法以当前用户身份卸载,未做任何改动");
        if (mutex != nullptr) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
        return kExitFailed;
    }

    int result = kExitFailed;
    UninstallFolders folders;
    if (GetUninstallFolders(&folders, haveInstallDir ? &givenInstallDir : nullptr)) {
        if (HasSwitch(commandLine, L"/S") || AskToRemove()) {
            // The own folder is removed at the end when empty; as the current directory
            // it would be held open.
            SetCurrentDirectoryW(folders.tempDir.empty() ? L"\\" : folders.tempDir.c_str());
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            result = RunUninstall(folders);
            CoUninitialize();
            // Removed for good: its verified copy has served. An update's installer writes
            // the next one into the same folder.
            if (result == kExitRemoved && !HasSwitch(commandLine, kUpdateSwitch)) {
                ScopedAdministrator administrator;
                RetireAdministratorsFolder(InstallationUserSid());
            }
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
