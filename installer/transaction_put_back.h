// Putting the previous installation back: what this run placed goes, every file set
// aside returns to its place, and the folders the moves left empty are removed.
#pragma once
#include <string>
#include <vector>

#include "installer/transaction.h"

// Removes the empty folders strictly between each path and the first of bases it lies
// below, deepest first; never a base, nothing outside them, never a link.
void RemoveEmptyFoldersBelow(const std::vector<std::wstring>& paths, const std::vector<std::wstring>& bases);

// Puts the file kept at aside back at original; 1 when it is there again or never went
// aside.
int PutBack(const std::wstring& aside, const std::wstring& original);

// Deletes a file this run placed; one in use is renamed out of the way. 1 when it is gone.
int DeletePlaced(const std::wstring& path);
