// The log file: a copy of every debug-output line of a run, for the people who deploy
// and support the product. One UTF-8 line per debug line with the local time in front,
// appended and handed to the system as it is logged, so a killed run keeps every line
// it wrote. Lines logged before the file is opened are held and written first.
#pragma once
#include <windows.h>

#include <string>

#include "common/text.h"

// "yyyy-mm-dd hh:mm:ss.mmm <line>\r\n" in UTF-8; a line break inside line becomes a
// blank, so each debug line stays one line of the file.
std::string FormatLogFileLine(const SYSTEMTIME& time, const wchar_t* line);

// Opens the log file at path for appending; all file-system work of the log is here.
// With previous set, a file at path is first renamed to previous (replacing it), so the
// last two runs are kept; when that fails the file is appended to. The name is never
// followed: a file is created only where no name exists, and a reparse point (junction,
// symbolic link) or a file with more than one name (hard link) at path is refused with
// ERROR_CANT_ACCESS_FILE. INVALID_HANDLE_VALUE and the last error when it cannot be
// opened.
HANDLE OpenLogFile(const wchar_t* path, const wchar_t* previous);

// "<temporary folder>\<base>.log" and "<temporary folder>\<base>.1.log"; 0 when the
// temporary folder is unknown or a path does not fit.
int DefaultLogPaths(const wchar_t* base, wchar_t (&path)[kPathChars], wchar_t (&previous)[kPathChars]);

// From now on every logged line is kept for the log file; called first in an entry.
void HoldLogLines();

// Starts the log file of this run: the held lines, then every line as it is logged.
// given: the path from the command line, or null for the default pair of base, which
// is rotated when rotate is true (false while another run may be writing it). A file
// that cannot be opened does not stop the run: one debug line says so and lines are
// no longer held. 1 when the file is open.
int StartRunLog(const wchar_t* given, const wchar_t* base, bool rotate);
