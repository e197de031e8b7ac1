// Shell links: the program group, the desktop link and the Quick Launch link.
#pragma once

int CreateShellLink(const wchar_t* linkPath, const wchar_t* targetPath, int workingDirectory);
// Notifies the shell of event for path, then of a folder update for path cut at its
// last backslash (in place).
void NotifyShellChange(long event, wchar_t* path);
int CreateProgramGroup();
int CreateDesktopShortcut();
int CreateQuickLaunchShortcut();
