// The install worker: unpacking and verifying, manifest, setting the previous
// installation aside, predecessor shutdown, copy, uninstall record, system integration,
// cleanup; each step at its fixed place. Files are placed as one transaction: if any
// cannot be placed, the previous installation is put back.
#include "worker.h"

#include <objbase.h>

#include "common/context.h"
#include "common/files.h"
#include "common/identity.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/removal.h"
#include "common/text.h"
#include "installer/exit_codes.h"
#include "installer/file_list.h"
#include "installer/predecessor.h"
#include "installer/record.h"
#include "installer/registry_entries.h"
#include "installer/shortcuts.h"
#include "installer/staging.h"
#include "installer/transaction.h"
#include "installer/uninstall_entry.h"
#include "installer/unpack.h"

bool launchApplication = false;

namespace {

const wchar_t kModule[] = L".\\worker";

// Everything that needs the unpacked archive; the exit code of the run.
int InstallFiles(const wchar_t* unpackDir, const UnpackedSet& unpacked, FileEntryList& entries) {
    wchar_t manifestPath[kPathChars];
    FormatText(manifestPath, L"%s\\%s%s%s", unpackDir, L"Varnu", L"\\", L"Install.xml");
    LogText(L"[Info] 读取Install.xml文件配置信息");
    ReadManifestConfig(manifestPath);
    LogText(L"[Info] 读取Install.xml文件列表");
    ReadManifestFileList(manifestPath, entries);

    // Nothing of the previous installation changes before it is safe aside.
    RememberInstallDate();  // the old uninstaller deletes the key with its date
    if (!SetAsidePrevious()) return kExitFailed;
    if (CreateDirectoryW(installContext.userDataDir.c_str(), nullptr)) {
        installTransaction.madeFolders.push_back(installContext.userDataDir);
    }
    ShutdownPredecessor();
    ForgetReadyFolders();  // the old uninstaller removes folders
    launchApplication = true;
    const long pendingBefore = filesPendingRestart;

    LogText(L"[Info] 筛选并拷贝Install.xml中需要覆盖的文件至appdata");
    InstalledFileList installed;
    CopyManifestFiles(entries, installed);

    LogText(L"[Info] 读取解压后的临时文件");
    ExtractedFileList extracted;
    wchar_t topFolder[kPathChars];
    FormatText(topFolder, L"%s\\%s", unpackDir, L"Varnu");
    MovableFolders movable;
    ListExtractedFiles(topFolder, extracted, &unpacked, &movable);

    LogText(L"[Info] 拷贝文件至安装目录,记录文件目录");
    CopyExtractedTree(entries, extracted, installed, &movable);

    LogText(L"[Info] 添加卸载xml的路径");
    wchar_t recordPath[kPathChars];
    if (!installTransaction.failed) {
        if (!FormatText(recordPath, L"%s\\%s", installContext.installDir, L"uninstall.xml")) {
            LogPathTooLong(installContext.installDir.c_str(), __LINE__, kModule);
            installTransaction.failed = 1;
        } else if (!SetAsideBeforeReplacing(recordPath) ||
                   !MakeDestinationFolders(recordPath, installContext.installDir)) {
            installTransaction.failed = 1;
        } else {
            NotePlaced(recordPath);
            if (!WriteUninstallRecord(recordPath, installed)) {
                LOG_FILE_ERROR(recordPath);
                installTransaction.failed = 1;
            }
        }
    }
    entries.clear();

    if (installTransaction.failed) {
        if (RestorePrevious()) {
            LogText(L"[err] 安装文件失败,已恢复原有安装");
        } else {
            LogText(L"[err] 安装文件失败,原有安装未能完全恢复,备份保留");
        }
        return kExitFailed;
    }

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // the shell link object runs in either apartment
    LogText(L"[Info] 创建开始菜单");
    CreateProgramGroup();
    LogText(L"[Info] 写入注册表及卸载");
    RegisterUninstallEntry();
    LogText(L"[Info] 创建桌面快捷方式");
    CreateDesktopShortcut();
    LogText(L"[Info] 添加快速启动栏");
    CreateQuickLaunchShortcut();
    ApplyRegistryEntries();
    WriteClientIdentity();
    CoUninitialize();

    RemoveRenamedInUseCopies(true);
    DiscardSetAside();
    return filesPendingRestart != pendingBefore ? kExitInstalledRestart : kExitInstalled;
}

}  // namespace

DWORD WINAPI InstallWorker(LPVOID) {
    FileEntryList entries;
    installerMutex = nullptr;
    launchApplication = false;
    EnterCriticalSection(&installLock);

    wchar_t archivePath[kPathChars];
    wchar_t unpackDir[kPathChars];
    FormatText(archivePath, L"%s\\%s%s", installContext.tempDir, L"bin\\", L"Varnu.zip");
    FormatText(unpackDir, L"%s\\bin", installContext.tempDir);
    LogFormat(L"[Info] 解压文件%s 临时目录%s", archivePath, unpackDir);

    // The whole archive is unpacked and checked before anything of the installation is
    // touched.
    int result = kExitFailed;
    std::vector<std::wstring> unpackedPaths;
    if (UnpackArchive(unpackDir, archivePath, &unpackedPaths)) {
        result = InstallFiles(unpackDir, MakeUnpackedSet(unpackedPaths), entries);
    } else {
        LogFormat(L"[err] 安装包损坏%s,未改动原有安装", archivePath);
    }

    LeaveCriticalSection(&installLock);
    if (installerMutex != nullptr) ReleaseMutex(installerMutex);

    LogText(L"[Info] 清空临时文件");
    CleanTempArea();
    LogText(L"[Info] 安装线程执行完成");
    return static_cast<DWORD>(result);
}
