// Setting the previous installation aside before anything removes it: what goes (its
// recorded files, the destinations the new one replaces, the links), whole folders
// grouped into one rename where the record owns all in them, moved or copied aside.
#pragma once
#include <windows.h>

#include <string>

#include "common/text.h"

// Whether original is a plain file: not a folder, not a link.
bool IsPlainFile(const std::wstring& original);

// The path of the shell folder csidl; false when there is none.
bool ShellFolder(int csidl, wchar_t (&folder)[kPathChars]);

// The Quick Launch folder below the application-data folder.
bool QuickLaunchFolder(wchar_t (&folder)[kPathChars]);
