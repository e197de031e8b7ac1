// Buffered reading of the archive file for minizip.
#include "buffered_file.h"

#include <windows.h>

#include <cstring>
#include <memory>

#include "common/handles.h"

namespace {

// Size of one refill, and also the limit from which Read bypasses the buffer.
constexpr DWORD kBufferBytes = 0x10000;

// State of one open stream. The position seen by minizip, the system's file pointer and the
// buffered range are kept apart, so a seek costs nothing until a read needs bytes from outside the
// buffer.
struct BufferedFile {
    ScopedHandle file;
    unsigned long long size = 0;
    unsigned long long position = 0;     // where the next read starts
    unsigned long long filePointer = 0;  // where the system's file pointer stands
    unsigned long long bufferStart = 0;
    DWORD buffered = 0;                  // valid bytes in buffer from bufferStart
    // Stays set until the stream is closed.
    bool failed = false;
    std::unique_ptr<unsigned char[]> buffer;
};

// Reads from the file at offset; the number of bytes read, 0 at the end or on failure.
DWORD ReadAt(BufferedFile& f, unsigned long long offset, void* destination, DWORD bytes) {
    // Reads that follow each other skip the system call for moving the pointer. filePointer is
    // updated only after a successful move, so a failed one is tried again.
    if (offset != f.filePointer) {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(f.file.Get(), to, nullptr, FILE_BEGIN)) {
            f.failed = true;
            return 0;
        }
        f.filePointer = offset;
    }
    DWORD read = 0;
    if (!ReadFile(f.file.Get(), destination, bytes, &read, nullptr)) {
        f.failed = true;
        return 0;
    }
    f.filePointer += read;
    return read;
}

voidpf ZCALLBACK Open(voidpf, const void* name, int mode) {
    // The filter keeps both the read and the write bit, so a mode that asks for both is refused as
    // well.
    if (name == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    // minizip keeps the stream as a bare pointer until it calls Close.
    std::unique_ptr<BufferedFile> f(new BufferedFile);
    f->file.Reset(CreateFileW(static_cast<const wchar_t*>(name), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!f->file.Valid() || !GetFileSizeEx(f->file.Get(), &size)) return nullptr;
    f->size = static_cast<unsigned long long>(size.QuadPart);
    f->buffer.reset(new unsigned char[kBufferBytes]);
    return f.release();
}

uLong ZCALLBACK Read(voidpf, voidpf stream, void* destination, uLong bytes) {
    BufferedFile& f = *static_cast<BufferedFile*>(stream);
    unsigned char* out = static_cast<unsigned char*>(destination);
    uLong done = 0;
    // Each round copies what the buffer holds or refills it. Reading 12 bytes at 65530 with a full
    // buffer from 0 copies 6, refills at 65536 and copies the other 6.
    while (done < bytes) {
        const unsigned long long end = f.bufferStart + f.buffered;
        if (f.position >= f.bufferStart && f.position < end) {
            const unsigned long long available = end - f.position;
            const uLong take = static_cast<uLong>(available < bytes - done ? available : bytes - done);
            std::memcpy(out + done, f.buffer.get() + (f.position - f.bufferStart), take);
            done += take;
            f.position += take;
            continue;
        }
        const uLong rest = bytes - done;
        // The buffer keeps its old range, which stays valid because the file cannot be opened for
        // writing meanwhile.
        if (rest >= kBufferBytes) {  // large reads go straight to the caller
            const DWORD read = ReadAt(f, f.position, out + done, rest);
            done += read;
            f.position += read;
            break;
        }
        // If the refill gives nothing, buffered is 0 and the range is empty, so old bytes are
        // never served for the new start.
        f.bufferStart = f.position;
        f.buffered = ReadAt(f, f.position, f.buffer.get(), kBufferBytes);
        if (f.buffered == 0) break;
    }
    return done;
}

uLong ZCALLBACK Write(voidpf, voidpf stream, const void*, uLong) {
    static_cast<BufferedFile*>(stream)->failed = true;  // opened for reading only
    return 0;
}

ZPOS64_T ZCALLBACK Tell(voidpf, voidpf stream) { return static_cast<BufferedFile*>(stream)->position; }

long ZCALLBACK Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    BufferedFile& f = *static_cast<BufferedFile*>(stream);
    unsigned long long base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = f.position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = f.size; break;
    default: return -1;
    }
    // Moves no file pointer; a position past the end is accepted and the next read gives 0 bytes.
    // The sum is unsigned, so an offset converted from a negative number wraps round to a step
    // back.
    f.position = base + offset;
    return 0;
}

int ZCALLBACK Close(voidpf, voidpf stream) {
    // Takes back the ownership that Open gave away. The handle is released first, so that it is
    // closed here once and the result can be reported.
    const std::unique_ptr<BufferedFile> f(static_cast<BufferedFile*>(stream));
    return CloseHandle(f->file.Release()) ? 0 : -1;
}

int ZCALLBACK Error(voidpf, voidpf stream) { return static_cast<BufferedFile*>(stream)->failed ? 1 : 0; }

}  // namespace

void FillBufferedFileFunctions(zlib_filefunc64_def* functions) {
    functions->zopen64_file = Open;
    functions->zread_file = Read;
    functions->zwrite_file = Write;
    functions->ztell64_file = Tell;
    functions->zseek64_file = Seek;
    functions->zclose_file = Close;
    functions->zerror_file = Error;
    // All state hangs on the stream pointer, so the callbacks ignore this argument.
    functions->opaque = nullptr;
}
