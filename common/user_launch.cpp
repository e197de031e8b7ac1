// Starting the application with the user's token.
#include "user_launch.h"

#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <utility>

#include "files.h"
#include "handles.h"
#include "identity_tokens.h"
#include "log.h"
#include "process.h"
#include "text.h"
#include "user_environment.h"

namespace {

const wchar_t kModule[] = L"..\\common\\user_launch";

bool OwnTokenElevated() {
    HANDLE token = nullptr;
    // Unreadable counts as elevated: the start is refused rather than risked.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
    ScopedHandle owned(token);
    return TokenIsElevated(token);
}

// Keeps a process created suspended when its token is the user's and no more elevated
// than allowed, and it lies where it should (inPlace); ends it before it ran otherwise.
bool KeepIfUsers(const PROCESS_INFORMATION& started, const std::wstring& userSid, bool mayBeElevated, bool inPlace) {
    bool users = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(started.hProcess, TOKEN_QUERY, &token)) {
        ScopedHandle owned(token);
        users = TokenUserSid(token) == userSid && (mayBeElevated || !TokenIsElevated(token));
    }
    if (users && inPlace) return true;
    TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return false;
}

// A job (or none) to create a process in.
struct Job {
    HANDLE handle = nullptr;
    // Not given at the creation (a Windows before 10): the process is put there right
    // after, still suspended.
    bool InPlace(const PROCESS_INFORMATION& started, bool createdInJob) const {
        return handle == nullptr || createdInJob || AssignProcessToJobObject(handle, started.hProcess) != FALSE;
    }
};

bool CreateWithToken(HANDLE userToken, const std::wstring& userSid, bool mayBeElevated, const std::wstring& command,
                     void* environment, Job job, PROCESS_INFORMATION* started) {
    std::wstring line = command;  // CreateProcessAsUserW may write into it
    wchar_t* commandLine = &line[0];
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup.StartupInfo);
    // The user's desktop, not the one this process has (a run as LocalSystem has a
    // service desktop nobody sees).
    wchar_t desktop[] = L"winsta0\\default";
    startup.StartupInfo.lpDesktop = desktop;
    DWORD flags = CREATE_SUSPENDED | (environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
    ProcessAttribute inJob(PROC_THREAD_ATTRIBUTE_JOB_LIST, &job.handle, sizeof(job.handle));
    const bool createdInJob = job.handle != nullptr && inJob.Ok();
    if (createdInJob) {
        startup.StartupInfo.cb = sizeof(startup);
        startup.lpAttributeList = inJob.Get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    if (!CreateProcessAsUserW(userToken, nullptr, commandLine, nullptr, nullptr, FALSE, flags, environment,
                              nullptr, &startup.StartupInfo, started)) {
        return false;
    }
    return KeepIfUsers(*started, userSid, mayBeElevated, job.InPlace(*started, createdInJob));
}

// Creates the process as a child of the shell's process, whose token it then takes.
bool CreateFromShell(const std::wstring& userSid, bool mayBeElevated, const std::wstring& command,
                     void* environment, Job job, PROCESS_INFORMATION* started) {
    const DWORD shellId = ShellProcessId();
    if (shellId == 0) return false;
    ScopedHandle shellProcess(OpenProcess(PROCESS_CREATE_PROCESS | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellId));
    if (!shellProcess.Valid()) return false;
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(shellProcess.Get(), TOKEN_QUERY, &token)) return false;
        ScopedHandle owned(token);
        if (TokenUserSid(token) != userSid || (!mayBeElevated && TokenIsElevated(token))) return false;
    }
    HANDLE parent = shellProcess.Get();
    std::optional<ProcessAttribute> attribute;
    if (job.handle != nullptr) {
        attribute.emplace(PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent, sizeof(parent), PROC_THREAD_ATTRIBUTE_JOB_LIST,
                          &job.handle, sizeof(job.handle));
    }
    const bool createdInJob = attribute && attribute->Ok();
    if (!createdInJob) attribute.emplace(PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent, sizeof(parent));
    if (!attribute->Ok()) return false;
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = attribute->Get();
    std::wstring line = command;  // CreateProcessW may write into it
    wchar_t* commandLine = &line[0];
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED |
                        (environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, flags, environment, nullptr,
                        &startup.StartupInfo, started)) {
        return false;
    }
    return KeepIfUsers(*started, userSid, mayBeElevated, job.InPlace(*started, createdInJob));
}

// The program's process, created suspended with the user's token (LaunchProgram), in
// job when one is given: false when no way works.
bool CreateSuspendedAsUser(const wchar_t* path, const wchar_t* parameters, HANDLE userToken, Job job,
                           PROCESS_INFORMATION* started) {
    const std::wstring userSid = TokenUserSid(userToken);
    // A session that itself runs elevated (UAC off) has no lesser token to give.
    const bool mayBeElevated = TokenIsElevated(userToken);
    wchar_t commandLine[2 * kPathChars];
    const bool haveParameters = parameters != nullptr && parameters[0] != L'\0';
    if (userSid.empty() || !(haveParameters ? FormatText(commandLine, L"\"%s\" %s", path, parameters)
                                            : FormatText(commandLine, L"\"%s\"", path))) {
        return false;
    }
    // Another user gets an environment of their own; the installer's is the user's own
    // when the user is the one who elevated it.
    std::wstring ownSid;
    {
        HANDLE own = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) {
            ScopedHandle owned(own);
            ownSid = TokenUserSid(own);
        }
    }
    const UserEnvironment environment(ownSid != userSid ? userToken : nullptr);
    const std::wstring command(commandLine);
    // As the shell's child first: CreateProcessAsUserW with a token that is not a
    // restricted copy of the caller's own needs SeAssignPrimaryTokenPrivilege, which an
    // administrator does not hold (LocalSystem does, and has no shell in its session).
    return CreateFromShell(userSid, mayBeElevated, command, environment.Get(), job, started) ||
           CreateWithToken(userToken, userSid, mayBeElevated, command, environment.Get(), job, started);
}

struct ShellStart {
    const wchar_t* path;
    const wchar_t* parameters;
    int started;
};

// The shell is started from a single-threaded apartment, as it documents; the caller's
// thread may be in the multithreaded one, so the start runs on a thread of its own.
DWORD WINAPI ShellStartThread(void* argument) {
    ShellStart* start = static_cast<ShellStart*>(argument);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = start->path;
    info.lpParameters = start->parameters;
    info.nShow = SW_SHOW;
    start->started = ShellExecuteExW(&info) ? 1 : 0;
    // The installer never waits for what it starts.
    ScopedHandle process(info.hProcess);
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

int StartThroughShell(const wchar_t* path, const wchar_t* parameters) {
    ShellStart start = {path, parameters, 0};
    ScopedHandle thread(CreateThread(nullptr, 0, ShellStartThread, &start, 0, nullptr));
    if (!thread.Valid()) return 0;
    WaitForSingleObject(thread.Get(), INFINITE);
    return start.started;
}

}  // namespace

int LaunchProgram(const wchar_t* path, const wchar_t* parameters, HANDLE userToken) {
    if (!PathExists(path)) return 0;
    if (userToken == nullptr) {
        if (!OwnTokenElevated()) return StartThroughShell(path, parameters);
        LogFormat(L"[err] 无法以当前用户身份启动%s", path);
        return 0;
    }
    PROCESS_INFORMATION started = {};
    if (CreateSuspendedAsUser(path, parameters, userToken, Job(), &started)) {
        ScopedHandle process(started.hProcess);
        ScopedHandle thread(started.hThread);
        if (ResumeThread(thread.Get()) != static_cast<DWORD>(-1)) return 1;
        TerminateProcess(process.Get(), 1);
    }
    LogFormat(L"[err] 无法以当前用户身份启动%s", path);
    return 0;
}

int PrepareProgram(const wchar_t* path, const wchar_t* parameters, HANDLE userToken, PreparedStart* start) {
    start->Cancel();
    if (userToken == nullptr || !PathExists(path)) return 0;
    // Created in the job, so that no moment passes in which a killed run would leave it
    // behind suspended.
    ScopedHandle job(MakeKillOnCloseJob());
    PROCESS_INFORMATION started = {};
    if (!job.Valid() || !CreateSuspendedAsUser(path, parameters, userToken, Job{job.Get()}, &started)) return 0;
    start->process_.Reset(started.hProcess);
    start->thread_.Reset(started.hThread);
    start->job_ = std::move(job);
    return 1;
}

int PreparedStart::Resume() {
    if (!Ready()) return 0;
    // The job lets it go first: the program outlives this process, and what it starts
    // is no part of the job.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job_.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
        ResumeThread(thread_.Get()) == static_cast<DWORD>(-1)) {
        Cancel();
        return 0;
    }
    process_.Reset();
    thread_.Reset();
    job_.Reset();
    return 1;
}

void PreparedStart::Cancel() {
    if (process_.Valid()) {
        TerminateProcess(process_.Get(), 1);
        // Gone, so that its program's file can be moved and removed again.
        WaitForSingleObject(process_.Get(), kCancelWaitMs);
    }
    process_.Reset();
    thread_.Reset();
    job_.Reset();
}
