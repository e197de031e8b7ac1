// The recovery of a run that was killed midway: a set-aside folder with its journal is
// rolled back as far as its whole records go, every name in it held to the places a
// rollback may touch; one without a journal is what a completed run left, and goes.
#include "installer/transaction.h"

#include <shlobj.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "common/context.h"
#include "common/files.h"
#include "common/identity_tokens.h"
#include "common/log.h"
#include "common/path_compare.h"
#include "common/process.h"
#include "common/product.h"
#include "common/recorded_files.h"
#include "common/removal.h"
#include "common/run_folder.h"
#include "common/text.h"
#include "common/trace_places.h"
#include "installer/transaction_put_back.h"
#include "installer/transaction_registry.h"
#include "installer/transaction_set_aside.h"
#include "installer/transaction_state.h"

namespace {

constexpr DWORD kStopWaitMs = 5000;

// The places a rollback may write to or delete in: the installation's own folders and
// the links of the shell folders. The journal lies where the user can write, so every
// name in it is held to them.
using RollbackPlaces = LinkFolders;

// Whether a folder strictly between file's base and file is a link. The shell folders
// themselves may be links (a redirected desktop): links are made in them all the same.
bool CrossesLinkBelowBase(const RecordedFile& file) {
    const std::wstring path = file.path;
    for (size_t at = path.find(L'\\', file.baseLength + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        if (IsLink(path.substr(0, at).c_str())) return true;
    }
    return false;
}

bool MayRollBack(const std::wstring& path, const RollbackPlaces& places) {
    RecordedFile file;
    if (ResolveRecordedFile(path.c_str(), installContext.installDir.c_str(), installContext.userDataDir.c_str(),
                            &file) &&
        SamePath(file.path, path)) {
        return !CrossesLink(file, [](const wchar_t* p) { return IsLink(p); });
    }
    const bool isLink = path.size() > 4 && SamePath(path.substr(path.size() - 4), L".lnk");
    if (!isLink) return false;
    const bool inShellFolder =
        (ResolveRecordedFile(path.c_str(), places.programs, places.desktop, &file) && SamePath(file.path, path)) ||
        (ResolveRecordedFile(path.c_str(), places.quickLaunch, places.quickLaunch, &file) && SamePath(file.path, path));
    return inShellFolder && !CrossesLinkBelowBase(file);
}

bool IsOwnAside(const std::wstring& aside, const std::wstring& asideDir) {
    // Strictly inside the set-aside folder, by the same rules as a recorded name.
    RecordedFile file;
    return ResolveRecordedFile(aside.c_str(), asideDir.c_str(), asideDir.c_str(), &file) && SamePath(file.path, aside);
}

int RecoverFolder(const std::wstring& asideDir) {
    const DWORD attributes = GetFileAttributesW(asideDir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 1;
    if (IsLinkAt(asideDir.c_str(), attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // Not a folder this product made: only the name goes.
        return RemoveWholeTree(asideDir.c_str()) ? 1 : 0;
    }
    Journal journal;
    if (!ReadJournal(asideDir, &journal)) {
        // A completed run's leftovers: the installation it made is whole. What still
        // runs stays for another run.
        RemoveWholeTree(asideDir.c_str());
        return 1;
    }

    LogFormat(L"[Info] 恢复上次中断的安装%s", installContext.installDir);
    wchar_t application[kPathChars];
    if (FormatText(application, L"%s\\%s", installContext.installDir, kApplicationExe)) {
        ScopedAdministrator administrator;
        TraceIdentity(trace::kStopApplication);
        TerminateProcessByPathAndWait(application, kStopWaitMs);
    }
    const RollbackPlaces places = ReadLinkFolders();

    int whole = 1;
    std::unordered_set<std::wstring> originals;
    for (const auto& file : journal.files) originals.insert(FoldPath(file.first));
    // What the killed run placed where nothing was before.
    std::vector<std::wstring> removed;
    for (const std::wstring& destination : journal.planned) {
        if (originals.count(FoldPath(destination)) != 0 || !MayRollBack(destination, places)) continue;
        if (IsPlainFile(destination) && !DeletePlaced(destination)) whole = 0;
        removed.push_back(destination);
    }
    for (const auto& file : journal.files) {
        if (!IsOwnAside(file.second, asideDir) || !MayRollBack(file.first, places)) {
            LogFormat(L"[err] 拒绝恢复%s", file.first);
            continue;
        }
        if (!PutBack(file.second, file.first)) whole = 0;
    }
    // Folders the killed run made for them, below the installation's folders and the
    // shell folders only.
    RemoveEmptyFoldersBelow(removed, {installContext.installDir, installContext.userDataDir, places.desktop,
                                      places.programs, places.quickLaunch});
    // The killed run's staging folder: only a run folder of the temporary folder in use,
    // removed as the user and never scheduled for the restart, since the journal that
    // names it is the user's to write.
    const size_t cut = journal.staging.rfind(L'\\');
    if (cut != std::wstring::npos && SamePath(journal.staging.substr(0, cut), installContext.tempDir) &&
        IsRunFolderName(journal.staging.substr(cut + 1)) && !SamePath(journal.staging, installContext.stagingDir)) {
        RemoveWholeTree(journal.staging.c_str());
    }

    // The registry data counts only when the digest kept under HKLM vouches for it. What
    // the administrator writes comes from those bytes alone: without them HKLM stays as
    // it is, whatever the installation folder holds (its record, its uninstaller are the
    // user's to write).
    InstallTransaction saved;
    const bool vouched = ReadVouchedRegistry(asideDir, &saved);
    if (vouched) {
        RestoreKeyAndValues(saved.hadUninstallKey, saved.uninstallKey, saved.values);
    } else {
        LogFormat(L"[err] 备份的注册表数据无法校验,只恢复文件%s", asideDir);
    }

    if (!whole) {
        LogFormat(L"[err] 上次中断的安装未能完全恢复,备份保留%s", asideDir);
        return 0;
    }
    RemoveWholeTree(asideDir.c_str());
    // The digest is spent on the folder it vouched for; another folder's journal (one the
    // user made beside it) takes nothing from it.
    if (vouched) ClearSetAsideDigest();
    return 1;
}

}  // namespace

int RecoverInterruptedRun() {
    for (int number = 0; number < kAsideNames; ++number) {
        if (!RecoverFolder(AsideFolder(number))) return 0;
    }
    return 1;
}

bool HasSetAsideFolder() {
    for (int number = 0; number < kAsideNames; ++number) {
        if (GetFileAttributesW(AsideFolder(number).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    }
    return false;
}
