// The verified copy of the installed uninstaller: uninst.exe in the user's
// administrators-only folder (admin_folder.h), written by the installer from bytes whose
// SHA-256 is the one it records under HKLM, and the only uninstaller ever started as
// administrator. It is told the installation folder on its command line, in the form
// NSIS uninstallers take: "_?=<folder>", last, the rest of the line, unquoted.
#pragma once
#include <windows.h>

#include <string>

#include "common/handles.h"

// The switch that names the installation folder.
inline constexpr wchar_t kInstallDirSwitch[] = L"_?=";
// The installer's mark on the removal it runs as part of an update: the next installation
// writes its copy into the same administrators-only folder, so the folder stays. Without
// it a complete removal takes the folder too.
inline constexpr wchar_t kUpdateSwitch[] = L"-update";

// The uninstall key's two command lines for a copy and an installation folder:
//   UninstallString       "<copy>" _?=<installDir>
//   QuietUninstallString  "<copy>" /S _?=<installDir>
std::wstring UninstallCommand(const std::wstring& copy, const std::wstring& installDir, bool quiet);

// The installation folder an UninstallString registers: the "_?=" folder of that form,
// or, for the form earlier installers wrote (the path of <folder>\uninst.exe, quoted or
// not), its folder. Empty when it is neither.
std::wstring RegisteredInstallDir(const std::wstring& uninstallString);

// What the look for the copy found.
enum class CopyCheck { kTrusted, kNoDigest, kNoCopy, kMismatch, kOpenFailed, kHashFailed };

// Looks for the copy of the user with this SID, as administrator: the recorded digest
// first, then the folder (never made here) and the copy, held against writing, renaming
// and deletion while its bytes are hashed. kTrusted when they are the recorded ones; the
// path is given whenever the folder is ours, the handle stays open for the caller to
// start the program it holds. Logs nothing; *error is a failed call's.
CopyCheck CheckUninstallerCopy(const std::wstring& userSid, std::wstring* path, ScopedHandle* file, DWORD* error);
