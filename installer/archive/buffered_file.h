// Buffered reading of the archive file for minizip. Walking the directory reads each
// record a few bytes at a time; served from a buffer, those reads cost no system call.
#pragma once
// unzip.h first: ioapi.h relies on the declarations it brings.
#include <unzip.h>
#include <ioapi.h>

// File functions over a read-only Win32 file (opened by wide path, shared for reading
// only) with a buffer of its own per open file; reads as large as the buffer bypass it.
void FillBufferedFileFunctions(zlib_filefunc64_def* functions);
