// How a run of VarnuSetup.exe or uninst.exe ended, in the Windows Installer codes that
// deployment tools already read. Both programs take them from here.
#pragma once

// VarnuSetup.exe
constexpr int kExitInstalled = 0;            // the new installation is complete
constexpr int kExitInstalledRestart = 3010;  // complete; replaced files in use go at restart
constexpr int kExitFailed = 1603;            // failed; the previous installation kept or restored
constexpr int kExitAnotherInstaller = 1618;  // another installer holds "InstallWnd"
constexpr int kExitBadCommandLine = 1639;    // "-dir" names no usable folder

// uninst.exe: kExitFailed when it failed or refused part of the removal (a record it does
// not trust, a key that registers another uninstaller, a file or value that would not
// go), and kExitAnotherInstaller when another uninstaller, or an installer that took
// over from one, held "Installer" for too long.
constexpr int kExitRemoved = 0;              // the installation is removed
constexpr int kExitRemovedRestart = 3010;    // removed; files in use go at the next restart
constexpr int kExitUserCancelled = 1602;     // asked without "/S", the user said no
