// Setting the previous installation aside and putting it back.
#include "transaction.h"

#include <shlobj.h>

#include <cwchar>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/names.h"
#include "common/path_compare.h"
#include "common/product.h"
#include "common/protected_folder.h"
#include "common/record_reader.h"
#include "common/recorded_files.h"
#include "common/removal.h"
#include "common/text.h"
#include "common/trusted_record.h"

InstallTransaction installTransaction;
const wchar_t kAsideFolderName[] = L".setup-previous";

namespace {

const wchar_t kModule[] = L".\\transaction";
constexpr size_t kFilesPerAsideFolder = 200;  // many files in one folder make every create slow

// Copies one file aside. A missing path, a folder or a link has no content of ours to
// keep and gives 1 without a copy.
int CopyAside(const std::wstring& original) {
    InstallTransaction& t = installTransaction;
    const DWORD attributes = GetFileAttributesW(original.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 1;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return 1;
    const std::wstring folded = FoldPath(original);
    if (t.asideIndex.count(folded) != 0) return 1;

    if (GetFileAttributesW(t.asideDir.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // A fresh installation folder is made here, and noted, when the first thing set
        // aside is a link of an earlier installation elsewhere.
        if (!MakeDestinationFolders(t.asideDir.c_str(), installContext.installDir)) return 0;
        if (!CreateProtectedFolder(t.asideDir.c_str())) {
            LOG_FILE_ERROR(t.asideDir.c_str());
            return 0;
        }
    }
    const size_t number = t.files.size();
    const std::wstring folder = t.asideDir + L"\\" + std::to_wstring(number / kFilesPerAsideFolder);
    if (number % kFilesPerAsideFolder == 0 && !CreateDirectoryW(folder.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        LOG_FILE_ERROR(folder.c_str());
        return 0;
    }
    const std::wstring aside = folder + L"\\" + std::to_wstring(number);
    if (original.size() >= static_cast<size_t>(kPathChars) || aside.size() >= static_cast<size_t>(kPathChars)) {
        LogPathTooLong(original.size() >= static_cast<size_t>(kPathChars) ? original.c_str() : aside.c_str(),
                       __LINE__, kModule);
        return 0;
    }
    if (!CopyFileW(original.c_str(), aside.c_str(), TRUE)) {
        LOG_FILE_ERROR(original.c_str());
        return 0;
    }
    t.files.push_back({original, aside, GetFileAttributesW((original + L".old").c_str()) != INVALID_FILE_ATTRIBUTES});
    t.asideIndex[folded] = number;
    return 1;
}

// A registry value as the narrow calls of the installer and uninstaller name it.
SavedValue ReadValue(HKEY root, const std::wstring& path, const std::wstring& name) {
    SavedValue saved;
    saved.root = root;
    saved.path = path;
    saved.name = name;
    ScopedKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return saved;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &saved.type, nullptr, &bytes) != ERROR_SUCCESS) {
        return saved;
    }
    saved.data.resize(bytes);
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &saved.type, saved.data.data(), &bytes) ==
        ERROR_SUCCESS) {
        saved.data.resize(bytes);
        saved.existed = true;
    }
    return saved;
}

void SaveUninstallKey() {
    InstallTransaction& t = installTransaction;
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeyW, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return;
    t.hadUninstallKey = true;
    DWORD count = 0;
    DWORD longestName = 0;
    if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return;
    }
    std::vector<wchar_t> name(longestName + 1);
    for (DWORD index = 0; index < count; ++index) {
        DWORD nameChars = static_cast<DWORD>(name.size());
        if (RegEnumValueW(key.Get(), index, name.data(), &nameChars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            continue;
        }
        SavedValue value = ReadValue(HKEY_LOCAL_MACHINE, kUninstallKeyW, std::wstring(name.data(), nameChars));
        if (value.existed) t.uninstallKey.push_back(value);
    }
}

// The values the old uninstaller removes: those of the trusted list under HKLM. Names
// are never taken from a record the user may have edited: the record's own list counts
// only when its digest is the one recorded under HKLM.
void SaveRecordedValues(const UninstallRecord& record) {
    std::vector<RecordedValue> values;
    ReadTrustedRegistryList(&values);
    std::wstring recorded;
    if (!record.digest.empty() && ReadTrustedDigest(kRecordDigestValue, &recorded) && recorded == record.digest) {
        values.insert(values.end(), record.values.begin(), record.values.end());
    }
    for (const RecordedValue& value : values) {
        const HKEY root = RegistryRootOf(value.Root);
        // The installer wrote them through the ANSI calls; these are the names those calls use.
        installTransaction.values.push_back(
            ReadValue(root, AnsiToWide(Utf8ToAnsi(value.Path)), AnsiToWide(Utf8ToAnsi(value.Key))));
    }
}

bool ShellFolder(int csidl, wchar_t (&folder)[kPathChars]) {
    return SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE) != FALSE;
}

int CopyLinkAside(const wchar_t* folder, const std::wstring& name) {
    if (!IsPlainName(name)) return 1;  // never made, so nothing to keep
    wchar_t link[kPathChars];
    if (!FormatText(link, L"%s\\%s.lnk", folder, name)) return 1;
    return CopyAside(link);
}

int CopyGroupAside(const std::wstring& name) {
    std::wstring folder;
    wchar_t programs[kPathChars];
    wchar_t pattern[kPathChars];
    if (name.empty() || !ProgramGroupFolder(name, &folder) || !ShellFolder(CSIDL_PROGRAMS, programs) ||
        !FormatText(pattern, L"%s\\%s\\*.lnk", programs, folder)) {
        return 1;  // never made, so nothing to keep
    }
    std::vector<std::wstring> links;
    WIN32_FIND_DATAW entry;
    {
        ScopedFind find(FindFirstFileW(pattern, &entry));
        for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &entry) != FALSE) {
            if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
            links.push_back(std::wstring(programs) + L"\\" + folder + L"\\" + entry.cFileName);
        }
    }
    for (const std::wstring& link : links) {
        if (!CopyAside(link)) return 0;
    }
    return 1;
}

// The links the old uninstaller removes: named by the registration and its record, or,
// without them, by the new manifest, which names the same links in an ordinary update.
int CopyLinksAside(const UninstallRecord& record) {
    wchar_t desktop[kPathChars];
    wchar_t appData[kPathChars];
    wchar_t quickLaunch[kPathChars];
    const bool haveDesktop = ShellFolder(CSIDL_DESKTOP, desktop);
    const bool haveQuickLaunch =
        ShellFolder(CSIDL_APPDATA, appData) && FormatText(quickLaunch, L"%s\\%s", appData, kQuickLaunchFolder);
    const std::wstring* desktopNames[] = {&record.desktopLnk, &ShortcutNames.DesktopLnk};
    const std::wstring* quickLaunchNames[] = {&record.programGroupLnk, &ShortcutNames.ProgramGroupLnk};
    for (int i = 0; i < 2; ++i) {
        if (haveDesktop && !CopyLinkAside(desktop, *desktopNames[i])) return 0;
        if (haveQuickLaunch && !CopyLinkAside(quickLaunch, *quickLaunchNames[i])) return 0;
    }
    // The uninstaller finds the group by the name registered under HKLM.
    for (const std::wstring& group : {ReadUninstallValue("DisplayName"), record.programGroupName,
                                      ShortcutNames.ProgramGroupName}) {
        if (!CopyGroupAside(group)) return 0;
    }
    return 1;
}

int CopyRecordedFilesAside(const UninstallRecord& record) {
    const std::wstring& installDir = installContext.installDir;
    for (const std::wstring& name : record.files) {
        // The record lies where the user can write: only what the uninstaller itself
        // would remove is taken, and never through a link.
        RecordedFile file;
        if (!ResolveRecordedFile(name.c_str(), installDir.c_str(), installContext.userDataDir.c_str(), &file) ||
            CrossesLink(file, [](const wchar_t* path) { return IsReparsePoint(path); })) {
            continue;
        }
        if (!CopyAside(file.path)) return 0;
    }
    for (const wchar_t* own : {L"uninst.exe", L"uninstall.xml", L"config.ini"}) {
        if (!CopyAside(installDir + L"\\" + own)) return 0;
    }
    return 1;
}

void RestoreValue(const SavedValue& value) {
    ScopedKey key;
    LONG status = RegCreateKeyExW(value.root, value.path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(),
                                  nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key.Get(), value.name.c_str(), 0, value.type, value.data.data(),
                                static_cast<DWORD>(value.data.size()));
    }
    if (status != ERROR_SUCCESS) LogApiError(static_cast<DWORD>(status), L"RegSetValueExW", __LINE__, kModule);
}

}  // namespace

int SetAsidePrevious() {
    InstallTransaction& t = installTransaction;
    t = InstallTransaction();
    t.asideDir = installContext.installDir + L"\\" + kAsideFolderName;
    // What a run killed midway set aside; the installation it belonged to is replaced now.
    if (!RemoveWholeTree(t.asideDir.c_str())) {
        LogFormat(L"[err] 无法清除上次备份%s,未改动原有安装", t.asideDir);
        return 0;
    }

    UninstallRecord record;
    const std::wstring recordPath = installContext.installDir + L"\\uninstall.xml";
    ReadUninstallRecord(recordPath.c_str(), &record);
    SaveUninstallKey();
    SaveRecordedValues(record);
    if (!CopyRecordedFilesAside(record) || !CopyLinksAside(record)) {
        LogFormat(L"[err] 无法备份原有安装%s,未改动原有安装", installContext.installDir);
        DiscardSetAside();
        return 0;
    }
    return 1;
}

int SetAsideBeforeReplacing(const wchar_t* path) { return CopyAside(path); }

int MakeDestinationFolders(const wchar_t* destination, const std::wstring& base, bool* fresh) {
    InstallTransaction& t = installTransaction;
    const std::wstring path = destination;
    const size_t last = path.rfind(L'\\');
    if (last == std::wstring::npos) return 1;
    const std::wstring parent = path.substr(0, last);

    if (fresh != nullptr) *fresh = false;
    // The base folder and the folders above it are taken as they are; the missing ones
    // are made and noted.
    if (t.readyFolders.count(base) == 0 && GetFileAttributesW(base.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::vector<std::wstring> missing;
        std::wstring folder = base;
        while (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
            missing.push_back(folder);
            const size_t cut = folder.rfind(L'\\');
            if (cut == std::wstring::npos || cut < 3) break;
            folder.erase(cut);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!CreateDirectoryW(it->c_str(), nullptr)) {
                LOG_FILE_ERROR(it->c_str());
                return 0;
            }
            t.madeFolders.push_back(*it);
        }
        t.freshFolders.insert(base);
    }
    t.readyFolders.insert(base);
    const bool below = parent == base || (parent.size() > base.size() &&
                                          parent.compare(0, base.size(), base) == 0 && parent[base.size()] == L'\\');
    if (!below) return CreateParentDirectories(destination);

    // Below base every level is a real folder: a link is removed as a link, never
    // written through. A folder checked or made once in this run is not checked again
    // for every file in it.
    if (t.readyFolders.count(parent) != 0) {
        if (fresh != nullptr) *fresh = t.freshFolders.count(parent) != 0;
        return 1;
    }
    for (size_t end = parent.find(L'\\', base.size() + 1);; end = parent.find(L'\\', end + 1)) {
        const std::wstring folder = end == std::wstring::npos ? parent : parent.substr(0, end);
        if (folder.size() > base.size() && t.readyFolders.count(folder) == 0) {
            const DWORD attributes = GetFileAttributesW(folder.c_str());
            bool make = attributes == INVALID_FILE_ATTRIBUTES;
            if (!make && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
                LogFileError(ERROR_DIRECTORY, folder.c_str(), __LINE__, kModule);  // a file stands there
                return 0;
            }
            if (!make && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                if (!RemoveReparsePoint(folder.c_str())) {
                    LOG_FILE_ERROR(folder.c_str());
                    return 0;
                }
                make = true;
            }
            if (make) {
                if (!CreateDirectoryW(folder.c_str(), nullptr)) {
                    LOG_FILE_ERROR(folder.c_str());
                    return 0;
                }
                t.madeFolders.push_back(folder);
                t.freshFolders.insert(folder);
            }
            t.readyFolders.insert(folder);
        }
        if (end == std::wstring::npos) {
            if (fresh != nullptr) *fresh = t.freshFolders.count(parent) != 0;
            return 1;
        }
    }
}

void ForgetReadyFolders() {
    installTransaction.readyFolders.clear();
    installTransaction.freshFolders.clear();
}

void NotePlaced(const wchar_t* path) { installTransaction.placed.push_back(path); }

int RestorePrevious() {
    InstallTransaction& t = installTransaction;
    int whole = 1;
    for (auto it = t.placed.rbegin(); it != t.placed.rend(); ++it) {
        SetFileAttributesW(it->c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(it->c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) DeleteFileWithFallback(it->c_str());
    }
    for (auto it = t.placedFolders.rbegin(); it != t.placedFolders.rend(); ++it) RemoveWholeTree(it->c_str());
    for (const SetAsideFile& file : t.files) {
        CreateParentDirectories(file.original.c_str());
        SetFileAttributesW(file.original.c_str(), FILE_ATTRIBUTE_NORMAL);
        // Moved back where it can be (same volume, no room needed on a full disk); a
        // moved file then takes the rights of its folder, not those of the aside folder.
        if (MoveFileExW(file.aside.c_str(), file.original.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            InheritFromParent(file.original.c_str());
        } else if (!CopyFileW(file.aside.c_str(), file.original.c_str(), FALSE)) {
            LOG_FILE_ERROR(file.original.c_str());
            whole = 0;
        }
    }
    RemoveRenamedInUseCopies(false);
    for (auto it = t.madeFolders.rbegin(); it != t.madeFolders.rend(); ++it) RemoveDirectoryW(it->c_str());
    if (t.hadUninstallKey) {
        for (const SavedValue& value : t.uninstallKey) RestoreValue(value);
    }
    for (const SavedValue& value : t.values) {
        if (value.existed) RestoreValue(value);
    }
    // Nothing set aside may be lost: what could not be put back stays where it is.
    if (whole) DiscardSetAside();
    return whole;
}

void RemoveRenamedInUseCopies(bool earlier) {
    constexpr int kTries = 20;         // a terminated process lets go of its image shortly after
    constexpr DWORD kPauseMs = 100;
    for (const SetAsideFile& file : installTransaction.files) {
        const std::wstring old = file.original + L".old";
        if ((file.oldCopyExisted && !earlier) || GetFileAttributesW(old.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL);
        bool gone = false;
        for (int attempt = 0; attempt < kTries && !gone; ++attempt) {
            if (attempt > 0) Sleep(kPauseMs);
            gone = DeleteFileW(old.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
        }
        if (!gone) ++filesPendingRestart;  // already scheduled by whoever renamed it
    }
}

void DiscardSetAside() {
    InstallTransaction& t = installTransaction;
    if (!t.asideDir.empty() && GetFileAttributesW(t.asideDir.c_str()) != INVALID_FILE_ATTRIBUTES) {
        RemoveWholeTree(t.asideDir.c_str());
    }
    t.files.clear();
    t.asideIndex.clear();
}
