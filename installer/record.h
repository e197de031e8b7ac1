// The uninstall record uninstall.xml: what this installation placed.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

// Paths placed by the copy steps: full paths of manifest items, then paths relative to
// the installation directory.
using InstalledFileList = std::vector<std::wstring>;

// The lengths of files a run wrote, as the archive gave them, by their names as the
// record lists them, folded (FoldPath).
using KnownLengths = std::unordered_map<std::wstring, unsigned long long>;

// Replaces the record at recordPath with this run's files, registry items and shortcut
// texts; 1 when the whole record was saved. The files' size, kept for the registration,
// is taken from placedLengths where it names them and from the folders otherwise.
int WriteUninstallRecord(const wchar_t* recordPath, const InstalledFileList& installedFiles,
                         const KnownLengths* placedLengths = nullptr);

// SHA-256 (hexadecimal) of the record WriteUninstallRecord saved in this run, read back
// through a handle that keeps writers out; empty when none was saved. The uninstall
// registration keeps it under HKLM.
extern std::wstring writtenRecordDigest;

// KiB of the files that record names, and of the record, taken when it was saved
// (RecordedSize); 0 when none was saved.
extern unsigned long writtenRecordSizeKiB;
