// Predecessor shutdown.
#include "predecessor.h"

#include <string>
#include <vector>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/process.h"
#include "common/product.h"
#include "common/record_reader.h"
#include "common/recorded_files.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/trusted_record.h"

HANDLE installerMutex = nullptr;

namespace {

const wchar_t kModule[] = L".\\predecessor";
constexpr int kOpenRetries = 50;
constexpr DWORD kRetryPauseMs = 100;
constexpr DWORD kUninstallerWaitMs = 30000;

// Opens path, held against writing, renaming and deletion, when its SHA-256 is the one
// recorded under HKLM for the installed uninst.exe. The folder is the user's: any other
// file there may be anything, and this process runs elevated.
bool OpenTrustedUninstaller(const wchar_t* path, ScopedHandle* file) {
    std::wstring recorded;
    if (!ReadTrustedDigest(kUninstallerDigestValue, &recorded)) {
        LogFormat(L"[err] 卸载程序没有校验记录%s", path);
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
// the one hashed.
void StartUninstaller(const wchar_t* path, const ScopedHandle& file) {
    if (!file.Valid()) return;
    // The uninstaller is followed through its mutex only; its handles are not waited on.
    wchar_t commandLine[] = L"uninst.exe /S";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started = {};
    if (CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
}

void WaitForUninstaller(const wchar_t* uninstaller) {
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Installer");
    for (int retry = 0; mutex == nullptr && retry < kOpenRetries; ++retry) {
        WaitForSingleObject(GetCurrentProcess(), kRetryPauseMs);
        mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Installer");
    }
    if (mutex == nullptr) {
        TerminateProcessByPath(uninstaller);
        return;
    }
    installerMutex = mutex;
    if (WaitForSingleObject(mutex, kUninstallerWaitMs) == WAIT_TIMEOUT) TerminateProcessByPath(uninstaller);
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
    for (const std::wstring& name : record.files) RemoveRecordedFile(name, folders, &emptied);
    RemoveEmptyFolders(emptied);
    return 1;
}

void ShutdownPredecessor() {
    wchar_t uninstaller[kPathChars];
    wchar_t application[kPathChars];
    if (!FormatText(uninstaller, L"%s\\%s", installContext.installDir, kUninstallerExe) ||
        !FormatText(application, L"%s\\%s", installContext.installDir, kApplicationExe)) {
        return;
    }
    {
        WIN32_FIND_DATAW data;
        ScopedFind find(FindFirstFileW(uninstaller, &data));
        if (!find.Valid()) return;
    }

    bool trusted = false;
    {
        ScopedHandle file;
        trusted = OpenTrustedUninstaller(uninstaller, &file);
        if (trusted) StartUninstaller(uninstaller, file);
    }
    if (trusted) {
        WaitForUninstaller(uninstaller);
    } else {
        // Not started: the previous installation's files go by its record, after what
        // runs from them has been stopped.
        TerminateProcessByPath(uninstaller);
        TerminateProcessByPath(application);
        RemoveRecordedFilesOf(installContext.installDir.c_str(), installContext.userDataDir.c_str());
    }
    TerminateProcessByPath(application);
}
