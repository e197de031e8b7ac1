// The archive as bytes in memory, for minizip.
#include "memory_source.h"

#include <windows.h>

#include <cstring>
#include <memory>

namespace {

struct MemoryStream {
    const unsigned char* data = nullptr;
    uint64_t size = 0;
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
    return s.release();
}

uLong ZCALLBACK Read(voidpf, voidpf stream, void* destination, uLong bytes) {
    MemoryStream& s = *static_cast<MemoryStream*>(stream);
    if (s.position >= s.size) return 0;
    const uint64_t available = s.size - s.position;
    const uLong take = available < bytes ? static_cast<uLong>(available) : bytes;
    if (s.position != s.runEnd) {
        LetGo(s, s.runStart, s.runEnd);
        s.runStart = s.position;
    }
    std::memcpy(destination, s.data + s.position, take);
    s.position += take;
    s.runEnd = s.position;
    if (s.runEnd - s.runStart >= kLetGoBytes) s.runStart = LetGo(s, s.runStart, s.runEnd);
    return take;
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
