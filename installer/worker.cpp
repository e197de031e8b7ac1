// The install worker: predecessor shutdown, unpacking, manifest, copy, uninstall
// record, system integration, cleanup; each step at its fixed place.
#include "worker.h"

#include <objbase.h>

#include "common/context.h"
#include "common/identity.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/removal.h"
#include "common/text.h"
#include "installer/file_list.h"
#include "installer/predecessor.h"
#include "installer/record.h"
#include "installer/registry_entries.h"
#include "installer/shortcuts.h"
#include "installer/staging.h"
#include "installer/uninstall_entry.h"
#include "installer/unpack.h"

namespace {

// Steps 5 to 10: everything that needs the unpacked archive.
void InstallFiles(const wchar_t* unpackDir, FileEntryList& entries) {
    wchar_t manifestPath[kPathChars];
    FormatText(manifestPath, L"%s\\%s%s%s", unpackDir, L"Varnu", L"\\", L"Install.xml");
    LogText(L"[Info] 读取Install.xml文件配置信息");
    ReadManifestConfig(manifestPath);
    LogText(L"[Info] 读取Install.xml文件列表");
    ReadManifestFileList(manifestPath, entries);

    LogText(L"[Info] 筛选并拷贝Install.xml中需要覆盖的文件至appdata");
    InstalledFileList installed;
    CopyManifestFiles(entries, installed);

    LogText(L"[Info] 读取解压后的临时文件");
    ExtractedFileList extracted;
    wchar_t topFolder[kPathChars];
    FormatText(topFolder, L"%s\\%s", unpackDir, L"Varnu");
    ListExtractedFiles(topFolder, extracted);

    LogText(L"[Info] 拷贝文件至安装目录,记录文件目录");
    CopyExtractedTree(entries, extracted, installed);

    LogText(L"[Info] 添加卸载xml的路径");
    wchar_t recordPath[kPathChars];
    if (FormatText(recordPath, L"%s\\%s", installContext.installDir, L"uninstall.xml")) {
        WriteUninstallRecord(recordPath, installed);
    }
}

}  // namespace

DWORD WINAPI InstallWorker(LPVOID) {
    FileEntryList entries;
    installerMutex = nullptr;
    EnterCriticalSection(&installLock);

    ShutdownPredecessor();

    wchar_t archivePath[kPathChars];
    wchar_t unpackDir[kPathChars];
    FormatText(archivePath, L"%s\\%s%s", installContext.tempDir, L"bin\\", L"Varnu.zip");
    FormatText(unpackDir, L"%s\\bin", installContext.tempDir);
    LogFormat(L"[Info] 解压文件%s 临时目录%s", archivePath, unpackDir);

    if (UnpackArchive(unpackDir, archivePath)) InstallFiles(unpackDir, entries);
    entries.clear();

    CoInitialize(nullptr);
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

    LeaveCriticalSection(&installLock);
    if (installerMutex != nullptr) ReleaseMutex(installerMutex);

    LogText(L"[Info] 清空临时文件");
    CleanTempArea();
    LogText(L"[Info] 安装线程执行完成");
    return 0;
}
