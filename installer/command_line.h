// Reading the installer's command line: the update flag, the "-log" file and the "-dir"
// value.
#pragma once
#include <string>

// "-update" when the line holds "-update" anywhere (case-sensitive), else empty.
std::wstring ReadUpdateFlag(const wchar_t* commandLine);

// The installation directory given after "-dir": rest is the text right after those four
// characters, up to the end of the line. Leading blanks and double quotes are skipped
// (none when the rest is nothing but those); then a quote or slash at the next-to-last
// position cuts the value there, else one at the last position is dropped.
std::wstring ReadDirValue(const wchar_t* rest);

// Applies "-dir" in update mode: true and the value in dir when the line holds "-dir".
bool FindDirArgument(const wchar_t* commandLine, std::wstring& dir);

// The log file named after "-log". Only the text before the first "-dir" is searched,
// since the "-dir" value runs to the end of the line. The value starts after blanks; in
// double quotes it runs to the closing quote (or the end of that text), else to the next
// blank, and one starting with "-" is the next option, not a value. True and the path
// when "-log" has a value; false (path untouched) otherwise.
bool FindLogArgument(const wchar_t* commandLine, std::wstring& path);
