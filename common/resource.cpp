// Payload resource writer: copies the archive from the installer file in bounded
// chunks, so the mapped resource is never paged in as a whole.
#include "resource.h"

#include <windows.h>

#include <memory>

#include "files.h"
#include "handles.h"
#include "text.h"

namespace {

constexpr DWORD kChunkBytes = 1 << 20;

// Where data (inside this module's loaded image) lies in the module's file; 0 when the
// headers do not place it within one section's stored bytes.
int FileOffsetOf(HMODULE module, const void* data, DWORD size, DWORD* offset) {
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
    const BYTE* at = static_cast<const BYTE*>(data);
    if (at < base) return 0;
    const unsigned long long rva = static_cast<unsigned long long>(at - base);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const unsigned long long start = section->VirtualAddress;
        if (rva < start || rva + size > start + section->SizeOfRawData) continue;
        *offset = static_cast<DWORD>(rva - start + section->PointerToRawData);
        return 1;
    }
    return 0;
}

int WriteAll(HANDLE file, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size ? 1 : 0;
}

// The resource's bytes read from this module's file; 0 when the file cannot be read
// there whole.
int CopyFromModuleFile(HMODULE module, DWORD offset, DWORD size, HANDLE target) {
    wchar_t self[kPathChars];
    const DWORD length = GetModuleFileNameW(module, self, kPathChars);
    if (length == 0 || length >= static_cast<DWORD>(kPathChars)) return 0;
    ScopedHandle source(CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.Valid()) return 0;
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(source.Get(), at, nullptr, FILE_BEGIN)) return 0;
    std::unique_ptr<BYTE[]> buffer(new BYTE[kChunkBytes]);
    for (DWORD left = size; left > 0;) {
        const DWORD want = left < kChunkBytes ? left : kChunkBytes;
        DWORD read = 0;
        if (!ReadFile(source.Get(), buffer.get(), want, &read, nullptr) || read != want) return 0;
        if (!WriteAll(target, buffer.get(), want)) return 0;
        left -= want;
    }
    return 1;
}

}  // namespace

int WriteResourceToFile(const wchar_t* path) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(101), L"Varnu");
    if (found == nullptr) return 0;
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(module, found);
    if (data == nullptr) return 0;

    // A link planted under the archive's name would make an elevated write land
    // wherever it points: remove the link first.
    RemoveReparsePoint(path);
    ScopedHandle file(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return 0;
    // A short write (a full disk) is a failed write: nothing may be unpacked from it.
    DWORD offset = 0;
    if (FileOffsetOf(module, data, size, &offset) && CopyFromModuleFile(module, offset, size, file.Get())) return 1;

    // The file could not be read: the mapped resource, still in bounded writes.
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Get())) return 0;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    for (DWORD done = 0; done < size;) {
        const DWORD chunk = size - done < kChunkBytes ? size - done : kChunkBytes;
        if (!WriteAll(file.Get(), bytes + done, chunk)) return 0;
        done += chunk;
    }
    return 1;
}
