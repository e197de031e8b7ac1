// Shutdown of a previous installation: the running application is stopped first, then
// (once the installation is set aside) its uninstaller runs silently when it is the one
// this product installed, and is followed through its process until it has ended;
// otherwise the installer removes the recorded files itself. A named mutex anyone can
// create decides nothing here.
#pragma once
#include <windows.h>

// Whether installDir holds an uninst.exe: only then is there a predecessor to stop.
bool HasPredecessor();

// Terminates every process whose executable is installDir\Varnu.exe and waits until
// they have let go of their files. 1 when none is left running.
int StopApplication();

// Starts the predecessor's uninstaller when its digest is the one recorded under HKLM,
// and waits for its process: at most kUninstallerWaitMs, then it is terminated and
// waited for again. Without a trusted uninstaller the recorded files are removed here.
// 1 when no uninstaller of the predecessor is running any more; 0 (after an error line)
// when one still runs, since it could remove what this run places.
int RunPredecessorUninstaller();

// How long the predecessor's uninstaller may work before it is terminated.
constexpr DWORD kUninstallerWaitMs = 30000;

// Removes the files that installDir\uninstall.xml names, by the uninstaller's rules
// (names contained in the installation and user-data folders, links never followed);
// 1 when the record could be read.
int RemoveRecordedFilesOf(const wchar_t* installDir, const wchar_t* userDataDir);
