// The entry of the application in the system's list of installed programs.
#pragma once
#include <windows.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "installer/record.h"

// 1 when the key and every value of it were written, with the digests the next update
// trusts its predecessor by; otherwise an error line and 0.
int RegisterUninstallEntry();

// Keeps the InstallDate of the entry as it is now, before an update's old uninstaller
// deletes the key, so the entry keeps the date of the first installation.
void RememberInstallDate();

// The InstallDate to write: remembered when it is a date as the entry keeps it
// (yyyymmdd), else today's.
std::wstring ChooseInstallDate(const std::wstring& remembered, const SYSTEMTIME& today);

// Adds up the sizes of recorded files, resolved as the uninstaller resolves them and
// each counted once; links and folders count nothing. A name with a known length counts
// that; the rest are found by folder, each folder listed once for the sizes of its files:
// a call per file costs more than the rest of the registration on a large installation.
class RecordedSize {
public:
    RecordedSize(const wchar_t* installDir, const wchar_t* userDataDir, const KnownLengths* known = nullptr);
    // A name as the record lists it; one that does not resolve counts nothing.
    void AddName(const std::wstring& name);
    // A file by its full path, found on disk.
    void AddPath(const std::wstring& path);
    // A file by its full path whose length is known (the record, as written).
    void AddFile(const std::wstring& path, unsigned long long length);
    // KiB, rounded up, of all that was added; the tally starts over empty.
    DWORD KiB();

private:
    struct Folder {
        std::wstring path;
        std::unordered_set<std::wstring> names;  // folded (FoldPath)
    };
    std::wstring installDir_;
    std::wstring userDataDir_;
    std::unordered_map<std::wstring, Folder> folders_;  // by folded path
    const KnownLengths* known_;
    std::unordered_map<std::wstring, unsigned long long> knownFiles_;  // by folded full path
};

