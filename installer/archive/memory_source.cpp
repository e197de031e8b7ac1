// The archive as bytes in memory, and in a file beside them, for minizip.
#include "memory_source.h"

#include <windows.h>

#include <cstring>
#include <memory>

namespace {

struct MemoryStream {
    const unsigned char* data = nullptr;
    uint64_t size = 0;
    HANDLE file = nullptr;
    uint64_t fileOffset = 0;
    uint64_t fileEnd = 0;
    // What the last read from the file brought: [bufferStart, bufferStart + buffered).
    std::unique_ptr<unsigned char[]> buffer;
    uint64_t bufferStart = 0;
    uint64_t buffered = 0;
    uint64_t position = 0;  // where the next read starts
    // The bytes read one after another since pages were last let go: [runStart, runEnd).
    uint64_t runStart = 0;
    uint64_t runEnd = 0;
    bool failed = false;
};

uint64_t PageBytes() {
    static const uint64_t bytes = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<uint64_t>(info.dwPageSize);
    }();
    return bytes;
}

// Removes the pages that lie wholly inside [start, end) of the span from the working set.
// VirtualUnlock on pages that are not locked does just that (and reports ERROR_NOT_LOCKED);
// a page read again later is simply faulted back in. Pages only partly read stay: the
// bytes beside them are likely the next ones asked for. Returns the start of the first
// page not let go, from which the run goes on.
uint64_t LetGo(const MemoryStream& s, uint64_t start, uint64_t end) {
    const uint64_t page = PageBytes();
    const uintptr_t base = reinterpret_cast<uintptr_t>(s.data);
    const uintptr_t first = (base + static_cast<uintptr_t>(start) + page - 1) / page * page;
    const uintptr_t last = (base + static_cast<uintptr_t>(end)) / page * page;
    if (last <= first) return start;
    VirtualUnlock(reinterpret_cast<void*>(first), last - first);
    return last - base;
}

voidpf ZCALLBACK Open(voidpf, const void* name, int mode) {
    if (name == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    const MemorySpan& span = *static_cast<const MemorySpan*>(name);
    if (span.data == nullptr) return nullptr;
    // minizip keeps the stream as a bare pointer until it calls Close.
    std::unique_ptr<MemoryStream> s(new MemoryStream);
    s->data = span.data;
    s->size = span.size;
    if (span.file != nullptr && span.file != INVALID_HANDLE_VALUE) {
        s->file = span.file;
        s->fileOffset = span.fileOffset;
        s->fileEnd = span.fileEnd < span.size ? span.fileEnd : span.size;
    }
    return s.release();
}

// Up to bytes from the mapped span at the stream's position.
uLong ReadMemory(MemoryStream& s, unsigned char* destination, uLong bytes) {
    if (s.position != s.runEnd) {
        LetGo(s, s.runStart, s.runEnd);
        s.runStart = s.position;
    }
    std::memcpy(destination, s.data + s.position, bytes);
    s.position += bytes;
    s.runEnd = s.position;
    if (s.runEnd - s.runStart >= kLetGoBytes) s.runStart = LetGo(s, s.runStart, s.runEnd);
    return bytes;
}

// Up to bytes (below fileEnd) from the file at the stream's position; 0 when the file
// cannot give them.
uLong ReadFromFile(MemoryStream& s, unsigned char* destination, uLong bytes) {
    if (s.position < s.bufferStart || s.position >= s.bufferStart + s.buffered) {
        if (!s.buffer) s.buffer.reset(new unsigned char[kFileReadBytes]);
        // A read just below the buffer is one of a walk backwards (minizip looks for the
        // end records a kilobyte at a time from the end): the next read takes the bytes
        // that end where the buffer began, so that the walk goes on in the buffer.
        uint64_t start = s.position;
        if (s.buffered != 0 && s.position < s.bufferStart && s.bufferStart - s.position < kFileReadBytes) {
            start = s.bufferStart > kFileReadBytes ? s.bufferStart - kFileReadBytes : 0;
        }
        const uint64_t left = s.fileEnd - start;
        const DWORD ask = static_cast<DWORD>(left < kFileReadBytes ? left : kFileReadBytes);
        const uint64_t at = s.fileOffset + start;
        OVERLAPPED place = {};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD read = 0;
        s.buffered = 0;
        if (!ReadFile(s.file, s.buffer.get(), ask, &read, &place) || start + read <= s.position) return 0;
        s.bufferStart = start;
        s.buffered = read;
    }
    const uint64_t inBuffer = s.bufferStart + s.buffered - s.position;
    const uLong take = inBuffer < bytes ? static_cast<uLong>(inBuffer) : bytes;
    std::memcpy(destination, s.buffer.get() + (s.position - s.bufferStart), take);
    s.position += take;
    return take;
}

uLong ZCALLBACK Read(voidpf, voidpf stream, void* destination, uLong bytes) {
    MemoryStream& s = *static_cast<MemoryStream*>(stream);
    unsigned char* out = static_cast<unsigned char*>(destination);
    uLong done = 0;
    while (done < bytes && s.position < s.size) {
        const uint64_t available = s.size - s.position;
        const uLong want = available < bytes - done ? static_cast<uLong>(available) : bytes - done;
        uLong took = 0;
        if (s.file != nullptr && s.position < s.fileEnd) {
            const uint64_t inFile = s.fileEnd - s.position;
            took = ReadFromFile(s, out + done, inFile < want ? static_cast<uLong>(inFile) : want);
        }
        if (took == 0) took = ReadMemory(s, out + done, want);
        done += took;
    }
    return done;
}

uLong ZCALLBACK Write(voidpf, voidpf stream, const void*, uLong) {
    static_cast<MemoryStream*>(stream)->failed = true;  // the bytes are read-only
    return 0;
}

ZPOS64_T ZCALLBACK Tell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->position; }

long ZCALLBACK Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    MemoryStream& s = *static_cast<MemoryStream*>(stream);
    uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s.position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = s.size; break;
    default: return -1;
    }
    s.position = base + offset;
    return 0;
}

int ZCALLBACK Close(voidpf, voidpf stream) {
    const std::unique_ptr<MemoryStream> s(static_cast<MemoryStream*>(stream));
    LetGo(*s, s->runStart, s->runEnd);
    return 0;
}

int ZCALLBACK Error(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->failed ? 1 : 0; }

}  // namespace

void FillMemoryFunctions(zlib_filefunc64_def* functions) {
    functions->zopen64_file = Open;
    functions->zread_file = Read;
    functions->zwrite_file = Write;
    functions->ztell64_file = Tell;
    functions->zseek64_file = Seek;
    functions->zclose_file = Close;
    functions->zerror_file = Error;
    functions->opaque = nullptr;
}
