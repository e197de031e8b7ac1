// Shutdown of a previous installation: the running application is stopped first, then
// (once the installation is set aside) its uninstaller runs silently from its verified
// copy in the administrators-only folder (uninstaller_copy.h), told the installation
// folder, and is followed through its process until it has ended; without such a copy
// (an installation made before it was kept, or one whose bytes are not the recorded
// ones) the installer removes the recorded files itself, as the user. The uninst.exe in
// the installation folder is the user's and is never started. A named mutex anyone can
// create decides nothing here.
#pragma once
#include <windows.h>

// Whether installDir holds an uninst.exe: only then is there a predecessor to stop.
bool HasPredecessor();

// Terminates every process whose executable is installDir\Varnu.exe and waits until
// they have let go of their files. 1 when none is left running.
int StopApplication();

// Checks the predecessor's verified copy and, when it is trusted, creates its process
// suspended, on a thread of its own: Windows' work of starting a process is done while
// the archive unpacks, and nothing of the uninstaller runs before
// RunPredecessorUninstaller resumes it, once the installation is set aside. Call it
// only while nothing is left to recover, since recovery may put another one back.
void PrepareUninstaller();

// Ends a prepared uninstaller that was never resumed (the run stopped before it).
void DiscardPreparedUninstaller();

// Starts the predecessor's verified copy (the prepared one when there is one) when its
// digest is the one recorded under HKLM, and waits for its process: at most
// kUninstallerWaitMs, then it is terminated and waited for again. Without a trusted
// uninstaller the recorded files are removed here.
// 1 when no uninstaller of the predecessor is running any more; 0 (after an error line)
// when one still runs, since it could remove what this run places.
int RunPredecessorUninstaller();

// How long the predecessor's uninstaller may work before it is terminated.
constexpr DWORD kUninstallerWaitMs = 30000;

// Removes the files that installDir\uninstall.xml names, by the uninstaller's rules
// (names contained in the installation and user-data folders, links never followed);
// 1 when the record could be read.
int RemoveRecordedFilesOf(const wchar_t* installDir, const wchar_t* userDataDir);
