// File version records, read through version.dll loaded from the system folder.
#include "version.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "handles.h"
#include "system_dll.h"

namespace {

// "%u.%u.%u.%u" of the file version: each half is an unsigned 16-bit number, so 65535
// stays 65535.
int FormatFixedVersion(const VS_FIXEDFILEINFO& info, char* buffer) {
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", static_cast<unsigned>(HIWORD(info.dwFileVersionMS)),
                  static_cast<unsigned>(LOWORD(info.dwFileVersionMS)),
                  static_cast<unsigned>(HIWORD(info.dwFileVersionLS)),
                  static_cast<unsigned>(LOWORD(info.dwFileVersionLS)));
    std::strcpy(buffer, text);  // at most 23 characters; the caller's buffer holds 260
    return 1;
}

// Bounds-checked reads of an image held in memory.
class ImageBytes {
public:
    ImageBytes(const void* data, size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
    template <typename T>
    bool Read(size_t offset, T* out) const {
        if (data_ == nullptr || offset > size_ || size_ - offset < sizeof(T)) return false;
        std::memcpy(out, data_ + offset, sizeof(T));
        return true;
    }
    size_t Size() const { return size_; }

private:
    const unsigned char* data_;
    size_t size_;
};

struct Section {
    DWORD virtualAddress;
    DWORD rawSize;
    DWORD rawOffset;
};

// The file offset of rva, when size bytes from it lie within one section's stored bytes.
bool FileOffsetOf(const std::vector<Section>& sections, DWORD rva, DWORD size, size_t* offset) {
    for (const Section& section : sections) {
        if (rva < section.virtualAddress) continue;
        const unsigned long long inside = rva - section.virtualAddress;
        if (inside + size > section.rawSize) continue;
        *offset = static_cast<size_t>(section.rawOffset) + static_cast<size_t>(inside);
        return true;
    }
    return false;
}

// The first entry of a resource directory at offset (relative to the resource section's
// start) whose id is id, or the first entry of all when id is 0.
bool FindResourceEntry(const ImageBytes& image, size_t base, size_t offset, WORD id,
                       IMAGE_RESOURCE_DIRECTORY_ENTRY* found) {
    IMAGE_RESOURCE_DIRECTORY directory;
    if (!image.Read(base + offset, &directory)) return false;
    const size_t count = static_cast<size_t>(directory.NumberOfNamedEntries) + directory.NumberOfIdEntries;
    for (size_t i = 0; i < count; ++i) {
        IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
        if (!image.Read(base + offset + sizeof(directory) + i * sizeof(entry), &entry)) return false;
        if (id == 0 || (!entry.NameIsString && entry.Id == id)) {
            *found = entry;
            return true;
        }
    }
    return false;
}

using GetSizeFunction = DWORD(WINAPI*)(LPCSTR, LPDWORD);
using GetInfoFunction = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
using QueryValueFunction = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);
}  // namespace

int GetFileVersionText(const char* path, char* buffer) {
    if (path == nullptr || buffer == nullptr) return 0;
    ScopedModule module(LoadSystemLibrary(L"version.dll"));
    const auto getSize = GetSystemProc<GetSizeFunction>(module, "GetFileVersionInfoSizeA");
    const auto getInfo = GetSystemProc<GetInfoFunction>(module, "GetFileVersionInfoA");
    const auto queryValue = GetSystemProc<QueryValueFunction>(module, "VerQueryValueA");
    if (getSize == nullptr || getInfo == nullptr || queryValue == nullptr) return 0;

    DWORD handle = 0;
    const DWORD size = getSize(path, &handle);
    if (size == 0) return 0;
    std::vector<char> block(static_cast<size_t>(size) + 1, '\0');
    if (!getInfo(path, 0, size, block.data())) return 0;
    void* value = nullptr;
    UINT valueSize = 0;
    if (!queryValue(block.data(), "\\", &value, &valueSize) || value == nullptr ||
        valueSize < sizeof(VS_FIXEDFILEINFO)) {
        return 0;
    }
    return FormatFixedVersion(*static_cast<const VS_FIXEDFILEINFO*>(value), buffer);
}

int GetImageVersionText(const void* data, size_t size, char* buffer) {
    if (buffer == nullptr) return 0;
    const ImageBytes image(data, size);
    IMAGE_DOS_HEADER dos;
    DWORD signature = 0;
    IMAGE_FILE_HEADER header;
    WORD magic = 0;
    if (!image.Read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return 0;
    const size_t nt = static_cast<size_t>(dos.e_lfanew);
    if (!image.Read(nt, &signature) || signature != IMAGE_NT_SIGNATURE) return 0;
    if (!image.Read(nt + sizeof(DWORD), &header)) return 0;
    const size_t optional = nt + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    if (!image.Read(optional, &magic)) return 0;
    // The resource directory entry: the same field of either kind of optional header.
    IMAGE_DATA_DIRECTORY resources;
    size_t directories = 0;
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        directories = optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        directories = optional + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
    } else {
        return 0;
    }
    if (!image.Read(directories + IMAGE_DIRECTORY_ENTRY_RESOURCE * sizeof(IMAGE_DATA_DIRECTORY), &resources) ||
        resources.VirtualAddress == 0) {
        return 0;
    }
    std::vector<Section> sections;
    const size_t first = optional + header.SizeOfOptionalHeader;
    for (WORD i = 0; i < header.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        if (!image.Read(first + i * sizeof(section), &section)) return 0;
        sections.push_back({section.VirtualAddress, section.SizeOfRawData, section.PointerToRawData});
    }
    size_t base = 0;
    if (!FileOffsetOf(sections, resources.VirtualAddress, sizeof(IMAGE_RESOURCE_DIRECTORY), &base)) return 0;

    // Type 16 (version), then its first name and first language.
    IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
    if (!FindResourceEntry(image, base, 0, 16, &entry) || !entry.DataIsDirectory) return 0;
    if (!FindResourceEntry(image, base, entry.OffsetToDirectory, 0, &entry) || !entry.DataIsDirectory) return 0;
    if (!FindResourceEntry(image, base, entry.OffsetToDirectory, 0, &entry) || entry.DataIsDirectory) return 0;
    IMAGE_RESOURCE_DATA_ENTRY dataEntry;
    size_t block = 0;
    if (!image.Read(base + entry.OffsetToData, &dataEntry) ||
        !FileOffsetOf(sections, dataEntry.OffsetToData, dataEntry.Size, &block)) {
        return 0;
    }
    // The block opens with its lengths, type and the key "VS_VERSION_INFO"; the fixed
    // record follows on a 32-bit boundary and starts with its signature.
    constexpr size_t kFixedAt = 40;  // 3 WORDs, 16 WCHARs, padded to 4 bytes
    VS_FIXEDFILEINFO info;
    if (dataEntry.Size < kFixedAt + sizeof(info) || !image.Read(block + kFixedAt, &info) ||
        info.dwSignature != 0xFEEF04BD) {
        return 0;
    }
    return FormatFixedVersion(info, buffer);
}
