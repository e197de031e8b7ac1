// The run's staging folder, <tempDir>\Varnu-<hex>, and the embedded archive, found in
// the running image before the worker starts.
#pragma once
#include <windows.h>

#include <cstdint>

#include "common/handles.h"
#include "installer/archive/archive_reader.h"

// Where the payload archive lies in memory: the resource as the loader mapped it with
// the image. Set by ExtractPayload; the worker unpacks from here. file, when its handle
// is set, is the same archive in the installer's own file, opened as the user, for the
// members only the user's token writes (ArchiveFile).
struct PayloadArchive {
    const void* data = nullptr;
    unsigned long size = 0;
    ArchiveFile file;
    ScopedHandle fileHandle;  // owns file.file
    const ArchiveFile* File() const { return file.file != nullptr ? &file : nullptr; }
};
extern PayloadArchive payloadArchive;

// The place in the image file of the size bytes at data, which lie in the image that
// module maps: from its section table, 0 when they lie in no section's file data.
uint64_t ImageFileOffset(HMODULE module, const void* data, uint64_t size);

// The installer's file at its name, for reading, when it holds the archive at offset:
// its first and last bytes there are the image's. Null otherwise (another file put
// there, a file the caller's token may not read). A file that passes vouches for
// nothing beyond that (ArchiveFile).
HANDLE OpenArchiveFile(const void* data, uint64_t size, uint64_t offset);

// 1 when the staging folder was made (stagingDir of the install context) and the
// payload found; otherwise the staging folder is removed again and 0. Nothing of the
// archive is written there: the staging folder receives what the worker unpacks.
int ExtractPayload();
