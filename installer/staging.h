// Placing the unpacked application: manifest items to their destinations, the rest of
// the unpacked tree into the installation directory.
#pragma once
#include <string>
#include <unordered_set>
#include <vector>

#include "common/manifest.h"
#include "installer/record.h"

using ExtractedFileList = std::vector<std::wstring>;

// The paths this run unpacked, folded for comparison without regard to case.
using UnpackedSet = std::unordered_set<std::wstring>;
UnpackedSet MakeUnpackedSet(const std::vector<std::wstring>& paths);

// The copy steps place each file through the update transaction: what a file replaces
// is set aside first, and a file that cannot be placed (its error line written) sets
// installTransaction.failed, after which nothing more is placed.
int CopyManifestFiles(const FileEntryList& entries, InstalledFileList& installed);
// Lists the files below folder; with unpacked, only those this run unpacked.
void ListExtractedFiles(const wchar_t* folder, ExtractedFileList& extracted,
                        const UnpackedSet* unpacked = nullptr);
int CopyExtractedTree(const FileEntryList& entries, const ExtractedFileList& extracted,
                      InstalledFileList& installed);
