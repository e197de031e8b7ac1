// A file's fixed version as dotted text.
#pragma once
#include <cstddef>

// "%d.%d.%d.%d" of the file's version record into buffer (260 bytes); 0 and the buffer
// untouched when the file has no readable version.
int GetFileVersionText(const char* path, char* buffer);

// The same from the bytes of a program image held in memory (an archive member that was
// never read back from a file): the fixed version of its first version resource. Every
// offset is checked against size, so damaged bytes give 0, never a read outside them.
int GetImageVersionText(const void* image, size_t size, char* buffer);
