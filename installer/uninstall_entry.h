// The entry of the application in the system's list of installed programs.
#pragma once
#include <windows.h>

#include <string>
#include <unordered_map>
#include <unordered_set>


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
// each counted once; links and folders count nothing. Each folder is listed once for
// the sizes of its files: a call per file costs more than the rest of the registration
// on a large installation.
class RecordedSize {
public:
    RecordedSize(const wchar_t* installDir, const wchar_t* userDataDir);
    // A name as the record lists it; one that does not resolve counts nothing.
    void AddName(const std::wstring& name);
    // A file by its full path (the record itself).
    void AddPath(const std::wstring& path);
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
};

