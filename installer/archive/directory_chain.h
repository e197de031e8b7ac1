// Folder chains below the unpack directory, made of real folders only: the installer
// runs elevated over a user-writable folder, so links found there are never followed.
#pragma once
#include <cstddef>

// For every prefix of path that ends just before a "\" or "/", shortest first, and
// finally for the whole path: when nothing is there, create the folder. A prefix longer
// than rootLength that is a link (reparse point) is removed, the link only, and made a
// real folder. Failures are ignored.
void EnsureDirectoryChain(const wchar_t* path, size_t rootLength);

// Like EnsureDirectoryChain, but only replaces links by real folders; missing folders
// stay missing.
void ReplaceLinkedFolders(const wchar_t* path, size_t rootLength);
