// The manifest's file list: FileEntry records for the staging step.
#pragma once
#include "common/manifest.h"

// Appends one record per child of the manifest's first top-level element that carries
// "source" (manifestBytes as OpenManifest takes them); 1 when the bytes parsed and held
// an element, and no item was refused: each refused item (a path that does not fit, a
// destination without a placeholder or outside the folder it names) gets an error line
// and makes the list incomplete.
int ReadManifestFileList(const wchar_t* manifestPath, const std::string* manifestBytes, FileEntryList& entries);
