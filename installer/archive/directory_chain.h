// Folder chains below the unpack directory, made of real folders only: the installer
// runs elevated over a user-writable folder, so links found there are never followed.
#pragma once
#include <cstddef>
#include <string>

// For every prefix of path that ends just before a "\" or "/", shortest first, and
// finally for the whole path: when nothing is there, create the folder. A prefix longer
// than rootLength that is a link (reparse point) is removed, the link only, and made a
// real folder. Failures are ignored.
void EnsureDirectoryChain(const wchar_t* path, size_t rootLength);

// EnsureDirectoryChain for the folder holding path, skipped when that folder is
// lastFolder, the one made for the previous file: the members of one folder follow each
// other, so each chain is walked once. lastFolder is updated.
void EnsureFolderOf(const std::wstring& path, size_t rootLength, std::wstring& lastFolder);

// Like EnsureDirectoryChain, but only replaces links by real folders; missing folders
// stay missing.
void ReplaceLinkedFolders(const wchar_t* path, size_t rootLength);
