// Removal of an installation: recorded files and registry values, shortcuts, uninstall
// registration, the record, the running uninstaller and the folders left empty.
#pragma once
#include <string>
#include <vector>

#include "common/record_reader.h"

struct UninstallFolders {
    std::wstring installDir;   // the uninstaller's own folder
    std::wstring userDataDir;  // %APPDATA%\Varnu, as the installer names it
    std::wstring selfPath;     // the running uninstaller
    std::wstring tempDir;      // the temporary folder, without a trailing separator
};

// The folders of the running process; 0 when its own path cannot be read whole.
int GetUninstallFolders(UninstallFolders* folders);

// Deletes one recorded file (see ResolveRecordedFile for what is refused; a refused
// name is logged and left). Links are removed as links, never followed; the running
// uninstaller is left to MoveSelfAside. The folders that may now be empty are added to
// emptied. 1 when the file is gone.
int RemoveRecordedFile(const std::wstring& name, const UninstallFolders& folders,
                       std::vector<std::wstring>* emptied);

// Deletes one recorded registry value ("HKEY_LOCAL_MACHINE" or else the current user);
// the key itself stays.
void RemoveRecordedValue(const RecordedValue& value);

// The installer writes the client identifier into config.ini after the record; the
// application may keep settings of its own there, so only the identifier goes, and the
// file with it when nothing else is left in it.
void RemoveClientIdentity(const UninstallFolders& folders);

// Removes the desktop link, the Quick Launch link and the program group of these names.
void RemoveShortcuts(const std::wstring& desktopLnk, const std::wstring& programGroupLnk,
                     const std::wstring& programGroupName);

// Removes the links in folder (a shell folder) whose target is targetPath.
void RemoveLinksTo(const wchar_t* folder, const std::wstring& targetPath);

// The uninstall key's "DisplayName" and "UninstallString"; empty when missing.
std::wstring ReadUninstallValue(const wchar_t* name);
// Deletes the uninstall key (32-bit view).
void RemoveUninstallEntry();

// Moves the running uninstaller to tempDir\uninst.exe; when that fails, renames it in
// place and has it deleted at the next restart. 1 when it left its name.
int MoveSelfAside(const UninstallFolders& folders);

// Removes the listed folders that are empty, deepest first.
void RemoveEmptyFolders(std::vector<std::wstring> folders);

// The whole removal, in order. Without a usable record only what is known to be this
// installation's goes: its registration, its program group and links to its Varnu.exe.
void RunUninstall(const UninstallFolders& folders);
