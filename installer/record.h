// The uninstall record uninstall.xml: what this installation placed.
#pragma once
#include <string>
#include <vector>

// Paths placed by the copy steps: full paths of manifest items, then paths relative to
// the installation directory.
using InstalledFileList = std::vector<std::wstring>;

// Replaces the record at recordPath with this run's files, registry items and shortcut
// texts; 1 when the whole record was saved.
int WriteUninstallRecord(const wchar_t* recordPath, const InstalledFileList& installedFiles);
