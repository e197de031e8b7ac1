// Where an archive item lands: its sanitised name below the target directory, or
// nowhere when the name could reach anything but a file or folder inside it.
#pragma once
#include "common/text.h"

// 1 when the sanitised item name is a plain relative path: not empty, no ":", and no
// part that is empty, only dots and blanks, or a device name (NUL, COM1, ...). A
// folder name may end with one separator.
int IsSafeItemName(const wchar_t* itemName);

// Forms "<targetDir>\<itemName>" with "/" turned into "\". 0 and an empty path when the
// name is not safe or the path does not fit.
int BuildTargetPath(const wchar_t* targetDir, const wchar_t* itemName, wchar_t (&path)[kPathChars]);
