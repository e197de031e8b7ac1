// The update transaction: a run ends in the complete new installation or in the previous
// one. Before anything removes the previous installation, its files, record, links,
// uninstall key and recorded registry values are copied aside; each file the new one
// replaces is copied aside too. If the new files cannot all be placed, what this run
// placed goes and the previous installation is put back.
#pragma once
#include <windows.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// One file copied aside: where it was and where its copy is.
struct SetAsideFile {
    std::wstring original;
    std::wstring aside;
    bool oldCopyExisted;  // "<original>.old" was there before the run
};

// One registry value as it was before the run; existed false for a value that was not
// there. Names are wide forms of what the narrow calls name.
struct SavedValue {
    HKEY root = nullptr;
    std::wstring path;
    std::wstring name;
    bool existed = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct InstallTransaction {
    std::wstring asideDir;                 // protected folder inside installDir
    std::vector<SetAsideFile> files;
    std::unordered_map<std::wstring, size_t> asideIndex;  // folded original -> files index
    std::vector<SavedValue> values;        // the recorded values
    bool hadUninstallKey = false;
    std::vector<SavedValue> uninstallKey;  // every value of the uninstall key
    std::vector<std::wstring> placed;      // files this run wrote into place
    std::vector<std::wstring> madeFolders; // folders this run created
    std::vector<std::wstring> placedFolders;  // folders this run moved into place whole
    std::unordered_set<std::wstring> readyFolders;  // below a base: checked real, or made
    std::unordered_set<std::wstring> freshFolders;  // of those, the ones this run made
    int failed = 0;                        // a file of the new installation was not placed
};

// Process-wide, used on the worker thread only.
extern InstallTransaction installTransaction;

// Name of the set-aside folder inside the installation folder.
extern const wchar_t kAsideFolderName[];

// Removes what an earlier run killed midway left set aside, then copies the previous
// installation in installDir aside: the files its uninstall.xml names (contained to the
// installation and user-data folders, never through a link), uninst.exe, uninstall.xml
// and config.ini, the links named by the record or by the new manifest, the uninstall
// key and the recorded registry values. 1 when everything that exists was copied; 0
// after an error line, with nothing of the installation changed.
int SetAsidePrevious();

// Before a file at path is replaced: copies it aside unless it was already. 1 when the
// path holds nothing or its content is safe aside.
int SetAsideBeforeReplacing(const wchar_t* path);

// Creates the folders above a destination below base, noting those it made; a link met
// below base is removed as a link and replaced by a real folder. 1 when they all exist.
// fresh, when given, tells whether the destination's own folder was made by this run
// (since the last ForgetReadyFolders): nothing of a previous installation is in it.
int MakeDestinationFolders(const wchar_t* destination, const std::wstring& base, bool* fresh = nullptr);

// Forgets which folders MakeDestinationFolders found ready: something else (the old
// uninstaller) may have changed the folders since.
void ForgetReadyFolders();

// Records that this run wrote path into place.
void NotePlaced(const wchar_t* path);

// Removes what this run placed, puts back every file set aside, the links, the
// uninstall key and the registry values. 1 when everything was put back.
int RestorePrevious();

// The new installation is complete: removes what was set aside.
void DiscardSetAside();

// The old uninstaller renames a file it cannot delete, because the application still
// runs it, to "<file>.old" for deletion at the next restart. Once the application has
// been stopped such a copy of a set-aside file can go at once; one still in use stays
// scheduled and counts in filesPendingRestart. With earlier false, copies that were
// there before this run (an earlier run's) stay, as the previous installation had them.
void RemoveRenamedInUseCopies(bool earlier);
