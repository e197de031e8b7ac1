// Setting the previous installation aside before anything removes it: what goes (its
// recorded files, the destinations the new one replaces, the links), whole folders
// grouped into one rename where the record owns all in them, moved or copied aside.
#pragma once
#include <windows.h>

#include <string>

#include "common/text.h"

// Whether original is a plain file: not a folder, not a link.
bool IsPlainFile(const std::wstring& original);

// The shell folders the links go into, each read once for the step that uses them;
// empty where one cannot be read.
struct LinkFolders {
    wchar_t desktop[kPathChars] = {};
    wchar_t programs[kPathChars] = {};
    wchar_t quickLaunch[kPathChars] = {};  // below the application-data folder
};
LinkFolders ReadLinkFolders();
