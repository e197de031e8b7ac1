// Placing the unpacked application: manifest items to their destinations, the rest of
// the unpacked tree into the installation directory.
#pragma once
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/manifest.h"
#include "installer/record.h"

using ExtractedFileList = std::vector<std::wstring>;

// The paths this run unpacked, folded for comparison without regard to case.
using UnpackedSet = std::unordered_set<std::wstring>;
UnpackedSet MakeUnpackedSet(const std::vector<std::wstring>& paths);

// Every destination the copy steps will write, from the manifest's items and the files
// this run unpacked, and the paths of files.crc and of the record: what the transaction
// keeps aside first when it exists, and what a rollback removes when it did not.
std::vector<std::wstring> PlanDestinations(const FileEntryList& entries,
                                           const std::vector<std::wstring>& unpackedFiles);

// The lengths the unpacking gave the staged files (stagedLengths, by folded staged
// path), under the names the copy steps record them by: relative to the installation
// directory for the tree, the destination for a manifest item.
KnownLengths PlacedLengths(const FileEntryList& entries,
                           const std::unordered_map<std::wstring, unsigned long long>& stagedLengths);

// The copy steps place each file through the update transaction: what a file replaces
// is set aside first, and a file that cannot be placed (its error line written) sets
// installTransaction.failed, after which nothing more is placed.
int CopyManifestFiles(const FileEntryList& entries, InstalledFileList& installed);
// Staged folders that hold files and nothing else than what the listing listed: no
// entry it skipped, no folder listed like a file, no empty folder.
using MovableFolders = std::unordered_set<std::wstring>;

// Lists the files below folder; with unpacked, only those this run unpacked. movable,
// when given, receives the folders below folder that could go into place whole. Each
// listed path is logged, unless logPaths is false (the caller logs them itself).
void ListExtractedFiles(const wchar_t* folder, ExtractedFileList& extracted, const UnpackedSet* unpacked = nullptr,
                        MovableFolders* movable = nullptr, bool logPaths = true);
// With movable, a listed folder whose destination does not exist yet, and which holds
// no file the copy would skip, is moved into place in one step on the same volume.
// The application goes first, recorded in its place all the same: applicationPlaced,
// when given, is called once it stands, while the rest follows.
int CopyExtractedTree(const FileEntryList& entries, const ExtractedFileList& extracted,
                      InstalledFileList& installed, const MovableFolders* movable = nullptr,
                      const std::function<void()>& applicationPlaced = nullptr);
