// Which folders the installer accepts as its installation folder, whether named by
// "-dir" or derived from APPDATA: the elevated run writes and removes there.
#pragma once
#include <string>

// 1 when dir is an absolute folder on a drive ("X:\...") or a UNC share
// ("\\server\share\..."), below the drive or share root, not one of the folders
// protected removal refuses, whose every segment is a plain name (not empty, not "." or
// "..", no trailing dot or blank, no character Windows forbids), and that leaves room
// in the path buffer for its own files. One trailing backslash is allowed and dropped:
// usable receives the folder without it.
int CheckInstallDir(const std::wstring& dir, std::wstring* usable);
