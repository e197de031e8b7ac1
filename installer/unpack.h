// Unpacking the payload archive into the temporary area.
#pragma once

// Writes every item below targetDir under its sanitised name; 1 when the archive
// opened (whatever happened to single items), 0 when it did not.
int UnpackArchive(const wchar_t* targetDir, const wchar_t* archivePath);
