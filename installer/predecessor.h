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

// Checks the predecessor's uninstaller and, when it is trusted, creates its process
// suspended, on a thread of its own: Windows' work of starting a process is done while
// the archive unpacks, and nothing of the uninstaller runs before
// RunPredecessorUninstaller resumes it, once the installation is set aside. Call it
// only while nothing is left to recover, since recovery may put another one back.
void PrepareUninstaller();

// Ends a prepared uninstaller that was never resumed (the run stopped before it).
void DiscardPreparedUninstaller();

// Starts the predecessor's uninstaller (the prepared one when there is one) when its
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
