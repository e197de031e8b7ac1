// The program group's folders below the Programs folder: a group may be nested
// ("Company\Product"); the installer makes every level, the uninstaller removes the
// group once its own links are gone and then each level above it that is left empty, never the Programs folder.
#pragma once
#include <string>

#include "text.h"

// programs\folder (folder from ProgramGroupFolder) in path. 0 after an error line when
// it does not fit, or when a level above the group is a link: links are never followed,
// and one of the user's own is not removed either.
int ProgramGroupPath(const wchar_t* programs, const std::wstring& folder, wchar_t (&path)[kPathChars]);

// Creates each missing level above the group; 1 when they all exist afterwards.
int CreateProgramGroupParents(const wchar_t* programs, const std::wstring& folder);

// Removes the group when it is empty (the caller removes its own links first; anything
// else in it is not the installation's), then each level above it that is empty
// afterwards, innermost first, up to and never including the Programs folder.
void RemoveProgramGroupFolders(const wchar_t* programs, const std::wstring& folder);
