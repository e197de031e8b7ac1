// Which folders the installer accepts as its installation folder, whether named by
// "-dir" or derived from APPDATA: the elevated run writes and removes there, so a folder
// is judged by what it is (aliases, shares and links resolved), not by its spelling.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Folders no installation may lie at or below, and the profiles folder, below which
// only the user's own profile is allowed. Each without a trailing separator.
struct ProtectedRoots {
    std::vector<std::wstring> systemFolders;  // Windows, both Program Files, ProgramData
    std::wstring profiles;                    // e.g. C:\Users
    std::wstring ownProfile;                  // the user's profile; empty: unknown
};

// What the judgement asks of the system, injected so that tests drive it with tables.
struct DirSystem {
    ProtectedRoots roots;
    std::vector<std::wstring> localNames;  // names of this machine in UNC paths
    // The folder that path names, through 8.3 aliases and links of its nearest existing
    // ancestor; empty when it cannot be told.
    std::function<std::wstring(const std::wstring&)> resolve;
};

// The spelling Windows gives the same folder: "/" as "\", repeated separators as one
// (the leading pair of a UNC path aside), trailing blanks and separators dropped, and a
// "\\?\" or "\\.\" prefix ("\\?\UNC\" for shares) removed.
std::wstring NormaliseDirSpelling(const std::wstring& dir);

// "\\<this machine>\X$\rest" as "X:\rest"; any other path as it is.
std::wstring LocalShareToDrive(const std::wstring& path, const std::vector<std::wstring>& localNames);

// True when path lies at or below a system folder, or below the profiles folder but not
// at or below the user's own profile.
bool IsRefusedLocation(const std::wstring& path, const ProtectedRoots& roots);

// 1 when dir, once normalised, is an absolute folder on a drive ("X:\...") or a UNC share
// ("\\server\share\..."), below the drive or share root, whose every segment is a plain
// name (not empty, not "." or "..", no trailing dot or blank, no character Windows
// forbids), that leaves room in the path buffer for its own files, and that neither as
// spelled nor as resolved is a drive or share root or a refused location. usable
// receives the normalised spelling.
int JudgeInstallDir(const std::wstring& dir, const DirSystem& system, std::wstring* usable);

// This system as the judgement sees it: the known folders, the user's profile read with
// userToken (null: this process's user), this machine's names, and the final path of the
// nearest existing ancestor. A dozen system calls: a run that judges several folders
// asks once.
DirSystem InstallDirSystem(HANDLE userToken);

// The machine's part of InstallDirSystem, the same for every user and looked up with no
// user's token: the known system folders, the profiles folder and this machine's names
// (roots.ownProfile stays empty).
DirSystem MachineDirSystem();

// Completes a MachineDirSystem with the user's profile, read with userToken.
void AddOwnProfile(DirSystem* system, HANDLE userToken);

// JudgeInstallDir against InstallDirSystem(userToken).
int CheckInstallDir(const std::wstring& dir, HANDLE userToken, std::wstring* usable);

// The folder path names as the system resolves it: the nearest existing ancestor through
// its long name and final path (links followed), the rest as spelled. Empty when that
// ancestor exists but cannot be opened.
std::wstring ResolveFolder(const std::wstring& path);
