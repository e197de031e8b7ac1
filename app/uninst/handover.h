// uninst.exe started from the installation folder without "_?=" (the program group's
// link, an entry an earlier installer wrote) hands the removal over to the verified copy
// in the administrators-only folder (uninstaller_copy.h): the copy runs as administrator
// from a folder no user can write, and, since the running uninstaller first moves itself
// out, the installation folder can go whole.
#pragma once
#include <windows.h>

#include <string>

#include "app/uninst/uninstall.h"

// When the copy of the installation's user is there and its digest is the one recorded
// under HKLM: moves this uninstaller out of the installation folder (as the user), starts
// the copy with this one's arguments and "_?=<installation folder>", and waits for it to
// end. 1 and its exit code when it ran; this uninstaller is put back under its name when
// the copy left the installation's record (it removed no file), as an uninstaller
// without a usable record stays. The copy logs the run; this one logs nothing. 0, with
// nothing changed, when there is no verified copy or it cannot be started: this
// uninstaller then does the work itself.
int HandOverToVerifiedCopy(const UninstallFolders& own, const wchar_t* commandLine, DWORD* exitCode);
