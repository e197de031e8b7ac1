// A file's fixed version as dotted text.
#pragma once

// "%d.%d.%d.%d" of the file's version record into buffer (260 bytes); 0 and the buffer
// untouched when the file has no readable version.
int GetFileVersionText(const char* path, char* buffer);
