// Predecessor shutdown.
#include "predecessor.h"

#include <string>
#include <vector>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/log.h"
#include "common/process.h"
#include "common/product.h"
#include "common/record_reader.h"
#include "common/recorded_files.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/trusted_record.h"

namespace {

const wchar_t kModule[] = L".\\predecessor";
constexpr DWORD kTerminatedWaitMs = 5000;  // a terminated process lets go of its files shortly after

// The installation's own files, by name; 0 when installDir is too long for them.
bool OwnPath(const wchar_t* name, wchar_t (&path)[kPathChars]) {
    return FormatText(path, L"%s\\%s", installContext.installDir, name) != 0;
}

// What the check of the installed uninstaller found.
enum class UninstallerCheck { kTrusted, kNoDigest, kMismatch, kOpenFailed, kHashFailed };

// Opens path, held against writing, renaming and deletion, and tells whether its
// SHA-256 is the one recorded under HKLM for the installed uninst.exe. The folder is the
// user's: any other file there may be anything, and this process runs elevated. Logs
// nothing, so that the check can run beside the unpacking; *error is the failed call's.
UninstallerCheck CheckUninstaller(const wchar_t* path, ScopedHandle* file, DWORD* error) {
    std::wstring recorded;
    if (!ReadTrustedDigest(kUninstallerDigestValue, &recorded)) return UninstallerCheck::kNoDigest;
    // A link would lock its target, not the name that is started.
    if (IsReparsePoint(path)) return UninstallerCheck::kMismatch;
    file->Reset(OpenFileLocked(path));
    if (!file->Valid()) {
        *error = GetLastError();
        return UninstallerCheck::kOpenFailed;
    }
    unsigned char digest[32];
    if (!Sha256File(file->Get(), digest)) {
        *error = GetLastError();
        return UninstallerCheck::kHashFailed;
    }
    return DigestHex(digest) == recorded ? UninstallerCheck::kTrusted : UninstallerCheck::kMismatch;
}

// The lines for a check that did not find the uninstaller trusted.
void LogUninstallerCheck(UninstallerCheck check, const wchar_t* path, DWORD error) {
    switch (check) {
    case UninstallerCheck::kTrusted:
        break;
    case UninstallerCheck::kNoDigest:
        // An installation made before digests were kept: nothing is wrong, the old
        // files are removed by this run instead.
        LogFormat(L"[Info] 卸载程序没有校验记录,由安装程序删除原有文件%s", path);
        break;
    case UninstallerCheck::kMismatch:
        LogFormat(L"[err] 卸载程序校验不符%s", path);
        break;
    case UninstallerCheck::kOpenFailed:
        LogFileError(error, path, __LINE__, kModule);
        break;
    case UninstallerCheck::kHashFailed:
        LogApiError(error, L"CryptHashData", __LINE__, kModule);
        break;
    }
}

// A job that ends the uninstaller with this process: should this run be killed before
// it resumes the uninstaller, or while it waits for it, the uninstaller neither waits
// suspended for ever nor works beside the next run. Null where none can be had.
HANDLE MakeKillOnCloseJob() {
    ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job.Valid() ||
        !SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        return nullptr;
    }
    return job.Release();
}

// Creates the trusted uninstaller's process, suspended, while file still holds it, so
// the program started is the one hashed; it runs nothing of its own until resumed. It is
// created in *job (made here): before Windows 10, which cannot name a job for a new
// process, it is put there right after, still suspended, and runs without one where that
// fails (a job this process is in that nests none).
bool CreateUninstaller(const wchar_t* path, const ScopedHandle& file, ScopedHandle* job, PROCESS_INFORMATION* started,
                       DWORD* error) {
    if (!file.Valid()) return false;
    wchar_t commandLine[] = L"uninst.exe /S";
    ScopedAdministrator administrator;
    job->Reset(MakeKillOnCloseJob());
    HANDLE jobHandle = job->Get();
    ProcessAttribute inJob(PROC_THREAD_ATTRIBUTE_JOB_LIST, &jobHandle, sizeof(jobHandle));
    const bool createdInJob = job->Valid() && inJob.Ok();
    DWORD flags = CREATE_SUSPENDED;
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_SHOWNORMAL;
    if (createdInJob) {
        startup.lpAttributeList = inJob.Get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    TraceIdentity(L"start uninstaller");
    if (!CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup.StartupInfo,
                        started)) {
        *error = GetLastError();
        job->Reset();
        return false;
    }
    if (!createdInJob && job->Valid() && !AssignProcessToJobObject(job->Get(), started->hProcess)) job->Reset();
    return true;
}

// An uninstaller made ready (while the archive unpacks, PrepareUninstaller, or when it
// is due): the check's outcome and, for a trusted one, its suspended process and its job.
struct PreparedUninstaller {
    ScopedHandle preparing;  // the thread doing it, until joined
    bool checked = false;
    UninstallerCheck check = UninstallerCheck::kNoDigest;
    DWORD checkError = 0;
    bool created = false;
    DWORD createError = 0;
    ScopedHandle process;
    ScopedHandle thread;
    ScopedHandle job;
};

PreparedUninstaller prepared;

// Checks the uninstaller at path and, when it is trusted, creates its process; the
// outcome goes to prepared. Runs with the calling thread's token.
void Prepare(const wchar_t* path) {
    ScopedHandle file;
    prepared.check = CheckUninstaller(path, &file, &prepared.checkError);
    prepared.checked = true;
    if (prepared.check != UninstallerCheck::kTrusted) return;
    PROCESS_INFORMATION started = {};
    prepared.created = CreateUninstaller(path, file, &prepared.job, &started, &prepared.createError);
    if (!prepared.created) return;
    prepared.process.Reset(started.hProcess);
    prepared.thread.Reset(started.hThread);
}

DWORD WINAPI PrepareUninstallerThread(LPVOID) {
    wchar_t uninstaller[kPathChars];
    if (!OwnPath(kUninstallerExe, uninstaller)) return 0;
    // The file is read as the user, like every file of the installation.
    ScopedImpersonation asUser(processUserToken);
    if (processUserToken != nullptr && !asUser.Ok()) return 0;
    Prepare(uninstaller);
    return 0;
}

// Waits for PrepareUninstallerThread, if one runs, to be done.
void JoinPreparing() {
    if (!prepared.preparing.Valid()) return;
    WaitForSingleObject(prepared.preparing.Get(), INFINITE);
    prepared.preparing.Reset();
}

// Waits for the uninstaller's own process: it has ended when its handle is signalled,
// however long it took to start and whoever holds any mutex. 1 when it has ended.
int FollowUninstaller(HANDLE process) {
    ScopedAdministrator administrator;
    if (WaitForSingleObject(process, kUninstallerWaitMs) == WAIT_OBJECT_0) return 1;
    TerminateProcess(process, 0);
    if (WaitForSingleObject(process, kTerminatedWaitMs) == WAIT_OBJECT_0) return 1;
    LogText(L"[err] 原有卸载程序未能结束");
    return 0;
}

}  // namespace

int RemoveRecordedFilesOf(const wchar_t* installDir, const wchar_t* userDataDir) {
    wchar_t recordPath[kPathChars];
    UninstallRecord record;
    if (!FormatText(recordPath, L"%s\\%s", installDir, kRecordFile) || !ReadUninstallRecord(recordPath, &record)) {
        LogFormat(L"[err] 卸载记录缺失或损坏%s", recordPath);
        return 0;
    }
    LogText(L"[Info] 删除安装的文件");
    RecordedFileFolders folders{installDir, userDataDir, std::wstring()};
    std::vector<std::wstring> emptied;
    RemoveRecordedFiles(record.files, folders, &emptied);
    RemoveEmptyFolders(emptied);
    return 1;
}

bool HasPredecessor() {
    wchar_t uninstaller[kPathChars];
    if (!OwnPath(kUninstallerExe, uninstaller)) return false;
    WIN32_FIND_DATAW data;
    ScopedFind find(FindFirstFileW(uninstaller, &data));
    return find.Valid();
}

int StopApplication() {
    wchar_t application[kPathChars];
    if (!OwnPath(kApplicationExe, application)) return 1;
    ScopedAdministrator administrator;
    TraceIdentity(L"stop application");
    return TerminateProcessByPathAndWait(application, kTerminatedWaitMs);
}

void PrepareUninstaller() {
    DiscardPreparedUninstaller();
    prepared.preparing.Reset(CreateThread(nullptr, 0, PrepareUninstallerThread, nullptr, 0, nullptr));
}

void DiscardPreparedUninstaller() {
    JoinPreparing();
    if (prepared.process.Valid() && prepared.thread.Valid()) {
        // Never resumed: it has run nothing.
        ScopedAdministrator administrator;
        TerminateProcess(prepared.process.Get(), 0);
        WaitForSingleObject(prepared.process.Get(), kTerminatedWaitMs);
    }
    prepared = PreparedUninstaller();
}

int RunPredecessorUninstaller() {
    wchar_t uninstaller[kPathChars];
    if (!OwnPath(kUninstallerExe, uninstaller)) return 1;
    // Made ready while the archive unpacked, or else here; the check's lines come now,
    // in their place.
    JoinPreparing();
    if (!prepared.checked) Prepare(uninstaller);
    LogUninstallerCheck(prepared.check, uninstaller, prepared.checkError);
    if (prepared.check == UninstallerCheck::kTrusted && !prepared.created) {
        LogApiError(prepared.createError, L"CreateProcessW", __LINE__, kModule);
    }
    ScopedHandle process;
    ScopedHandle job;
    if (prepared.created) {
        ScopedAdministrator administrator;
        if (ResumeThread(prepared.thread.Get()) != static_cast<DWORD>(-1)) {
            process = std::move(prepared.process);
            job = std::move(prepared.job);
            prepared.thread.Reset();
        } else {
            LOG_API_ERROR(L"ResumeThread");  // it is terminated below, never having run
        }
    }
    DiscardPreparedUninstaller();
    if (process.Valid()) return FollowUninstaller(process.Get());
    // Not started: the previous installation's files go by its record. A copy of the
    // uninstaller somebody started meanwhile is stopped first.
    {
        ScopedAdministrator administrator;
        if (!TerminateProcessByPathAndWait(uninstaller, kTerminatedWaitMs)) {
            LogText(L"[err] 原有卸载程序未能结束");
            return 0;
        }
    }
    RemoveRecordedFilesOf(installContext.installDir.c_str(), installContext.userDataDir.c_str());
    return 1;
}
