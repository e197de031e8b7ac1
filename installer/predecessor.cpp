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

// Opens path, held against writing, renaming and deletion, when its SHA-256 is the one
// recorded under HKLM for the installed uninst.exe. The folder is the user's: any other
// file there may be anything, and this process runs elevated.
bool OpenTrustedUninstaller(const wchar_t* path, ScopedHandle* file) {
    std::wstring recorded;
    if (!ReadTrustedDigest(kUninstallerDigestValue, &recorded)) {
        // An installation made before digests were kept: nothing is wrong, the old
        // files are removed by this run instead.
        LogFormat(L"[Info] 卸载程序没有校验记录,由安装程序删除原有文件%s", path);
        return false;
    }
    // A link would lock its target, not the name that is started.
    if (IsReparsePoint(path)) {
        LogFormat(L"[err] 卸载程序校验不符%s", path);
        return false;
    }
    file->Reset(OpenFileLocked(path));
    if (!file->Valid()) {
        LOG_FILE_ERROR(path);
        return false;
    }
    unsigned char digest[32];
    if (!Sha256File(file->Get(), digest)) {
        LOG_API_ERROR(L"CryptHashData");
        return false;
    }
    if (DigestHex(digest) != recorded) {
        LogFormat(L"[err] 卸载程序校验不符%s", path);
        return false;
    }
    return true;
}

// Starts the trusted uninstaller while file still holds it, so the program started is
// the one hashed. Its process handle, or null when it could not be started.
HANDLE StartUninstaller(const wchar_t* path, const ScopedHandle& file) {
    if (!file.Valid()) return nullptr;
    wchar_t commandLine[] = L"uninst.exe /S";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started = {};
    ScopedAdministrator administrator;
    TraceIdentity(L"start uninstaller");
    if (!CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        LOG_API_ERROR(L"CreateProcessW");
        return nullptr;
    }
    CloseHandle(started.hThread);
    return started.hProcess;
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

int RunPredecessorUninstaller() {
    wchar_t uninstaller[kPathChars];
    if (!OwnPath(kUninstallerExe, uninstaller)) return 1;
    ScopedHandle process;
    {
        ScopedHandle file;
        if (OpenTrustedUninstaller(uninstaller, &file)) process.Reset(StartUninstaller(uninstaller, file));
    }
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
