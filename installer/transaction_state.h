// What the set-aside folder keeps for a rollback, as it lies on the disk: the folder's
// names, the journal of files and the saved registry data, and the digest under HKLM
// that vouches for that data.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "installer/transaction.h"

// The journal's file in the set-aside folder: what was set aside, what this run places.
// While it is there, a rollback is due.
inline constexpr wchar_t kJournalFile[] = L"files";

// How a journal line's file goes aside.
inline constexpr char kMoved = 'M';   // moved, or copied where a rename is refused
inline constexpr char kCopied = 'C';  // copied: it must stay in place for the old uninstaller
inline constexpr char kPlanned = 'P'; // a destination this run writes
inline constexpr char kStaging = 'S'; // the run's staging folder, which a killed run leaves

// The set-aside folder has a fixed name; while one that a completed run could not
// remove (something still runs a file in it) waits for the next restart, the next
// free numbered name is used.
inline constexpr int kAsideNames = 10;

// The set-aside folder of this number in the installation folder; 0 is the plain name.
std::wstring AsideFolder(int number);

// The first numbered set-aside folder that does not exist.
std::wstring FreeAsideFolder();

// One journal line: the kind, the original path and, when it has one, its place aside.
std::string JournalLine(char kind, const std::wstring& original, const std::wstring& aside);

// The destinations this run writes (installTransaction.planned), as journal lines.
std::string PlannedLines();

// The journal lines of the files listed from first on, with their final places.
std::string JournalOf(size_t first, const std::vector<char>& kinds);

// Creates the set-aside folder with the saved registry data, its digest under HKLM and
// the journal, whose first record is lines. 0 after an error line.
int OpenSetAside(const std::string& lines);

// Appends lines to the open journal as one record, on the disk when it returns. 0 after
// an error line.
int AppendJournal(const std::string& lines);

// What a killed run's journal says.
struct Journal {
    std::vector<std::pair<std::wstring, std::wstring>> files;  // original, aside
    std::vector<std::wstring> planned;  // what the killed run may have placed
    std::wstring staging;
};

// The journal in asideDir, as far as its whole records go; false when there is none.
bool ReadJournal(const std::wstring& asideDir, Journal* journal);

// The registry data saved in asideDir, into saved's key and values; false when it cannot
// be read or the digest under HKLM does not vouch for it.
bool ReadVouchedRegistry(const std::wstring& asideDir, InstallTransaction* saved);

// Removes the digest under HKLM, as the administrator.
void ClearSetAsideDigest();
