// Checks of what the uninstaller is given on its command line. "_?=<folder>", as NSIS
// uninstallers take it, names the installation folder: it is the last thing on the line
// and everything after "_?=" is the folder, spaces included, without quotes; the other
// switches are looked for before it only.
#pragma once
#include <string>

// True when one of the arguments after the program name, before "_?=", is exactly name
// ("/S", kUpdateSwitch).
bool HasSwitch(const wchar_t* commandLine, const wchar_t* name);

// The log file: the argument after "-log" (an argument of its own, after the program
// name). True and the path when there is one; a "-log" at the end, or followed by an
// empty argument or by "/S", names none and path is left as it was.
bool FindLogSwitch(const wchar_t* commandLine, std::wstring* path);

// The folder of "_?=<folder>": an argument after the program name, outside quotes, that
// starts with "_?=". True and the folder, trailing blanks and separators removed (a
// drive's root keeps its "\"), when there is one; dir is left as it was otherwise.
bool FindInstallDirSwitch(const wchar_t* commandLine, std::wstring* dir);

// Whether a "_?=" folder may be taken for the installation folder: a full path (a drive
// letter and "\", or "\\server\share\"), of no more than 245 characters (its record
// must fit a path buffer beside it), with no "." or ".." part, no empty part and none of
// the characters a file name cannot hold.
bool IsUsableInstallDir(const std::wstring& dir);

// The command line after the program name (its quotes, if any, and the blanks after it).
std::wstring ArgumentsAfterProgram(const wchar_t* commandLine);
