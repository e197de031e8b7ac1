// The installer's entry: single-instance guard, command line and installation folder,
// context, payload, one install worker, and the launch of the installed application as
// soon as the worker has completed it (at the run's end when it has not).
// The exit code says how the run ended (exit_codes.h).
#include <windows.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/trace_places.h"
#include "common/log.h"
#include "common/log_file.h"
#include "common/process.h"
#include "common/product.h"
#include "common/run_folder.h"
#include "common/system_dll.h"
#include "common/text.h"
#include "common/user_folders.h"
#include "common/user_launch.h"
#include "installer/command_line.h"
#include "installer/exit_codes.h"
#include "installer/install_dir.h"
#include "installer/payload.h"
#include "installer/step_beside.h"
#include "installer/worker.h"

namespace {
const wchar_t kModule[] = L".\\Install";

// The machine's part of the folder judgement (MachineDirSystem), looked up on a thread of
// its own from the entry's start, while the user is resolved: it is the same for every
// user and needs no token. Without the thread it is looked up when first asked for.
class MachineFolders {
public:
    MachineFolders() : thread_(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {}
    ~MachineFolders() {
        if (thread_.Valid()) WaitForSingleObject(thread_.Get(), INFINITE);
    }
    MachineFolders(const MachineFolders&) = delete;
    MachineFolders& operator=(const MachineFolders&) = delete;

    const DirSystem& Get() {
        if (thread_.Valid()) {
            WaitForSingleObject(thread_.Get(), INFINITE);
            thread_.Reset();
        } else if (!looked_) {
            system_ = MachineDirSystem();
        }
        looked_ = true;
        return system_;
    }

private:
    static DWORD WINAPI Run(LPVOID self) {
        static_cast<MachineFolders*>(self)->system_ = MachineDirSystem();
        return 0;
    }

    DirSystem system_;
    bool looked_ = false;
    ScopedHandle thread_;
};

// JudgeInstallDir on a path of the user's, with the user's token on this thread: the
// folder, its links and aliases are the user's to name. 0 when the token cannot be taken.
// The system is completed with the user's profile on the first call and kept in system
// for the next ones.
int CheckInstallDirAsUser(const std::wstring& dir, MachineFolders& machine, std::optional<DirSystem>& system,
                          std::wstring* usable) {
    ScopedImpersonation asUser(processUserToken);
    TraceIdentity(trace::kCheckFolder);
    if (!asUser.Ok()) return 0;
    if (!system) {
        system = machine.Get();
        AddOwnProfile(&*system, processUserToken);
    }
    return JudgeInstallDir(dir, *system, usable);
}
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    RestrictDllSearch();
    HoldLogLines();
    MachineFolders machineFolders;

    // A guard that cannot be had (another process made it first with rights that shut
    // this one out) is another installer's as much as one that exists already.
    instanceMutex = CreateMutexW(nullptr, TRUE, L"InstallWnd");
    const bool another = instanceMutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS;
    // Whose installation this is, and that user's unelevated token: decided before
    // anything is written, and a run without it does nothing (identity_tokens.h).
    UserIdentity user;
    const bool resolved = ResolveUserIdentity(&user) != 0;
    processUserToken = user.token.Get();
    // The run that holds the mutex writes the default log: a refused run adds its line
    // there without rotating the files under it. The file is the user's, opened as the
    // user or not at all: a run without the user's token says why on the debugger
    // channel only.
    std::wstring logPath;
    const bool haveLog = FindLogArgument(commandLine, logPath);
    if (resolved) {
        ScopedImpersonation asUser(processUserToken);
        if (asUser.Ok()) StartRunLog(haveLog ? logPath.c_str() : nullptr, L"Varnu-setup", !another);
    }
    if (another) {
        LogText(L"[err] 另一个安装程序正在运行,未做任何改动");
        return kExitAnotherInstaller;
    }
    if (!resolved) {
        LogText(IdentityRefusalLine(user.decision.refusal));
        return kExitFailed;
    }

    updateFlag = ReadUpdateFlag(commandLine);
    const bool updating = lstrcmpiW(updateFlag.c_str(), L"-update") == 0;
    // A folder named on the command line is checked before anything is written: the
    // elevated run creates, replaces and removes files there.
    // The folder is the user's input and is looked at as the user.
    std::wstring dir;
    std::optional<DirSystem> dirSystem;
    const bool haveDir = updating && FindDirArgument(commandLine, dir);
    if (haveDir && !CheckInstallDirAsUser(dir, machineFolders, dirSystem, &dir)) {
        LogFormat(L"[err] 安装目录无效%s,未做任何改动", dir);
        return kExitBadCommandLine;
    }

    // A multithreaded apartment needs no hidden window, so the run never asks for a
    // desktop (which alone costs a visible share of a small install).
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    InitContextPaths();
    if (UserIsAnotherUser()) {
        // Elevated with another administrator's credentials: the installation is the
        // session user's, in their folders and their hive, not in this process's.
        const std::wstring appData = UserAppDataFolder(processUserToken);
        const std::wstring temp = UserTempFolder(processUserToken);
        const HKEY hive = OpenUserHive();
        if (appData.empty() || temp.empty() || hive == nullptr) {
            LogText(IdentityRefusalLine(IdentityRefusal::kNoUserToken));
            CoUninitialize();
            return kExitFailed;
        }
        currentUserRoot = hive;  // kept until the process ends
        installContext.userDataDir = appData + L"\\Varnu";
        installContext.installDir = installContext.userDataDir;
        installContext.tempDir = temp;
    }
    if (haveDir) installContext.installDir = dir;
    // The folders derived from APPDATA are held to the same rules; without APPDATA they
    // would be a folder in the current drive's root. They are judged beside the making of
    // the staging folder, which writes in the user's temporary folder only: nothing reaches
    // them before the verdict, and a refused run says so alone and leaves no staging behind.
    std::wstring* refused = nullptr;
    StepBeside judging([&] {
        for (std::wstring* folder : {&installContext.installDir, &installContext.userDataDir}) {
            // The same folder twice (the default) is judged once.
            if (folder != &installContext.installDir && *folder == installContext.installDir) continue;
            if (!CheckInstallDirAsUser(*folder, machineFolders, dirSystem, folder)) {
                refused = folder;
                return;
            }
        }
    });
    std::vector<std::wstring> payloadLines;
    bool written = false;
    {
        // The temporary folder is the user's.
        ScopedImpersonation asUser(processUserToken);
        HoldThreadLines(&payloadLines);
        if (asUser.Ok() && !PathExists(installContext.tempDir.c_str())) {
            CreateDirectoryW(installContext.tempDir.c_str(), nullptr);
        }
        written = asUser.Ok() && ExtractPayload();
        HoldThreadLines(nullptr);
        if (!judging.Finish() && refused == nullptr) refused = &installContext.installDir;
        if (refused != nullptr) {
            // The staging folder goes unannounced: a refused run writes its one line.
            HoldThreadLines(&payloadLines);
            if (written) CleanTempArea();
            HoldThreadLines(nullptr);
            LogFormat(L"[err] 安装目录无效%s,未做任何改动", *refused);
            CoUninitialize();
            return kExitFailed;
        }
        for (const std::wstring& line : payloadLines) LogText(line.c_str());
        if (!written) {
            if (asUser.Ok()) CleanTempArea();
            CoUninitialize();
            return kExitFailed;
        }
    }

    // Whatever happened, the installation that stands now is started: the new one, or
    // the previous one kept or put back. Not when it already runs, nor when there is none.
    // The file and the process list are looked at as the user, whose application it is.
    wchar_t launchPath[kPathChars];
    const bool havePath = FormatText(launchPath, L"%s\\%s", installContext.installDir, L"Varnu.exe");
    const wchar_t* launchParameters = updating ? updateFlag.c_str() : L"";
    const auto startable = [&] {
        if (!havePath) return false;
        ScopedImpersonation asUser(processUserToken);
        TraceIdentity(trace::kLaunchCheck);
        return asUser.Ok() && GetFileAttributesW(launchPath) != INVALID_FILE_ATTRIBUTES &&
               FindProcessByPath(launchPath) == 0;
    };
    const auto startInstalled = [&] {
        if (startable()) LaunchProgram(launchPath, launchParameters, user.token.Get());
    };

    DWORD result = kExitFailed;
    bool started = false;
    std::vector<std::wstring> startLines;  // logged after the worker's lines, as ever
    InitializeCriticalSection(&installLock);
    {
        // The new installation's application is created, suspended, as soon as its files
        // are in place, and runs as soon as the worker says the installation is complete,
        // while the worker finishes; a run that goes back ends it unrun, and a run that
        // ends otherwise starts what stands at its end.
        ScopedHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ScopedHandle complete(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ScopedHandle withdraw(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ScopedHandle withdrawn(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        StartHandover handover;
        if (ready.Valid() && complete.Valid() && withdraw.Valid() && withdrawn.Valid()) {
            handover = {ready.Get(), complete.Get(), withdraw.Get(), withdrawn.Get()};
        }
        PreparedStart prepared;
        ScopedHandle worker(CreateThread(nullptr, 0, InstallWorker, &handover, 0, nullptr));
        if (worker.Valid()) {
            HoldThreadLines(&startLines);
            // The worker comes last: a start it asked for before it ended is still made.
            const HANDLE events[] = {ready.Get(), complete.Get(), withdraw.Get(), worker.Get()};
            while (handover.ready != nullptr) {
                const DWORD signalled = WaitForMultipleObjects(4, events, FALSE, INFINITE);
                if (signalled == WAIT_OBJECT_0) {
                    ResetEvent(ready.Get());
                    if (startable()) PrepareProgram(launchPath, launchParameters, user.token.Get(), &prepared);
                } else if (signalled == WAIT_OBJECT_0 + 1) {
                    if (!prepared.Resume()) startInstalled();
                    started = true;
                    break;
                } else if (signalled == WAIT_OBJECT_0 + 2) {
                    ResetEvent(withdraw.Get());
                    prepared.Cancel();
                    SetEvent(withdrawn.Get());
                } else {
                    break;
                }
            }
            HoldThreadLines(nullptr);
            WaitForSingleObject(worker.Get(), INFINITE);
            GetExitCodeThread(worker.Get(), &result);
        } else {
            LOG_API_ERROR(L"CreateThread");
            CleanTempArea();
        }
    }
    for (const std::wstring& line : startLines) LogText(line.c_str());
    if (!started) startInstalled();

    DeleteCriticalSection(&installLock);
    CoUninitialize();
    return static_cast<int>(result);
}
