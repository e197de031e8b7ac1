// What the installer and uninst.exe both know about an installation: the file names in
// its folder, the uninstall key and its values, the names in uninstall.xml, the Quick
// Launch folder and how a recorded root names a registry hive.
#pragma once
#include <windows.h>

#include <string>

// Files in the installation folder.
inline constexpr wchar_t kApplicationExe[] = L"Varnu.exe";
inline constexpr wchar_t kUninstallerExe[] = L"uninst.exe";
inline constexpr wchar_t kRecordFile[] = L"uninstall.xml";

// The uninstall key under HKEY_LOCAL_MACHINE, 32-bit view; the installer writes it with
// the narrow calls, the uninstaller reads it with the wide ones.
inline constexpr char kUninstallKeyA[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnu";
inline constexpr wchar_t kUninstallKeyW[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnu";
inline constexpr char kDisplayIconValue[] = "DisplayIcon";
inline constexpr char kDisplayNameValue[] = "DisplayName";
inline constexpr char kDisplayVersionValue[] = "DisplayVersion";
inline constexpr char kPublisherValue[] = "Publisher";
inline constexpr char kUninstallStringValue[] = "UninstallString";
inline constexpr char kUrlInfoAboutValue[] = "UrlInfoAbout";
// The values deployment tools read: REG_SZ the quiet command line, the folder and the
// date of the first installation (yyyymmdd); REG_DWORD the size in KiB and the two flags
// that say the entry offers removal only.
inline constexpr char kQuietUninstallStringValue[] = "QuietUninstallString";
inline constexpr char kInstallLocationValue[] = "InstallLocation";
inline constexpr char kInstallDateValue[] = "InstallDate";
inline constexpr char kEstimatedSizeValue[] = "EstimatedSize";
inline constexpr char kNoModifyValue[] = "NoModify";
inline constexpr char kNoRepairValue[] = "NoRepair";

// The trusted record beside those values. Only administrators can write HKLM, while the
// installation folder and its uninstall.xml are the user's, so what the elevated
// programs start or delete is checked against these:
// - kUninstallerDigestValue, kRecordDigestValue: REG_SZ, the SHA-256 of the installed
//   uninst.exe and of uninstall.xml as 64 lower-case hexadecimal digits;
// - kRegistryListValue: REG_MULTI_SZ, the registry values the installer wrote or
//   deleted, three strings per value (Root, Path, Key, in that order), each string
//   preceded by kRegistryFieldMark so that an empty field (the default value, the root
//   key itself) is still a string of its own; the list ends as every REG_MULTI_SZ does.
inline constexpr char kUninstallerDigestValue[] = "VarnuUninstallerSha256";
inline constexpr char kRecordDigestValue[] = "VarnuRecordSha256";
inline constexpr char kRegistryListValue[] = "VarnuRegistryValues";
inline constexpr wchar_t kRegistryFieldMark = L'>';

// While an update may still roll back, the digest of the registry data it saved in its
// set-aside folder (REG_SZ, 64 hexadecimal digits), beside the uninstall key: the old
// uninstaller removes that key, never this one, and a key without a display name is no
// entry of the list of installed programs.
inline constexpr wchar_t kSetAsideKeyW[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnu.SetAside";
inline constexpr wchar_t kSetAsideDigestValueW[] = L"SetAsideSha256";
// Elements and attributes of uninstall.xml.
inline constexpr char kRecordPaths[] = "Paths";
inline constexpr char kRecordFileElement[] = "File";
inline constexpr char kRecordName[] = "name";
inline constexpr char kRecordRegistrys[] = "Registrys";
inline constexpr char kRecordRegistry[] = "Registry";
inline constexpr char kRecordRoot[] = "Root";
inline constexpr char kRecordPath[] = "Path";
inline constexpr char kRecordKey[] = "Key";
inline constexpr char kRecordShortcut[] = "Shortcut";
inline constexpr char kRecordDesktopLnk[] = "DesktopLnk";
inline constexpr char kRecordProgramGroupLnk[] = "ProgramGroupLnk";
inline constexpr char kRecordProgramGroupName[] = "ProgramGroupName";
inline constexpr char kRecordUninstallLnk[] = "UninstallLnk";
inline constexpr char kRecordToolTip[] = "ToolTip";

// Below the user's application-data folder.
inline constexpr wchar_t kQuickLaunchFolder[] = L"Microsoft\\Internet Explorer\\Quick Launch";

// The hive of the user the installation is for: this process's own, unless the entry
// opened another user's (elevated with another administrator's credentials).
inline HKEY currentUserRoot = HKEY_CURRENT_USER;
// "HKEY_LOCAL_MACHINE", exactly, is the machine; any other root text the current user.
inline HKEY RegistryRootOf(const std::string& root) {
    return root == "HKEY_LOCAL_MACHINE" ? HKEY_LOCAL_MACHINE : currentUserRoot;
}
