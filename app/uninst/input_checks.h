// Checks of what the uninstaller is given: its command line, the record's file names and
// shortcut names. Pure functions: a record must never lead it outside its own folders.
#pragma once
#include <cstddef>
#include <string>

#include "common/text.h"

// True when one of the arguments after the program name is exactly "/S".
bool HasSilentSwitch(const wchar_t* commandLine);

// A recorded file the uninstaller may delete: its full path, and how many characters of
// it name the folder it lies in (the installation or the user-data directory).
struct RecordedFile {
    wchar_t path[kPathChars];
    size_t baseLength;
};

// Resolves a "File" name of the record. The record lies in a folder the user can write
// while the uninstaller may run elevated, so names are taken strictly: a relative name
// lies under installDir; a full name ("X:\...") only strictly inside installDir or
// userDataDir. Refused (0): empty names, "." and ".." segments, segments ending in "."
// or " " (Windows drops those characters, so they alias other names), streams and
// drive-relative forms (":"), rooted, UNC and device paths, wildcards and other
// characters no file name holds, a trailing separator, results longer than the path
// buffer, and any name when the base folder is a drive or share root. Doubled
// separators count as one.
int ResolveRecordedFile(const wchar_t* name, const wchar_t* installDir,
                        const wchar_t* userDataDir, RecordedFile* out);

// True when the base folder of file, or a folder between it and the file, is a link
// (isLink answers for one path). The file's own last component is not examined.
bool CrossesLink(const RecordedFile& file, bool (*isLink)(const wchar_t* path));

// Collapses doubled separators and drops a trailing one, so that paths written from a
// folder given with a trailing backslash compare equal to the plain form.
std::wstring CollapseSeparators(const std::wstring& path);

// Case-insensitive ordinal comparison of two whole paths.
bool SamePath(const std::wstring& a, const std::wstring& b);
