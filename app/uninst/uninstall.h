// Removal of an installation: recorded files, the registry values and links that are
// trusted to be this installation's, the uninstall registration, the record, the
// running uninstaller and the folders left empty.
#pragma once
#include <string>
#include <vector>

#include "common/record_reader.h"
#include "common/recorded_files.h"

struct UninstallFolders {
    std::wstring installDir;   // the "_?=" folder, else the uninstaller's own folder
    std::wstring userDataDir;  // %APPDATA%\Varnu, as the installer names it
    std::wstring selfPath;     // the running uninstaller
    std::wstring tempDir;      // the temporary folder, without a trailing separator
    bool selfInInstallDir = true;  // the running uninstaller lies in installDir
};

// The folders of the running process, with givenInstallDir (the "_?=" folder) when not
// null, which must be a usable, existing folder (IsUsableInstallDir); 0 after an error
// line when it is not, or when the own path cannot be read whole.
int GetUninstallFolders(UninstallFolders* folders, const std::wstring* givenInstallDir = nullptr);

// Where the record's file names are resolved; the running uninstaller is left to
// MoveSelfAside.
RecordedFileFolders RecordFoldersOf(const UninstallFolders& folders);

// Deletes one registry value of the trusted list (RegistryRootOf names the hive); the
// key itself stays. 1 when the value is gone (or was never there).

int RemoveRecordedValue(const RecordedValue& value);

// The installer writes the client identifier into config.ini after the record; the
// application may keep settings of its own there, so only the identifier goes, and the
// file with it when nothing else is left in it.
void RemoveClientIdentity(const UninstallFolders& folders);

// Removes the desktop link and the Quick Launch link of these names.
void RemoveNamedShortcuts(const std::wstring& desktopLnk, const std::wstring& programGroupLnk);

// Removes the links in folder (a shell folder) whose target is one of targets.
void RemoveLinksTo(const wchar_t* folder, const std::vector<std::wstring>& targets);

// Removes, from the program group of this name, the links that start this
// installation's Varnu.exe or uninst.exe; the user's own links there stay.
void RemoveOwnLinksFromGroup(const std::wstring& name, const UninstallFolders& folders);
// Removes the program group folder of this name when nothing is left in it.
void RemoveProgramGroup(const std::wstring& name);

// Deletes the uninstall key (32-bit view); 1 when it is gone (or was never there).
int RemoveUninstallEntry();

// Moves the running uninstaller into a new folder of its own in tempDir (run_folder.h),
// or, when that fails, renames it in place to uninst.exe.old; either is left for a later
// run to remove, never scheduled for the restart. 1 when it left its name; movedTo, when
// given, receives its new path.
int MoveSelfAside(const UninstallFolders& folders, std::wstring* movedTo = nullptr);

// The whole removal, in order. Registry values, the program group and the uninstall
// key are taken from HKLM only, and only when the key registers this installation
// folder (RegisteredInstallDir); the
// record's shortcut names only when its digest is the one kept there. Without a usable
// record no file is removed and the uninstaller stays where it is; one that lies in the
// installation folder moves itself out. Copies an earlier run renamed aside beside the
// recorded files (".old") go too. The exit code (installer/exit_codes.h): removed, or
// failed when any part was refused or would not go.
int RunUninstall(const UninstallFolders& folders);
