// Guarded removal of folder trees, refusing system folders and drive roots. Built on the
// file primitives (files.h) alone; run folders (run_folder.h) build on it.
#pragma once

// Removes a folder with everything in it; nonzero when the folder itself is gone.
// Refuses (0) an empty path, the system folders and drive roots, and paths that do not
// fit the 260-character buffers. Never follows a junction or symbolic link: the link
// itself is removed, never what it points to. Folders whose names begin with "." are
// kept, and with them their parents.
int RemoveDirectoryTree(const wchar_t* path);

// True for the system folders and drive roots that RemoveDirectoryTree refuses, given
// with or without a trailing separator, in any letter case.
bool IsProtectedFolder(const wchar_t* path);

// Removes whatever lies at path, for places that are the installer's own (its staging
// and set-aside folders): the entry itself and, for a folder, everything in it, folders
// named ".xxx" included, without a line per file; links are removed as links, never
// followed. Protected system folders and drive roots are refused. 1 when nothing is
// left at path.
int RemoveWholeTree(const wchar_t* path);
