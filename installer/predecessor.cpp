// Predecessor shutdown.
#include "predecessor.h"

#include <string>
#include <vector>

#include "common/admin_folder.h"
#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/trace_places.h"
#include "common/log.h"
#include "common/process.h"
#include "common/product.h"
#include "common/record_reader.h"
#include "common/recorded_files.h"
#include "common/text.h"
#include "common/trusted_record.h"
#include "common/uninstaller_copy.h"

namespace {

const wchar_t kModule[] = L".\\predecessor";
constexpr DWORD kTerminatedWaitMs = 5000;  // a terminated process lets go of its files shortly after

// The installation's own files, by name; 0 when installDir is too long for them.
bool OwnPath(const wchar_t* name, wchar_t (&path)[kPathChars]) {
    return FormatText(path, L"%s\\%s", installContext.installDir, name) != 0;
}

// The lines for a check that did not find the uninstaller trusted.
// installed names the installation's uninst.exe, copy the verified copy's path (empty
// when there is no folder of ours to look in).
void LogUninstallerCheck(CopyCheck check, const wchar_t* installed, const std::wstring& copy, DWORD error) {
    switch (check) {
    case CopyCheck::kTrusted:
        break;
    case CopyCheck::kNoDigest:
        // An installation made before digests were kept: nothing is wrong, the old
        // files are removed by this run instead.
        LogFormat(L"[Info] 卸载程序没有校验记录,由安装程序删除原有文件%s", installed);
        break;
    case CopyCheck::kNoCopy:
        // Made before the uninstaller was kept where only administrators write: its own
        // uninst.exe lies in the user's folder and is never started.
        LogFormat(L"[Info] 卸载程序没有校验过的副本,由安装程序删除原有文件%s", installed);
        break;
    case CopyCheck::kMismatch:
        LogFormat(L"[err] 卸载程序校验不符%s", copy);
        break;
    case CopyCheck::kOpenFailed:
        LogFileError(error, copy.c_str(), __LINE__, kModule);
        break;
    case CopyCheck::kHashFailed:
        LogApiError(error, L"CryptHashData", __LINE__, kModule);
        break;
    }
}

// Creates the trusted uninstaller's process, suspended, while file still holds it, so
// the program started is the one hashed; it runs nothing of its own until resumed. It is
// created in *job (made here): before Windows 10, which cannot name a job for a new
// process, it is put there right after, still suspended, and runs without one where that
// fails (a job this process is in that nests none).
bool CreateUninstaller(const std::wstring& path, const ScopedHandle& file, ScopedHandle* job,
                       PROCESS_INFORMATION* started, DWORD* error) {
    if (!file.Valid()) return false;
    // Silent, told that an installation follows (its copy's folder stays), and told the
    // installation folder: the copy does not lie in it.
    std::wstring commandLine = std::wstring(kUninstallerExe) + L" /S " + kUpdateSwitch + L" " + kInstallDirSwitch +
                               installContext.installDir;
    ScopedAdministrator administrator;
    // Should this run be killed before it resumes the uninstaller, or while it waits for
    // it, the uninstaller neither waits suspended for ever nor works beside the next run.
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
    TraceIdentity(trace::kStartUninstaller);
    if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                        &startup.StartupInfo, started)) {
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
    CopyCheck check = CopyCheck::kNoDigest;
    std::wstring copy;  // the verified copy's path, once looked for
    DWORD checkError = 0;
    bool created = false;
    DWORD createError = 0;
    ScopedHandle process;
    ScopedHandle thread;
    ScopedHandle job;
};

PreparedUninstaller prepared;

// Looks for the verified copy and, when it is trusted, creates its process; the outcome
// goes to prepared. The copy lies in the administrators-only folder, so this runs with
// the administrator's token whatever the calling thread's.
void Prepare() {
    ScopedHandle file;
    prepared.check = CheckUninstallerCopy(InstallationUserSid(), &prepared.copy, &file, &prepared.checkError);
    prepared.checked = true;
    if (prepared.check != CopyCheck::kTrusted) return;
    PROCESS_INFORMATION started = {};
    prepared.created = CreateUninstaller(prepared.copy, file, &prepared.job, &started, &prepared.createError);
    if (!prepared.created) return;
    prepared.process.Reset(started.hProcess);
    prepared.thread.Reset(started.hThread);
}

DWORD WINAPI PrepareUninstallerThread(LPVOID) {
    Prepare();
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
    TraceIdentity(trace::kStopApplication);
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
    if (!prepared.checked) Prepare();
    LogUninstallerCheck(prepared.check, uninstaller, prepared.copy, prepared.checkError);
    if (prepared.check == CopyCheck::kTrusted && !prepared.created) {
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
