// Setting the previous installation aside before anything removes it: what goes (its
// recorded files, the destinations the new one replaces, the links), whole folders
// grouped into one rename where the record owns all in them, moved or copied aside.
#include "installer/transaction_set_aside.h"

#include <shlobj.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/names.h"
#include "common/path_compare.h"
#include "common/product.h"
#include "common/user_folders.h"
#include "common/program_group.h"
#include "common/record_reader.h"
#include "common/recorded_files.h"
#include "common/text.h"
#include "common/trace_places.h"
#include "common/trusted_record.h"
#include "installer/transaction_put_back.h"
#include "installer/transaction_registry.h"
#include "installer/transaction_state.h"

namespace {

const wchar_t kModule[] = L".\\transaction_set_aside";
constexpr size_t kFilesPerAsideFolder = 200;  // many files in one folder make every create slow

std::wstring NextAsidePath() {
    InstallTransaction& t = installTransaction;
    const size_t number = t.files.size();
    return t.asideDir + L"\\" + std::to_wstring(number / kFilesPerAsideFolder) + L"\\" + std::to_wstring(number);
}

// The folder of one aside path, made by this run the first time it is needed: one found
// there (planted, or a link to elsewhere) is never written into.
int MakeAsideSubfolder(const std::wstring& aside) {
    InstallTransaction& t = installTransaction;
    const std::wstring folder = aside.substr(0, aside.rfind(L'\\'));
    if (folder.size() <= t.asideDir.size() || t.asideSubfolders.count(folder) != 0) return 1;
    if (!MakeAsideSubfolder(folder)) return 0;
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        LOG_FILE_ERROR(folder.c_str());
        return 0;
    }
    t.asideSubfolders.insert(folder);
    return 1;
}

// A copy that appears under its name only once it is whole: a run killed while copying
// leaves a ".part" that no rollback takes for the file.
int CopyWhole(const std::wstring& from, const std::wstring& to) {
    const std::wstring part = to + L".part";
    if (!RetryWhileLocked(from.c_str(), [&] { return CopyFileW(from.c_str(), part.c_str(), FALSE) != FALSE; })) {
        LOG_FILE_ERROR(from.c_str());
        DeleteFileW(part.c_str());
        return 0;
    }
    if (!MoveFileExW(part.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        LOG_FILE_ERROR(to.c_str());
        return 0;
    }
    return 1;
}

// Adds original to the files set aside; the file itself does not move yet. false when it
// needs no keeping or is listed already.
bool ListAside(const std::wstring& original, std::vector<char>* kinds, char kind) {
    InstallTransaction& t = installTransaction;
    if (original.size() >= static_cast<size_t>(kPathChars)) return false;
    const std::wstring folded = FoldPath(original);
    if (t.asideIndex.count(folded) != 0 || !IsPlainFile(original)) return false;
    SetAsideFile file;
    file.original = original;
    file.aside = NextAsidePath();
    // Only a file still in place when the old uninstaller runs can get a ".old" copy.
    file.copied = kind == kCopied;
    file.oldCopyExisted = file.copied && GetFileAttributesW((original + L".old").c_str()) != INVALID_FILE_ATTRIBUTES;
    t.asideIndex[folded] = t.files.size();
    kinds->push_back(kind);
    t.files.push_back(file);
    return true;
}

// Moves (or, for kCopied and where a rename is refused, copies) one listed file aside.
int PutAside(const SetAsideFile& file, char kind) {
    TraceIdentity(trace::kSetAside);
    if (file.aside.size() >= static_cast<size_t>(kPathChars)) {
        LogPathTooLong(file.aside.c_str(), __LINE__, kModule);
        return 0;
    }
    if (!MakeAsideSubfolder(file.aside)) return 0;
    if (kind == kMoved) {
        if (RetryWhileLocked(file.original.c_str(), [&] {
                return MoveFileExW(file.original.c_str(), file.aside.c_str(), 0) != FALSE;
            })) {
            return 1;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return 1;  // gone meanwhile: nothing to keep
        if (error != ERROR_NOT_SAME_DEVICE && error != ERROR_ACCESS_DENIED) {
            LOG_FILE_ERROR(file.original.c_str());
            return 0;
        }
    }
    return CopyWhole(file.original, file.aside);
}

int PutListedAside(size_t first, const std::vector<char>& kinds) {
    InstallTransaction& t = installTransaction;
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (t.files[first + i].kept) continue;  // went with its folder
        if (!PutAside(t.files[first + i], kinds[i])) return 0;
        t.files[first + i].kept = true;
    }
    return 1;
}

// A folder of the previous installation that holds nothing but files set aside by
// moving (and folders of the same kind), moved in one rename.
struct FolderAside {
    std::wstring folder;
    std::wstring aside;
    std::vector<size_t> files;  // indexes into installTransaction.files
};

// The outermost folders below the installation folder whose whole content is listed to
// be moved aside; each file of them is given its place inside the folder's aside path.
// A folder with anything else in it (a file of the user's, a link, an empty folder)
// keeps its files moving one by one.
std::vector<FolderAside> GroupWholeFolders(const std::vector<char>& kinds) {
    InstallTransaction& t = installTransaction;
    const std::wstring& base = installContext.installDir;
    std::unordered_set<std::wstring> candidates;  // every folder above a moved file
    for (size_t i = 0; i < t.files.size(); ++i) {
        const std::wstring& original = t.files[i].original;
        if (kinds[i] != kMoved || !StartsWithFolder(original, base)) continue;
        for (size_t cut = original.rfind(L'\\'); cut != std::wstring::npos && cut > base.size();
             cut = original.rfind(L'\\', cut - 1)) {
            if (!candidates.insert(original.substr(0, cut)).second) break;  // and those above it
        }
    }
    // Deepest first, so a folder's subfolders are judged before it.
    std::vector<std::wstring> folders(candidates.begin(), candidates.end());
    std::sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    std::unordered_map<std::wstring, std::vector<size_t>> owned;  // folded folder -> every file inside
    for (const std::wstring& folder : folders) {
        WIN32_FIND_DATAW entry;
        ScopedFind find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
        if (!find.Valid()) continue;
        std::vector<size_t> inside;
        bool whole = true;
        size_t entries = 0;
        do {
            if (lstrcmpW(entry.cFileName, L".") == 0 || lstrcmpW(entry.cFileName, L"..") == 0) continue;
            ++entries;
            const std::wstring path = folder + L"\\" + entry.cFileName;
            if (IsLinkEntry(entry)) {
                whole = false;
            } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                const auto sub = owned.find(FoldPath(path));
                if (sub == owned.end()) {
                    whole = false;
                } else {
                    inside.insert(inside.end(), sub->second.begin(), sub->second.end());
                }
            } else {
                const auto listed = t.asideIndex.find(FoldPath(path));
                if (listed == t.asideIndex.end() || kinds[listed->second] != kMoved) {
                    whole = false;
                } else {
                    inside.push_back(listed->second);
                }
            }
        } while (whole && FindNextFileW(find.Get(), &entry));
        if (whole && entries > 0) owned[FoldPath(folder)] = inside;
    }
    std::vector<FolderAside> moves;
    for (const std::wstring& folder : folders) {
        const auto found = owned.find(FoldPath(folder));
        if (found == owned.end()) continue;
        const std::wstring parent = folder.substr(0, folder.rfind(L'\\'));
        if (parent.size() > base.size() && owned.count(FoldPath(parent)) != 0) continue;  // moves with it
        FolderAside move;
        move.folder = folder;
        move.aside = t.asideDir + L"\\folders\\" + std::to_wstring(moves.size());
        move.files = found->second;
        for (size_t i : move.files) t.files[i].aside = move.aside + t.files[i].original.substr(folder.size());
        moves.push_back(move);
    }
    return moves;
}

// Moves the grouped folders aside, each in one rename where it can; a folder that will
// not move (a file in it held open) leaves its files to go one by one.
int PutFoldersAside(const std::vector<FolderAside>& moves) {
    InstallTransaction& t = installTransaction;
    for (const FolderAside& move : moves) {
        TraceIdentity(trace::kSetAside);
        if (!MakeAsideSubfolder(move.aside)) return 0;
        if (!MoveFileExW(move.folder.c_str(), move.aside.c_str(), 0)) continue;
        for (size_t i : move.files) t.files[i].kept = true;
    }
    return 1;
}

std::wstring LinkIn(const wchar_t* folder, const std::wstring& name) {
    wchar_t link[kPathChars];
    if (!IsPlainName(name) || !FormatText(link, L"%s\\%s.lnk", folder, name)) return std::wstring();
    return link;
}

// The links of a program group of this name, and its folder; empty when it was never made.
std::vector<std::wstring> GroupLinks(const std::wstring& name, const LinkFolders& folders) {
    std::vector<std::wstring> links;
    std::wstring folder;
    const wchar_t* programs = folders.programs;
    wchar_t pattern[kPathChars];
    if (name.empty() || !ProgramGroupFolder(name, &folder) || programs[0] == L'\0' ||
        !FormatText(pattern, L"%s\\%s\\*.lnk", programs, folder)) {
        return links;
    }
    WIN32_FIND_DATAW entry;
    ScopedFind find(FindFirstFileW(pattern, &entry));
    for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &entry) != FALSE) {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsLinkEntry(entry)) continue;
        links.push_back(std::wstring(programs) + L"\\" + folder + L"\\" + entry.cFileName);
    }
    return links;
}

// The links the old uninstaller removes, or the new installation replaces: named by
// the registration and its record, or by the new manifest.
std::vector<std::wstring> LinksToKeep(const UninstallRecord& record, const LinkFolders& folders) {
    std::vector<std::wstring> links;
    const std::wstring* desktopNames[] = {&record.desktopLnk, &ShortcutNames.DesktopLnk};
    const std::wstring* quickLaunchNames[] = {&record.programGroupLnk, &ShortcutNames.ProgramGroupLnk};
    for (int i = 0; i < 2; ++i) {
        if (folders.desktop[0] != L'\0') links.push_back(LinkIn(folders.desktop, *desktopNames[i]));
        if (folders.quickLaunch[0] != L'\0') links.push_back(LinkIn(folders.quickLaunch, *quickLaunchNames[i]));
    }
    // The uninstaller finds the group by the name registered under HKLM; a name given
    // twice is looked at once.
    std::unordered_set<std::wstring> groups;
    for (const std::wstring& group :
         {ReadUninstallValue("DisplayName"), record.programGroupName, ShortcutNames.ProgramGroupName}) {
        if (!groups.insert(FoldPath(group)).second) continue;
        for (const std::wstring& link : GroupLinks(group, folders)) links.push_back(link);
    }
    return links;
}

// The folders already seen to be no link, so that the files of one folder have it
// looked at once.
using LinkFreeFolders = std::unordered_set<std::wstring>;

// CrossesLink (recorded_files.h), each folder looked at once per set-aside.
bool CrossesLinkCached(const RecordedFile& file, LinkFreeFolders* linkFree) {
    const std::wstring path = file.path;
    for (size_t at = file.baseLength;; at = path.find(L'\\', at + 1)) {
        if (at == std::wstring::npos) return false;
        const std::wstring folder = path.substr(0, at);
        if (linkFree->count(folder) != 0) continue;
        if (IsLink(folder.c_str())) return true;
        linkFree->insert(folder);
    }
}

}  // namespace

// Whether original has content of ours to keep: a file, not a folder, not a link.
bool IsPlainFile(const std::wstring& original) {
    const DWORD attributes = GetFileAttributesW(original.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           !IsLinkAt(original.c_str(), attributes);
}

LinkFolders ReadLinkFolders() {
    LinkFolders folders;
    if (!UserShellFolder(CSIDL_DESKTOP, folders.desktop)) folders.desktop[0] = L'\0';
    if (!UserShellFolder(CSIDL_PROGRAMS, folders.programs)) folders.programs[0] = L'\0';
    wchar_t appData[kPathChars];
    if (!UserShellFolder(CSIDL_APPDATA, appData) ||
        !FormatText(folders.quickLaunch, L"%s\\%s", appData, kQuickLaunchFolder)) {
        folders.quickLaunch[0] = L'\0';
    }
    return folders;
}

int SetAsidePrevious(const std::vector<std::wstring>& planned) {
    InstallTransaction& t = installTransaction;
    t = InstallTransaction();
    t.asideDir = FreeAsideFolder();
    t.planned = planned;

    UninstallRecord record;
    const std::wstring recordPath = installContext.installDir + L"\\" + kRecordFile;
    ReadUninstallRecord(recordPath.c_str(), &record);
    SaveUninstallKey(t);
    SaveRecordedValues(t, record);

    // The links of the new installation are destinations too.
    const LinkFolders linkFolders = ReadLinkFolders();
    if (linkFolders.desktop[0] != L'\0') t.planned.push_back(LinkIn(linkFolders.desktop, ShortcutNames.DesktopLnk));
    if (linkFolders.quickLaunch[0] != L'\0') {
        t.planned.push_back(LinkIn(linkFolders.quickLaunch, ShortcutNames.ProgramGroupLnk));
    }
    std::wstring group;
    wchar_t groupPath[kPathChars];
    if (ProgramGroupFolder(ShortcutNames.ProgramGroupName, &group) && linkFolders.programs[0] != L'\0' &&
        ProgramGroupPath(linkFolders.programs, group, groupPath)) {
        t.planned.push_back(LinkIn(groupPath, ShortcutNames.ProgramGroupLnk));
        t.planned.push_back(LinkIn(groupPath, ShortcutNames.UninstallLnk));
    }
    t.planned.erase(std::remove(t.planned.begin(), t.planned.end(), std::wstring()), t.planned.end());

    // Everything to keep is listed, and journalled, before the first file moves; the
    // destinations after the last one, before anything is placed.
    std::vector<char> kinds;
    std::vector<std::wstring> movedFiles;
    const std::wstring& installDir = installContext.installDir;
    // The old uninstaller runs from its folder and reads its record there: those stay
    // in place, copied, whatever the record lists.
    for (const wchar_t* own : {kUninstallerExe, kRecordFile, L"config.ini"}) {
        ListAside(installDir + L"\\" + own, &kinds, kCopied);
    }
    LinkFreeFolders linkFree;
    for (const std::wstring& name : record.files) {
        // The record lies where the user can write: only what the uninstaller itself
        // would remove is taken, and never through a link.
        RecordedFile file;
        if (!ResolveRecordedFile(name.c_str(), installDir.c_str(), installContext.userDataDir.c_str(), &file) ||
            CrossesLinkCached(file, &linkFree)) {
            continue;
        }
        if (ListAside(file.path, &kinds, kMoved)) movedFiles.push_back(file.path);
    }
    for (const std::wstring& link : LinksToKeep(record, linkFolders)) {
        if (!link.empty()) ListAside(link, &kinds, kMoved);
    }
    // What the new installation replaces without the old one naming it. Nothing lies
    // below a folder that does not exist.
    const bool haveInstallDir = GetFileAttributesW(installDir.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool haveUserData = GetFileAttributesW(installContext.userDataDir.c_str()) != INVALID_FILE_ATTRIBUTES;
    for (const std::wstring& destination : t.planned) {
        const bool underInstall = StartsWithFolder(destination, installDir);
        const bool underUserData = StartsWithFolder(destination, installContext.userDataDir);
        if ((underInstall && !haveInstallDir) || (!underInstall && underUserData && !haveUserData)) continue;
        if (ListAside(destination, &kinds, kMoved) && underInstall) movedFiles.push_back(destination);
    }
    if (kinds.empty()) return 1;  // nothing of a previous installation is here

    // Whole folders move in one rename; their files' places are inside the folder's.
    const std::vector<FolderAside> folderMoves = GroupWholeFolders(kinds);
    if (!OpenSetAside(JournalOf(0, kinds)) || !PutFoldersAside(folderMoves) || !PutListedAside(0, kinds) ||
        !AppendJournal(PlannedLines())) {
        LogFormat(L"[err] 无法备份原有安装%s,未改动原有安装", installDir);
        RestorePrevious();
        return 0;
    }
    // Folders the moves left empty go too, so that whole folders of the new installation
    // can move into their place. They come back with the files on a rollback.
    RemoveEmptyFoldersBelow(movedFiles, {installContext.installDir});
    return 1;
}

int SetAsideBeforeReplacing(const wchar_t* path) {
    InstallTransaction& t = installTransaction;
    std::vector<char> kinds;
    const size_t first = t.files.size();
    if (!ListAside(path, &kinds, kMoved)) return 1;
    // A journal opened only now (nothing of a previous installation was there to set
    // aside) is opened while files are being placed: its first record names the
    // destinations too.
    const bool journalled = t.journal.Valid() ? AppendJournal(JournalOf(first, kinds))
                                              : OpenSetAside(PlannedLines() + JournalOf(first, kinds));
    return journalled && PutListedAside(first, kinds);
}
