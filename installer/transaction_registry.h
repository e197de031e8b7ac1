// The registry data an update may have to put back, read as it was before the run and
// written back: the uninstall key and the values the previous installation recorded.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "common/record_reader.h"
#include "installer/transaction.h"

// A value as it is now; existed false when it is not there.
SavedValue ReadValue(HKEY root, const std::wstring& path, const std::wstring& name);

// Every value of the uninstall key into t.uninstallKey, and whether the key exists.
void SaveUninstallKey(InstallTransaction& t);

// The values the old uninstaller removes into t.values.
void SaveRecordedValues(InstallTransaction& t, const UninstallRecord& record);

// Writes the uninstall key and the values that existed back as they were saved, as the
// administrator.
void RestoreKeyAndValues(bool hadKey, const std::vector<SavedValue>& key, const std::vector<SavedValue>& values);
