// Checks of what the uninstaller is given on its command line.
#pragma once
#include <string>

// True when one of the arguments after the program name is exactly "/S".
bool HasSilentSwitch(const wchar_t* commandLine);

// The log file: the argument after "-log" (an argument of its own, after the program
// name). True and the path when there is one; a "-log" at the end, or followed by an
// empty argument or by "/S", names none and path is left as it was.
bool FindLogSwitch(const wchar_t* commandLine, std::wstring* path);
