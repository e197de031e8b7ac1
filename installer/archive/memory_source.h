// The archive as bytes in memory, for minizip: the payload resource where the loader
// mapped it. Each open stream has a position of its own, so readers on several threads
// share one span; the pages a stream has read through leave the working set as it moves on.
#pragma once
// unzip.h first: ioapi.h relies on the declarations it brings.
#include <unzip.h>
#include <ioapi.h>

#include <cstdint>

// Bytes that stay in place while any stream over them is open.
struct MemorySpan {
    const unsigned char* data = nullptr;
    uint64_t size = 0;
};

// File functions over a read-only span. The "name" minizip hands to the open function is
// the span itself (a const MemorySpan*); the stream copies what it needs of it.
void FillMemoryFunctions(zlib_filefunc64_def* functions);

// Bytes a stream reads on from one place before it lets the whole pages among them go.
constexpr uint64_t kLetGoBytes = 1 << 20;
