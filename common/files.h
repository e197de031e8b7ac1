// File-system primitives with in-use fallbacks, the floor of the file work: a file that
// cannot be deleted is renamed out of the way, so an installation over a running
// application still completes. Tree removal (removal.h) and run folders (run_folder.h)
// build on these; nothing here uses them.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// 1 when FindFirstFileW finds the path (file or folder), else 0.
int PathExists(const wchar_t* path);

// Creates every missing folder above a file path; 1 when they all exist afterwards.
// A path ending in "\" gives 0; a bare file name gives 1.
int CreateParentDirectories(const wchar_t* filePath);

// Deletes a file; one in use is renamed <path>.old (.old.old, ...) and left for the next
// run to remove (RemoveOldCopies): nothing in a user folder is scheduled for the
// restart. 1 when the file is gone, was never there, or was moved aside.
int DeleteFileWithFallback(const wchar_t* path);

// Removes what DeleteFileWithFallback left of files (full paths) in an earlier run:
// "<file>.old", "<file>.old.old", ... beside each, with the caller's token; a copy still
// in use stays for another run. Each folder is listed once, for its "*.old" names only.
void RemoveOldCopies(const std::vector<std::wstring>& files);

// The same for a file a directory listing has just shown with these attributes: it is
// not looked up again, and made writable only when it is read-only.
int DeleteListedFile(const wchar_t* path, DWORD attributes);

// Free bytes for the caller on the volume of path, or of the nearest folder above it
// that exists; the largest value when none can be asked.
unsigned long long FreeBytesAt(const std::wstring& path);

// The whole file, read through one handle that keeps writers out meanwhile, opened
// with flags (FILE_FLAG_OPEN_REPARSE_POINT: a link is read as itself, never followed).
// 0 when it cannot be read or holds more than maxBytes.
int ReadBoundedFile(const wchar_t* path, unsigned long long maxBytes, DWORD flags, std::string* bytes);

// True for the errors that pass once whoever holds the file lets go of it: sharing and
// lock violations (an antivirus, an indexer, the shell).
bool IsTransientLock(DWORD error);

// Calls attempt until it succeeds or fails with an error that is no transient lock,
// pausing longer each time, about three seconds in all. A file that needed retries gets
// one line naming it. Returns attempt's last result; the last error is its error.
int RetryWhileLocked(const wchar_t* path, const std::function<bool()>& attempt);

// A reparse point is a link (never followed, entered or removed through) only when its
// tag stands for another name (IsReparseTagNameSurrogate: a junction, a symbolic link).
// Any other (a cloud file's placeholder, as the Desktop has when it is kept in OneDrive;
// a deduplicated file) is an ordinary file or folder. A reparse point whose tag is not
// known counts as a link.
bool IsLinkReparse(DWORD attributes, DWORD reparseTag);
// The same for an entry of a listing, which carries its tag in dwReserved0.
bool IsLinkEntry(const WIN32_FIND_DATAW& entry);
// The same for a path whose attributes were just read: the tag is read from the entry
// itself, never through it, only when it is a reparse point.
bool IsLinkAt(const wchar_t* path, DWORD attributes);
// True when the path names a link by the rule above.
bool IsLink(const wchar_t* path);

// Removes a link at path, the link only, never what it points to; 1 when there is no
// link there afterwards (a real file or folder is left as it is).
int RemoveLink(const wchar_t* path);

// "[err=206] 文件错误<path> ..." for a path that does not fit its buffer.
void LogPathTooLong(const wchar_t* path, int line, const wchar_t* module);
