// The archive as bytes in memory, for minizip: the payload resource where the loader
// mapped it, and optionally the same bytes in a file for the part before the directory.
// Each open stream has a position of its own, so readers on several threads share one
// span; the pages a stream has read through leave the working set as it moves on.
#pragma once
// unzip.h first: ioapi.h relies on the declarations it brings.
#include <unzip.h>
#include <ioapi.h>

#include <windows.h>

#include <cstdint>

// Bytes that stay in place while any stream over them is open.
struct MemorySpan {
    const unsigned char* data = nullptr;
    uint64_t size = 0;
    // The same bytes, from the first up to fileEnd, in a file at fileOffset (ArchiveFile,
    // archive_reader.h): those are read from there, in large reads through a buffer of
    // the stream's own, so the mapped pages are not touched. A read the file cannot serve
    // is served from data. No file: every byte comes from data.
    HANDLE file = nullptr;
    uint64_t fileOffset = 0;
    uint64_t fileEnd = 0;
};

// File functions over a read-only span. The "name" minizip hands to the open function is
// the span itself (a const MemorySpan*); the stream copies what it needs of it.
void FillMemoryFunctions(zlib_filefunc64_def* functions);

// Bytes a stream reads on from one place before it lets the whole pages among them go.
constexpr uint64_t kLetGoBytes = 1 << 20;

// Bytes one read from the file asks for.
constexpr uint64_t kFileReadBytes = 256 << 10;
