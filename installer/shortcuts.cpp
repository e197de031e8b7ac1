// Shell links through the shell-link object: the program group with the application
// and uninstall links, the desktop link and the Quick Launch link.
#include "shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>
#include <memory>
#include <string>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/names.h"
#include "common/product.h"
#include "common/user_folders.h"
#include "common/program_group.h"
#include "common/removal.h"
#include "common/text.h"
#include "installer/step_beside.h"

namespace {

const wchar_t kModule[] = L".\\shortcuts";

// The shell allocates item lists with the COM task allocator, so they have to go back through
// CoTaskMemFree.
struct ItemListFree {
    void operator()(ITEMIDLIST* list) const { CoTaskMemFree(list); }
};
using ScopedItemList = std::unique_ptr<ITEMIDLIST, ItemListFree>;

// Logs a name that IsPlainName refuses, shown as the path it would have made.
void LogRefusedName(const wchar_t* folder, const std::wstring& name, int line) {
    wchar_t path[kPathChars];
    if (!FormatText(path, L"%s%s", folder, name)) CopyText(path, folder);
    LogFileError(ERROR_INVALID_NAME, path, line, kModule);
}

// "<installDir>\<file>"; false (logged) when it does not fit.
bool InstalledFile(wchar_t (&path)[kPathChars], const wchar_t* file) {
    if (FormatText(path, L"%s\\%s", installContext.installDir, file)) return true;
    LogPathTooLong(installContext.installDir.c_str(), __LINE__, kModule);
    return false;
}

// "<folder><name>.lnk" for a plain name; false (logged) otherwise.
bool LinkPath(wchar_t (&path)[kPathChars], const wchar_t* folder, const std::wstring& name) {
    // Checked before the path is built: a name such as "..\x" would put the link outside folder.
    if (!IsPlainName(name)) {
        LogRefusedName(folder, name, __LINE__);
        return false;
    }
    if (FormatText(path, L"%s%s%s", folder, name, L".lnk")) return true;
    LogPathTooLong(name.c_str(), __LINE__, kModule);
    return false;
}

// Whether path is a folder, not a link, with nothing in it.
bool IsEmptyRealFolder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           !IsLinkAt(path, attributes) && PathIsDirectoryEmptyW(path) != FALSE;
}

}  // namespace

// Saves a link at linkPath and gives 1, or 0 on failure. COM must be initialized on the calling
// thread. A missing target gives 0 without a log line, and before the old link is touched. A
// nonzero workingDirectory makes the link start in the target's folder. The description comes from
// ShortcutNames.ToolTip, which must be filled in beforehand.
int CreateShellLink(const wchar_t* linkPath, const wchar_t* targetPath, int workingDirectory) {
    if (linkPath == nullptr || targetPath == nullptr) return 0;
    // A path needs room for its terminator, so the longest one has kPathChars - 1 characters; this
    // also lets targetPath fit the folder buffer below.
    if (wcslen(linkPath) >= kPathChars || wcslen(targetPath) >= kPathChars) {
        LogPathTooLong(wcslen(linkPath) >= kPathChars ? linkPath : targetPath, __LINE__, kModule);
        return 0;
    }
    if (!PathExists(targetPath)) return 0;
    // Once the old file is deleted, a failure further down leaves no link in its place.
    if (PathExists(linkPath)) DeleteFileW(linkPath);

    ComPtr<IShellLinkW> link;
    const HRESULT created = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                             link.PutVoid());
    if (FAILED(created)) {
        LOG_STATUS_ERROR(L"CoCreateInstance", created);
        return 0;
    }
    link->SetPath(targetPath);
    link->SetDescription(ShortcutNames.ToolTip.c_str());

    // The same object has two faces: its properties are set through IShellLinkW, the file is
    // written through IPersistFile.
    ComPtr<IPersistFile> file;
    const HRESULT queried = link->QueryInterface(IID_IPersistFile, file.PutVoid());
    if (FAILED(queried)) {
        LOG_STATUS_ERROR(L"QueryInterface", queried);
        return 0;
    }

    if (workingDirectory) {
        wchar_t folder[kPathChars];
        CopyText(folder, targetPath);
        wchar_t* last = wcsrchr(folder, L'\\');
        // C:\App\Varnu.exe gives C:\App. A bare file name has no folder to give, and the link is
        // saved without one.
        if (last != nullptr) {
            *last = L'\0';
            const HRESULT set = link->SetWorkingDirectory(folder);
            if (FAILED(set)) {
                LOG_STATUS_ERROR(L"SetWorkingDirectory", set);
                return 0;
            }
        }
    }
    if (PathExists(targetPath)) link->SetIconLocation(targetPath, 0);

    // Fails when the link's folder does not exist, since nothing here creates it;
    // CreateQuickLaunchShortcut counts on that.
    return SUCCEEDED(file->Save(linkPath, TRUE)) ? 1 : 0;
}

void NotifyShellChange(long event, wchar_t* path) {
    SHChangeNotify(event, SHCNF_PATHW | SHCNF_FLUSH, path, nullptr);
    wchar_t* last = wcsrchr(path, L'\\');
    if (last != nullptr) *last = L'\0';
    // A link path is cut to its folder. A folder path ending in a backslash loses just that
    // backslash, so the update names the folder itself and not its parent.
    SHChangeNotify(SHCNE_UPDATEDIR | SHCNE_INTERRUPT, SHCNF_PATHW | SHCNF_FLUSH, path, nullptr);
}

int CreateProgramGroup() {
    wchar_t programs[kPathChars] = {};
    if (!UserShellFolder(CSIDL_PROGRAMS, programs)) {
        LOG_API_ERROR(L"SHGetSpecialFolderPath");
        return 0;
    }

    // Both forms of the group path are checked before anything is removed.
    wchar_t programsSlash[kPathChars];
    wchar_t group[kPathChars];
    wchar_t groupSlash[kPathChars];
    if (!FormatText(programsSlash, L"%s\\", programs)) {
        LogPathTooLong(programs, __LINE__, kModule);
        return 0;
    }
    std::wstring folder;  // "Company\Product" nests; the links go into the innermost folder
    if (!ProgramGroupFolder(ShortcutNames.ProgramGroupName, &folder)) {
        LogRefusedName(programsSlash, ShortcutNames.ProgramGroupName, __LINE__);
        return 0;
    }
    if (!ProgramGroupPath(programs, folder, group)) return 0;
    if (!FormatText(groupSlash, L"%s\\", group)) {
        LogPathTooLong(group, __LINE__, kModule);
        return 0;
    }

    // Only the innermost folder is replaced: the levels above it may hold other groups.
    // A real folder that holds nothing (an earlier group whose links are set aside) is
    // already what replacing it would make.
    if (!IsEmptyRealFolder(group)) {
        if (PathExists(group)) RemoveDirectoryTree(group);
        CreateProgramGroupParents(programs, folder);
        if (!CreateDirectoryW(groupSlash, nullptr)) LOG_API_ERROR(L"CreateDirectory");
    }

    wchar_t target[kPathChars];
    if (!InstalledFile(target, L"Varnu.exe") || !PathExists(target)) return 0;
    wchar_t linkPath[kPathChars];
    // An unusable application link name skips that link only; the step still fails.
    const bool programLink = LinkPath(linkPath, groupSlash, ShortcutNames.ProgramGroupLnk);
    // Saving a link waits on the shell's handling of it: the uninstall link is saved
    // beside the application's, its lines after the application link's.
    int uninstallSaved = 0;
    StepBeside uninstallLink(InComApartment([&uninstallSaved, &groupSlash] {
        wchar_t uninstaller[kPathChars];
        wchar_t uninstallLinkPath[kPathChars];
        uninstallSaved = InstalledFile(uninstaller, L"uninst.exe") && PathExists(uninstaller) &&
                         LinkPath(uninstallLinkPath, groupSlash, ShortcutNames.UninstallLnk) &&
                         CreateShellLink(uninstallLinkPath, uninstaller, 0);
    }));
    const bool programSaved = !programLink || CreateShellLink(linkPath, target, 1);
    if (!uninstallLink.Finish() || !uninstallSaved || !programSaved) return 0;
    NotifyShellChange(SHCNE_MKDIR | SHCNE_INTERRUPT, groupSlash);
    return programLink ? 1 : 0;
}

int CreateDesktopShortcut() {
    wchar_t target[kPathChars];
    if (!InstalledFile(target, L"Varnu.exe") || !PathExists(target)) return 0;

    wchar_t desktop[kPathChars] = {};
    if (!UserShellFolder(CSIDL_DESKTOP, desktop)) {
        LOG_API_ERROR(L"SHGetSpecialFolderPath");
        return 0;
    }
    wchar_t desktopSlash[kPathChars];
    if (!FormatText(desktopSlash, L"%s\\", desktop)) {
        LogPathTooLong(desktop, __LINE__, kModule);
        return 0;
    }
    wchar_t linkPath[kPathChars];
    if (!LinkPath(linkPath, desktopSlash, ShortcutNames.DesktopLnk)) return 0;
    if (!CreateShellLink(linkPath, target, 1)) return 0;
    NotifyShellChange(SHCNE_CREATE | SHCNE_INTERRUPT, linkPath);
    return 1;
}

// Takes its link name from ProgramGroupLnk; there is no separate one for Quick Launch. Gives 0
// without a log line when the Quick Launch folder is missing, because saving the link then fails.
int CreateQuickLaunchShortcut() {
    wchar_t target[kPathChars];
    if (!InstalledFile(target, L"Varnu.exe") || !PathExists(target)) return 0;

    wchar_t appData[kPathChars] = {};
    {
        ITEMIDLIST* list = nullptr;
        const HRESULT located = UserShellFolderLocation(CSIDL_APPDATA, &list);
        if (FAILED(located)) {
            LOG_STATUS_ERROR(L"SHGetSpecialFolderLocation", located);
            return 0;
        }
        // Owned from here, so the list is freed on both ways out of the block.
        ScopedItemList owned(list);
        if (!SHGetPathFromIDListW(owned.get(), appData)) {
            LOG_API_ERROR(L"SHGetPathFromIDList");
            return 0;
        }
    }

    // The Quick Launch folder is used only where it already exists.
    wchar_t folder[kPathChars];
    if (!FormatText(folder, L"%s\\%s\\", appData, kQuickLaunchFolder)) {
        LogPathTooLong(appData, __LINE__, kModule);
        return 0;
    }
    wchar_t linkPath[kPathChars];
    if (!LinkPath(linkPath, folder, ShortcutNames.ProgramGroupLnk)) return 0;
    if (!CreateShellLink(linkPath, target, 0)) return 0;
    NotifyShellChange(SHCNE_CREATE | SHCNE_INTERRUPT, linkPath);
    return 1;
}
