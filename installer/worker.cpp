// The install worker: unpacking and verifying, manifest, setting the previous
// installation aside, predecessor shutdown, copy, uninstall record, system integration,
// cleanup; each step at its fixed place. Files are placed as one transaction: if any
// cannot be placed, the previous installation is put back.
#include "worker.h"

#include <objbase.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/identity.h"
#include "common/identity_tokens.h"
#include "common/trace_places.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/path_compare.h"
#include "common/product.h"
#include "common/run_folder.h"
#include "common/text.h"
#include "installer/exit_codes.h"
#include "installer/file_list.h"
#include "installer/payload.h"
#include "installer/placed_crcs.h"
#include "installer/predecessor.h"
#include "installer/record.h"
#include "installer/registry_entries.h"
#include "installer/shortcuts.h"
#include "installer/staging.h"
#include "installer/step_beside.h"
#include "installer/transaction.h"
#include "installer/unchanged.h"
#include "installer/uninstall_entry.h"
#include "installer/unpack.h"

namespace {

const wchar_t kModule[] = L".\\worker";

// The programs and the manifest every installation needs: without them the archive is
// not one of ours, however well formed. The manifest counts by the bytes the unpacking
// kept, which are what is read.
bool HasRequiredMembers(const wchar_t* unpackDir, const UnpackedSet& unpacked, const UnpackTotals& totals) {
    bool whole = true;
    for (const wchar_t* name : {kApplicationExe, kUninstallerExe, kManifestFile}) {
        const std::wstring path = std::wstring(unpackDir) + L"\\Varnu\\" + name;
        const bool present = name == kManifestFile
                                 ? totals.manifestWhole
                                 : unpacked.count(FoldPath(path)) != 0 &&
                                       (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0;
        if (!present) {
            LogFormat(L"[err] 安装包缺少%s", name);
            whole = false;
        }
    }
    return whole;
}

// Bytes the placing writes on the installation's volume: staged files go there by
// renaming when both folders share a volume, except those that are copied (the
// uninstaller, whose staged copy stays, and the manifest's items).
unsigned long long BytesToWrite(const FileEntryList& entries, const UnpackTotals& totals) {
    wchar_t tempVolume[kPathChars] = {};
    wchar_t installVolume[kPathChars] = {};
    const bool sameVolume = GetVolumePathNameW(installContext.stagingDir.c_str(), tempVolume, kPathChars) &&
                            GetVolumePathNameW(installContext.installDir.c_str(), installVolume, kPathChars) &&
                            SamePath(tempVolume, installVolume);
    if (!sameVolume) return totals.fileBytes;
    unsigned long long bytes = 0;
    std::vector<std::wstring> copied{installContext.stagingDir + L"\\Varnu\\" + kUninstallerExe};
    for (const auto& entry : entries) copied.push_back(entry->sourcePath);
    for (const std::wstring& path : copied) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
            bytes += (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
    }
    return bytes;
}

int RollBack(const wchar_t* why) {
    if (RestorePrevious()) {
        LogText(why);
    } else {
        LogText(L"[err] 安装未完成,原有安装未能完全恢复,备份保留");
    }
    return kExitFailed;
}

// Unpacks files that waited (UnpackTotals::deferred) after all, into the staging folder,
// adding them to what this run unpacked. 1 when each was written whole.
int UnpackLate(const wchar_t* unpackDir, const std::vector<DeferredFile>& files, UnpackTotals& totals,
               UnpackedSet& unpacked) {
    std::vector<std::wstring> paths;
    if (!UnpackDeferred(unpackDir, payloadArchive.data, payloadArchive.size, files, &paths, &totals,
                        payloadArchive.File())) {
        LogFormat(L"[err] 安装包损坏%s\\%s,未改动原有安装", unpackDir, L"Varnu.zip");
        return 0;
    }
    for (const std::wstring& path : paths) unpacked.insert(FoldPath(path));
    return 1;
}

// The destinations of the waiting files that the set-aside keeps, in their order; the
// files that it does not keep move from deferred to notAside.
std::vector<std::wstring> KeptAside(std::vector<DeferredFile>& deferred, std::vector<DeferredFile>* notAside) {
    const InstallTransaction& t = installTransaction;
    std::vector<std::wstring> destinations;
    std::vector<DeferredFile> kept;
    for (DeferredFile& file : deferred) {
        std::wstring destination = UnchangedDestination(file);
        const auto listed = t.asideIndex.find(FoldPath(destination));
        if (listed != t.asideIndex.end() && t.files[listed->second].kept && !t.files[listed->second].copied) {
            destinations.push_back(std::move(destination));
            kept.push_back(std::move(file));
        } else {
            notAside->push_back(std::move(file));
        }
    }
    deferred.swap(kept);
    return destinations;
}

// Takes back what the entry made ready after handover.ready: it has ended it once this
// returns, before anything of the new installation goes.
void WithdrawStart(const StartHandover& handover) {
    if (handover.withdraw == nullptr || handover.withdrawn == nullptr) return;
    SetEvent(handover.withdraw);
    WaitForSingleObject(handover.withdrawn, INFINITE);
}

void Signal(HANDLE event) {
    if (event != nullptr) SetEvent(event);
}

// Everything that needs the unpacked archive; the exit code of the run, with the entry
// told through handover (InstallWorker).
int InstallFiles(const wchar_t* unpackDir, UnpackTotals& totals, UnpackedSet& unpacked,
                 FileEntryList& entries, const StartHandover& handover) {
    // The identifier asks the system for its network adapters, which takes a while; it
    // is worked out beside the steps before its own and written in its place.
    std::wstring identity;
    bool identityMade = false;
    StepBeside identifying([&] { identityMade = MakeClientIdentity(&identity) != 0; });
    // The unpacked tree is listed beside the steps before the copy, which never touch the
    // staging folder; the paths are logged when the listing is due. With files left waiting
    // it is listed only once those that differ are unpacked after all.
    wchar_t topFolder[kPathChars];
    FormatText(topFolder, L"%s\\%s", unpackDir, L"Varnu");
    ExtractedFileList extracted;
    MovableFolders movable;
    std::optional<StepBeside> listing;
    const auto startListing = [&] {
        listing.emplace([&] { ListExtractedFiles(topFolder, extracted, &unpacked, &movable, false); });
    };
    if (totals.deferred.empty()) startListing();
    // The manifest is read from the bytes the unpacking kept; its path names it in the
    // lines. The unpacked file is the user's to rewrite and is never read back.
    wchar_t manifestPath[kPathChars];
    FormatText(manifestPath, L"%s\\%s%s%s", unpackDir, L"Varnu", L"\\", kManifestFile);
    LogText(L"[Info] 读取Install.xml文件配置信息");
    ReadManifestConfig(manifestPath, &totals.manifest);
    LogText(L"[Info] 读取Install.xml文件列表");
    const int listed = ReadManifestFileList(manifestPath, &totals.manifest, entries);
    std::string().swap(totals.manifest);  // read whole: not needed again
    if (!listed) {
        LogFormat(L"[err] 安装包损坏%s,未改动原有安装", manifestPath);
        return kExitFailed;
    }
    if (BytesToWrite(entries, totals) > FreeBytesAt(installContext.installDir)) {
        LogFormat(L"[err] 磁盘空间不足%s,未改动原有安装", installContext.installDir);
        return kExitFailed;
    }

    // The application is stopped before anything is set aside, so that none of its
    // files is held; then nothing of the previous installation changes before it is
    // safe aside; then its uninstaller runs.
    const bool predecessor = HasPredecessor();
    if (predecessor && !StopApplication()) {
        LogFormat(L"[err] 无法停止正在运行的程序%s,未改动原有安装", installContext.installDir);
        return kExitFailed;
    }
    RememberInstallDate();  // the old uninstaller deletes the key with its date
    // What the unpacking left waiting is looked at now that nothing runs from the
    // installation and a killed run's files are back: what differs is unpacked after
    // all, the rest stays where it is.
    std::vector<DeferredFile> changed;
    ConfirmUnchanged(totals.deferred, entries, totals.deferred.empty() ? PlacedCrcs() : ReadPlacedCrcs(), &changed);
    if (!UnpackLate(unpackDir, changed, totals, unpacked)) return kExitFailed;
    std::vector<std::wstring> destinations = totals.files;
    for (const DeferredFile& file : totals.deferred) destinations.push_back(file.target);
    if (!SetAsidePrevious(PlanDestinations(entries, destinations))) return kExitFailed;
    std::vector<std::wstring>().swap(destinations);
    std::vector<std::wstring>().swap(totals.files);  // planned now; not needed again
    // A file left in place goes back from the set-aside folder; one that did not go
    // there (gone meanwhile, or no plain file) is unpacked like the others.
    std::vector<DeferredFile> notAside;
    const std::vector<std::wstring> unchanged = KeptAside(totals.deferred, &notAside);
    if (!UnpackLate(unpackDir, notAside, totals, unpacked)) {
        return RollBack(L"[err] 安装未完成,已恢复原有安装");
    }
    const bool madeUserData = CreateDirectoryW(installContext.userDataDir.c_str(), nullptr) != FALSE;
    if (madeUserData) installTransaction.madeFolders.push_back(installContext.userDataDir);
    if (!listing) startListing();
    if (predecessor && !RunPredecessorUninstaller()) {
        return RollBack(L"[err] 安装未完成,已恢复原有安装");
    }
    ForgetReadyFolders();  // the old uninstaller removes folders
    // An installation folder this run made is fresh: the user-data folder made just now
    // (a first install), or the folder the set-aside made for the links an earlier
    // installation left behind.
    const std::vector<std::wstring>& made = installTransaction.madeFolders;
    if (std::any_of(made.begin(), made.end(),
                    [](const std::wstring& folder) { return SamePath(folder, installContext.installDir); })) {
        NoteFreshBase(installContext.installDir);
    }
    RemoveRenamedInUseCopies();
    if (!PutBackUnchanged(unchanged)) installTransaction.failed = 1;

    LogText(L"[Info] 筛选并拷贝Install.xml中需要覆盖的文件至appdata");
    InstalledFileList installed;
    CopyManifestFiles(entries, installed);

    LogText(L"[Info] 读取解压后的临时文件");
    // Without the listing nothing of the tree would be placed: the run fails whole.
    if (!listing->Finish()) installTransaction.failed = 1;
    for (const std::wstring& path : extracted) LogText(path.c_str());

    LogText(L"[Info] 拷贝文件至安装目录,记录文件目录");
    const size_t treeRecorded = installed.size();
    // Once the application stands, its process can be made while the rest is placed,
    // the record written and the links saved: it runs only once the installation is complete.
    CopyExtractedTree(entries, extracted, installed, &movable, [&handover] { Signal(handover.ready); });
    // What stayed in place is part of the new installation as much as what was copied.
    RecordUnchanged(unchanged, installed, treeRecorded);
    for (const DeferredFile& file : totals.deferred) {
        totals.fileLengths[FoldPath(file.target)] = file.length;
        totals.fileCrcs[FoldPath(file.target)] = file.crc;
    }

    LogText(L"[Info] 添加卸载xml的路径");
    // What this run placed is sized by the lengths the archive gave: the registration's
    // size comes from trusted bytes, with no listing of the user's folders.
    KnownLengths placedLengths = PlacedLengths(entries, totals.fileLengths);
    KnownLengths().swap(totals.fileLengths);
    wchar_t recordPath[kPathChars];
    if (!installTransaction.failed) {
        if (!FormatText(recordPath, L"%s\\%s", installContext.installDir, L"uninstall.xml")) {
            LogPathTooLong(installContext.installDir.c_str(), __LINE__, kModule);
            installTransaction.failed = 1;
        } else if (!WritePlacedCrcs(TreeCrcs(installed, treeRecorded, totals.fileCrcs), installed, &placedLengths) ||
                   !SetAsideBeforeReplacing(recordPath) ||
                   !MakeDestinationFolders(recordPath, installContext.installDir)) {
            installTransaction.failed = 1;
        } else {
            NotePlaced(recordPath);
            if (!WriteUninstallRecord(recordPath, installed, &placedLengths)) {
                LOG_FILE_ERROR(recordPath);
                installTransaction.failed = 1;
            }
        }
    }
    // The lists of the tree are done with once the record is written; the links and
    // the registration that follow load the most of the run's code.
    entries.clear();
    InstalledFileList().swap(installed);
    KnownLengths().swap(placedLengths);
    std::unordered_map<std::wstring, uint32_t>().swap(totals.fileCrcs);
    ExtractedFileList().swap(extracted);
    MovableFolders().swap(movable);
    if (installTransaction.failed) {
        WithdrawStart(handover);
        return RollBack(L"[err] 安装文件失败,已恢复原有安装");
    }

    // The shell link object runs in either apartment.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Links this run makes go again if the registration fails, with a group folder it made.
    for (size_t i = installTransaction.planned.size(); i-- > 0;) {
        const std::wstring& path = installTransaction.planned[i];
        if (path.size() > 4 && SamePath(path.substr(path.size() - 4), L".lnk")) {
            NotePlaced(path.c_str());
            NoteFoldersToMake(path);
        }
    }
    // Journalled long since; nothing sets aside after the record.
    std::vector<std::wstring>().swap(installTransaction.planned);
    LogText(L"[Info] 创建开始菜单");
    TraceIdentity(trace::kLinks);
    // Saving a link waits on the shell's handling of it, so the desktop and Quick Launch
    // links are made beside the program group and the registration, each logged at its
    // own step. Noted placed above, they go with the group if the registration fails.
    StepBeside desktopLink(InComApartment([] { CreateDesktopShortcut(); }));
    StepBeside quickLaunchLink(InComApartment([] { CreateQuickLaunchShortcut(); }));
    // The registration writes HKLM and the administrators' folder, nothing a link needs:
    // it is made beside the program group too, and its lines follow the group's.
    int registered = 0;
    StepBeside registering([&registered] {
        ScopedAdministrator administrator;
        TraceIdentity(trace::kRegister);
        registered = RegisterUninstallEntry();
    });
    CreateProgramGroup();
    LogText(L"[Info] 写入注册表及卸载");
    // What the next update depends on: without the key and its digests the installation
    // could not be updated or removed safely, so it is not kept.
    if (!registering.Finish()) registered = 0;
    if (!registered) {
        desktopLink.Abandon();
        quickLaunchLink.Abandon();
        CoUninitialize();
        WithdrawStart(handover);
        return RollBack(L"[err] 安装未完成,已恢复原有安装");
    }
    CommitTransaction();
    // What was set aside goes while the last steps run: after the commit nothing reads
    // it, and those steps write elsewhere (links, registry, the identity).
    StepBeside discarding(DiscardSetAside);
    // From here on a failure is logged with its code and the installation stays.
    LogText(L"[Info] 创建桌面快捷方式");
    desktopLink.Finish();
    LogText(L"[Info] 添加快速启动栏");
    quickLaunchLink.Finish();
    {
        // HKLM values among them.
        ScopedAdministrator administrator;
        TraceIdentity(trace::kRegistryValues);
        ApplyRegistryEntries();
    }
    TraceIdentity(trace::kIdentity);
    identifying.Finish();
    WriteClientIdentity(identityMade ? &identity : nullptr);
    // The installation is complete and nothing rolls it back any more: the application
    // may start while what was set aside and the staging folder go.
    Signal(handover.startable);
    CoUninitialize();

    discarding.Finish();
    return kExitInstalled;
}

}  // namespace

DWORD WINAPI InstallWorker(LPVOID parameter) {
    static const StartHandover none;
    const StartHandover& handover = parameter != nullptr ? *static_cast<const StartHandover*>(parameter) : none;
    FileEntryList entries;
    // Everything in the user's folders is done as the user; the few steps that need the
    // administrator's token step back to it (identity_tokens.h).
    ScopedImpersonation asUser(processUserToken);
    if (!asUser.Ok()) {
        LOG_API_ERROR(L"ImpersonateLoggedOnUser");
        return kExitFailed;
    }
    EnterCriticalSection(&installLock);

    // No archive is written: the line names it where earlier builds staged it, since
    // deployment tools find the staging folder by this line.
    wchar_t archivePath[kPathChars];
    wchar_t unpackDir[kPathChars];
    FormatText(archivePath, L"%s\\%s", installContext.stagingDir, L"Varnu.zip");
    FormatText(unpackDir, L"%s", installContext.stagingDir);
    LogFormat(L"[Info] 解压文件%s 临时目录%s", archivePath, unpackDir);
    // The previous installation's uninstaller is made ready while the archive unpacks,
    // unless recovery may put another one back first.
    if (HasPredecessor() && !HasSetAsideFolder()) PrepareUninstaller();

    // The whole archive is unpacked and checked before anything of the installation is
    // touched; what a killed run left is put right whatever this run's archive holds. It
    // is read from the running image; archivePath only names it in the lines.
    std::vector<std::wstring> unpackedPaths;
    UnpackTotals totals;
    // An update over a previous installation leaves in place a file that the previous run
    // placed with this archive's data and that is still as placed: checked again once the
    // application has stopped, it is not written at all. A run started by hand writes
    // every file, and so repairs.
    const bool leaveSame = !updateFlag.empty() && HasPredecessor();
    // What the previous run placed, read before anything of this run is in the folder.
    PlacedCrcs placedCrcs;
    if (leaveSame) placedCrcs = ReadPlacedCrcs();
    const bool unpackedWhole = UnpackArchive(unpackDir, archivePath, payloadArchive.data, payloadArchive.size,
                                             &unpackedPaths, &totals,
                                             leaveSame ? SameFileInPlace(std::move(placedCrcs)) : MayDeferFile(),
                                             payloadArchive.File()) != 0;
    UnpackedSet unpacked = MakeUnpackedSet(unpackedPaths);
    // The set says all that is asked from here on; the list is thousands of names on a
    // large tree, held through the rest of the run otherwise.
    std::vector<std::wstring>().swap(unpackedPaths);
    const bool whole = unpackedWhole && HasRequiredMembers(unpackDir, unpacked, totals);
    int result = kExitFailed;
    if (!RecoverInterruptedRun()) {
        result = kExitFailed;
    } else if (whole) {
        result = InstallFiles(unpackDir, totals, unpacked, entries, handover);
    } else if (!totals.noRoom) {
        LogFormat(L"[err] 安装包损坏%s,未改动原有安装", archivePath);
    }

    DiscardPreparedUninstaller();
    LeaveCriticalSection(&installLock);

    LogText(L"[Info] 清空临时文件");
    CleanTempArea();
    LogText(L"[Info] 安装线程执行完成");
    return static_cast<DWORD>(result);
}
