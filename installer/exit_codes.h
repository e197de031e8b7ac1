// How a run ended, in the Windows Installer codes that deployment tools already read.
#pragma once

constexpr int kExitInstalled = 0;            // the new installation is complete
constexpr int kExitInstalledRestart = 3010;  // complete; replaced files in use go at restart
constexpr int kExitFailed = 1603;            // failed; the previous installation kept or restored
constexpr int kExitAnotherInstaller = 1618;  // another installer holds "InstallWnd"
constexpr int kExitBadCommandLine = 1639;    // "-dir" names no usable folder
