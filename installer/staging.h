// Placing the unpacked application: manifest items to their destinations, the rest of
// the unpacked tree into the installation directory.
#pragma once
#include <string>
#include <vector>

#include "common/manifest.h"
#include "installer/record.h"

using ExtractedFileList = std::vector<std::wstring>;

int CopyManifestFiles(const FileEntryList& entries, InstalledFileList& installed);
void ListExtractedFiles(const wchar_t* folder, ExtractedFileList& extracted);
int CopyExtractedTree(const FileEntryList& entries, const ExtractedFileList& extracted,
                      InstalledFileList& installed);
