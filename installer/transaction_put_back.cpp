// Putting the previous installation back: what this run placed goes, every file set
// aside returns to its place, and the folders the moves left empty are removed.
#include "installer/transaction_put_back.h"

#include <algorithm>
#include <unordered_set>

#include "common/files.h"
#include "common/identity_tokens.h"
#include "common/log.h"
#include "common/path_compare.h"
#include "common/protected_folder.h"
#include "common/removal.h"
#include "common/trace_places.h"
#include "installer/predecessor.h"
#include "installer/transaction_registry.h"

namespace {

const wchar_t kModule[] = L".\\transaction_put_back";

}  // namespace

// RemoveDirectoryW takes nothing but an empty folder: one with anything left in it stays.
void RemoveEmptyFoldersBelow(const std::vector<std::wstring>& paths, const std::vector<std::wstring>& bases) {
    // Each folder is taken once: a large tree has thousands of files in a hundred
    // folders. The walk up stops at a folder already taken, whose own are taken too: a
    // path below it walks up to the same base.
    std::unordered_set<std::wstring> taken;
    std::vector<std::wstring> folders;
    for (const std::wstring& path : paths) {
        const auto base = std::find_if(bases.begin(), bases.end(),
                                       [&path](const std::wstring& b) { return StartsWithFolder(path, b); });
        if (base == bases.end()) continue;
        for (size_t cut = path.rfind(L'\\'); cut != std::wstring::npos && cut > base->size();
             cut = path.rfind(L'\\', cut - 1)) {
            std::wstring folder = path.substr(0, cut);
            if (!taken.insert(folder).second) break;
            folders.push_back(std::move(folder));
        }
    }
    std::sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    for (const std::wstring& folder : folders) {
        if (!IsLink(folder.c_str())) RemoveDirectoryW(folder.c_str());
    }
}

// Puts one file back where it was. Moved back where it can be (same volume, no room
// needed on a full disk); a moved file then takes the rights of its folder, not those
// of the set-aside folder.
int PutBack(const std::wstring& aside, const std::wstring& original) {
    if (GetFileAttributesW(aside.c_str()) == INVALID_FILE_ATTRIBUTES) return 1;  // never went aside
    TraceIdentity(trace::kPutBack);
    CreateParentDirectories(original.c_str());
    SetFileAttributesW(original.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (RetryWhileLocked(original.c_str(), [&] {
            return MoveFileExW(aside.c_str(), original.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        })) {
        InheritFromParent(original.c_str());
        return 1;
    }
    if (CopyFileW(aside.c_str(), original.c_str(), FALSE)) return 1;
    LOG_FILE_ERROR(original.c_str());
    return 0;
}

int DeletePlaced(const std::wstring& path) {
    TraceIdentity(trace::kRemovePlaced);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (RetryWhileLocked(path.c_str(), [&] { return DeleteFileW(path.c_str()) != FALSE; }) ||
        GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) {
        return 1;
    }
    return DeleteFileWithFallback(path.c_str());
}

int RestorePrevious() {
    InstallTransaction& t = installTransaction;
    // An uninstaller made ready and never resumed maps the uninst.exe its copy goes back
    // over, which Windows refuses to replace while it does.
    DiscardPreparedUninstaller();
    int whole = 1;
    for (auto it = t.placed.rbegin(); it != t.placed.rend(); ++it) DeletePlaced(*it);
    for (auto it = t.placedFolders.rbegin(); it != t.placedFolders.rend(); ++it) RemoveWholeTree(it->c_str());
    for (const SetAsideFile& file : t.files) {
        if (file.kept && !PutBack(file.aside, file.original)) whole = 0;
    }
    RemoveRenamedInUseCopies();
    for (auto it = t.madeFolders.rbegin(); it != t.madeFolders.rend(); ++it) RemoveDirectoryW(it->c_str());
    RestoreKeyAndValues(t.hadUninstallKey, t.uninstallKey, t.values);
    // Nothing set aside may be lost: what could not be put back stays where it is, with
    // the journal that lets the next run finish.
    if (whole) DiscardSetAside();
    return whole;
}

void RemoveRenamedInUseCopies() {
    // Every file of the previous installation was set aside under its original name; the
    // copies renamed beside those names by an earlier run, or by its uninstaller, go now,
    // as the user. Beside the files the uninstaller still uses (config.ini among them) a
    // copy that was there before the run may be the user's own, and stays.
    TraceIdentity(trace::kRemoveOldCopies);
    std::vector<std::wstring> originals;
    originals.reserve(installTransaction.files.size());
    for (const SetAsideFile& file : installTransaction.files) {
        if (!(file.copied && file.oldCopyExisted)) originals.push_back(file.original);
    }
    RemoveOldCopies(originals);
}
