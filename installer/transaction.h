// The update transaction: a run ends in the complete new installation or in the previous
// one. Before anything removes the previous installation, its files, links and the
// destinations the new one will write are moved aside (copied where a rename is refused,
// and for the few files its uninstaller still needs in place), and its uninstall key and
// recorded registry values are saved. What a rollback needs is kept in the set-aside
// folder before the first file moves, so a run killed midway is rolled back by the next
// run. If the new installation cannot be completed, what this run placed goes and the
// previous installation is put back. The operations below are grouped by the file that
// holds them; the journal's bytes are transaction_journal.h's, the registry values
// saved and restored transaction_registry.h's.
#pragma once
#include <windows.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/handles.h"

// One file set aside: where it was and where it is kept.
struct SetAsideFile {
    std::wstring original;
    std::wstring aside;
    bool copied = false;          // copied aside: the old uninstaller still finds it in place
    bool oldCopyExisted = false;  // for a copied one, "<original>.old" was there before the run
    bool kept = false;            // aside now; only such a file is ever put back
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
    bool madeAsideDir = false;             // this run created it: only then is it removed
    ScopedHandle journal;                  // open while the run may still roll back
    std::vector<std::wstring> planned;     // destinations this run writes
    std::vector<SetAsideFile> files;
    std::unordered_map<std::wstring, size_t> asideIndex;  // folded original -> files index
    std::unordered_set<std::wstring> asideSubfolders;     // made by this run inside asideDir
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

// ---- what the set-aside folder keeps: transaction_state.cpp ----

// Name of the set-aside folder inside the installation folder.
extern const wchar_t kAsideFolderName[];

// ---- the recovery of a killed run: transaction_recovery.cpp ----

// Finishes what a run killed midway left: when the set-aside folder holds its journal,
// the files placed by that run go and the previous installation's files are put back,
// as far as whole records of the journal name them, with the uninstall key and registry
// values it saved when their digest under HKLM still matches (otherwise HKLM is left as
// it is). A set-aside folder without a journal is what a completed run left, and is
// removed. 1 when there was nothing to finish or it was finished; 0 after an error line,
// the folder kept.
int RecoverInterruptedRun();

// Whether any set-aside folder is in the installation folder: a run killed midway, or
// a completed run's leftovers, that RecoverInterruptedRun deals with.
bool HasSetAsideFolder();

// ---- setting aside: transaction_set_aside.cpp ----

// Sets the previous installation in installDir aside before anything removes it: the
// files its uninstall.xml names (contained to the installation and user-data folders,
// never through a link) and every existing destination in planned are moved aside;
// uninst.exe, uninstall.xml and config.ini, which its uninstaller still uses, are
// copied; the links named by the record, the registration or the new manifest are
// moved. The uninstall key and the recorded registry values are saved. 1 when
// everything that exists is aside; 0 after an error line, with everything put back.
int SetAsidePrevious(const std::vector<std::wstring>& planned);

// Before a file at path is replaced: sets it aside unless it already is. 1 when the
// path holds nothing or its content is safe aside.
int SetAsideBeforeReplacing(const wchar_t* path);

// ---- the destinations: transaction_destinations.cpp ----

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

// Notes the folders above path, up to the first that exists, as made by this run.
void NoteFoldersToMake(const std::wstring& path);

// Notes that this run has just made folder, a base of MakeDestinationFolders, and placed
// nothing in it yet: files go into it with no look for what they would replace, and
// those moved in get their rights from it in one pass (as in any folder this run made).
void NoteFreshBase(const std::wstring& folder);

// ---- putting back: transaction_put_back.cpp ----

// A file in use when it was to be deleted is renamed "<file>.old" (.old.old, ...) and
// left, never scheduled for the restart. The copies beside the previous installation's
// files, by an earlier run or its uninstaller, are removed here as the user; one still
// in use stays for another run, and so does one found beside a copied file (config.ini)
// before the run, which may be the user's own.
void RemoveRenamedInUseCopies();

// Removes what this run placed, puts back every file set aside, the links, the
// uninstall key and the registry values. 1 when everything was put back.
int RestorePrevious();

// ---- the end: transaction.cpp ----

// The new installation's record and uninstall key are written: a run killed from here
// on is not rolled back any more. 1 when the journal is gone.
int CommitTransaction();

// The new installation is complete: removes what was set aside.
void DiscardSetAside();
