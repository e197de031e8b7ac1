// Unpacking the payload archive into the temporary area.
#pragma once
#include <string>
#include <vector>

// Writes every item below targetDir under its sanitised name. 1 only when the archive
// opened and every item was written whole (length and CRC checked): a refused name, a
// damaged item or a damaged directory gives 0, each with an error line. unpacked, when
// given, receives the target path of every file and folder this call made, so that
// nothing else found below targetDir is taken for part of the archive.
int UnpackArchive(const wchar_t* targetDir, const wchar_t* archivePath,
                  std::vector<std::wstring>* unpacked = nullptr);
