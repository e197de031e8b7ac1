// The archive layer over minizip's unzip interface.
#include "archive_reader.h"

#include <unzip.h>

#include <cwchar>
#include <optional>
#include <vector>

#include "common/files.h"
#include "common/handles.h"
#include "common/log.h"
#include "directory_chain.h"
#include "memory_source.h"

namespace {

const wchar_t kModule[] = L".\\archive\\archive_reader";

// Room for the stored bytes of any name whose text fits kPathChars: at most three
// UTF-8 bytes per UTF-16 unit.
constexpr size_t kStoredNameBytes = 3 * kPathChars;

constexpr DWORD kBufferBytes = 0x40000;  // fewer, larger writes: each call is costly under emulation
constexpr uint64_t kUnixEpochSeconds = 11644473600ULL;  // 1601-01-01 to 1970-01-01
constexpr uint64_t kTicksPerSecond = 10000000ULL;

constexpr size_t kEndRecordBytes = 22;
constexpr uint32_t kEndRecordSignature = 0x06054B50;

constexpr int kMethodStored = 0;
constexpr int kMethodDeflated = 8;

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

void DropFront(wchar_t* name, size_t count) {
    const size_t length = wcslen(name);
    if (count > length) count = length;
    wmemmove(name, name + count, length - count + 1);
}

// One pass of the sanitiser: applies the first test that matches; false when none does.
bool SanitizeStep(wchar_t* name) {
    if (name[0] != L'\0' && name[1] == L':') {
        DropFront(name, 2);
        return true;
    }
    if (name[0] == L'\\' || name[0] == L'/') {
        DropFront(name, 1);
        return true;
    }
    static const wchar_t* const kClimbs[] = {L"\\..\\", L"\\../", L"/../", L"/..\\"};
    for (const wchar_t* climb : kClimbs) {
        if (const wchar_t* found = wcsstr(name, climb)) {
            DropFront(name, static_cast<size_t>(found - name) + wcslen(climb));
            return true;
        }
    }
    if (StartsWith(name, L"..\\") || StartsWith(name, L"../")) {
        DropFront(name, 3);
        return true;
    }
    return false;
}

uint32_t ReadLittle16(const unsigned char* p) { return p[0] | (p[1] << 8); }

uint32_t ReadLittle32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

FILETIME FromTicks(uint64_t ticks) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// Deletes a file left by a failed extraction, read-only or not.
void RemovePartialFile(const wchar_t* path) {
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path);
}

// Keeps the current item's data stream open for the scope; the caller takes the
// result of closing it through Finish.
class ScopedItemStream {
public:
    explicit ScopedItemStream(unzFile zip) : zip_(zip) {}
    ~ScopedItemStream() {
        if (open_) unzCloseCurrentFile(zip_);
    }
    ScopedItemStream(const ScopedItemStream&) = delete;
    ScopedItemStream& operator=(const ScopedItemStream&) = delete;
    bool Open(bool raw) {
        open_ = unzOpenCurrentFile2(zip_, nullptr, nullptr, raw ? 1 : 0) == UNZ_OK;
        return open_;
    }
    // UNZ_CRCERROR when all data was read and its CRC-32 does not match.
    int Finish() {
        open_ = false;
        return unzCloseCurrentFile(zip_);
    }

private:
    unzFile zip_;
    bool open_ = false;
};

}  // namespace

int DecodeItemName(const char* stored, size_t length, uint16_t flags, wchar_t (&name)[kPathChars]) {
    name[0] = L'\0';
    if (length == 0) return 1;
    if (stored == nullptr || length >= kStoredNameBytes) return 0;
    const bool utf8 = (flags & kItemNameUtf8) != 0;
    if (utf8 && !IsValidUtf8(stored, length)) return 0;
    const int n = MultiByteToWideChar(utf8 ? CP_UTF8 : CP_ACP, 0, stored, static_cast<int>(length), name,
                                      kPathChars - 1);
    if (n <= 0) {  // also when it does not fit
        name[0] = L'\0';
        return 0;
    }
    name[n] = L'\0';
    return 1;
}

void SanitizeItemName(wchar_t* name) {
    if (name == nullptr) return;
    while (SanitizeStep(name)) {
    }
}

uint32_t DeriveAttributes(uint32_t versionMadeBy, uint32_t externalAttributes) {
    const uint32_t host = (versionMadeBy >> 8) & 0xFF;
    const uint32_t a = externalAttributes;
    bool readOnly, hidden = false, system = false, folder, archive;
    if (host == 0 || host == 7 || host == 11 || host == 14) {  // FAT, Mac, NTFS, VFAT
        readOnly = (a & 0x01) != 0;
        hidden = (a & 0x02) != 0;
        system = (a & 0x04) != 0;
        folder = (a & 0x10) != 0;
        archive = (a & 0x20) != 0;
    } else {  // a Unix mode in the upper half
        readOnly = (a & (1u << 23)) == 0;  // owner-write bit
        folder = (a & (1u << 30)) != 0;
        archive = true;
    }
    uint32_t attributes = 0;
    if (folder) attributes += FILE_ATTRIBUTE_DIRECTORY;
    if (archive) attributes += FILE_ATTRIBUTE_ARCHIVE;
    if (hidden) attributes += FILE_ATTRIBUTE_HIDDEN;
    if (readOnly) attributes += FILE_ATTRIBUTE_READONLY;
    if (system) attributes += FILE_ATTRIBUTE_SYSTEM;
    return attributes;
}

FILETIME DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime) {
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>((dosDate >> 9) + 1980);
    local.wMonth = static_cast<WORD>((dosDate >> 5) & 15);
    local.wDay = static_cast<WORD>(dosDate & 31);
    local.wHour = static_cast<WORD>(dosTime >> 11);
    local.wMinute = static_cast<WORD>((dosTime >> 5) & 63);
    local.wSecond = static_cast<WORD>((dosTime & 31) * 2);
    FILETIME localTime = {};
    if (!SystemTimeToFileTime(&local, &localTime)) {
        // Not a calendar value: the earliest DOS time rather than whatever was left.
        SYSTEMTIME earliest = {};
        earliest.wYear = 1980;
        earliest.wMonth = 1;
        earliest.wDay = 1;
        SystemTimeToFileTime(&earliest, &localTime);
    }
    FILETIME utc = localTime;
    LocalFileTimeToFileTime(&localTime, &utc);
    return utc;
}

FILETIME UnixTimeToFileTime(int32_t unixTime) {
    const int64_t seconds = static_cast<int64_t>(unixTime) + static_cast<int64_t>(kUnixEpochSeconds);
    return FromTicks(static_cast<uint64_t>(seconds) * kTicksPerSecond);
}

bool IsEmptyArchive(const unsigned char* head, size_t headLength, unsigned long long fileLength) {
    if (head == nullptr || headLength < kEndRecordBytes || fileLength < kEndRecordBytes) return false;
    if (ReadLittle32(head) != kEndRecordSignature) return false;
    for (size_t at = 4; at < 20; ++at) {  // disk numbers, item counts, directory size and offset
        if (head[at] != 0) return false;
    }
    return fileLength == kEndRecordBytes + ReadLittle16(head + 20);
}

int FindEndRecord(const unsigned char* tail, size_t length, uint64_t tailStart, EndRecord* out) {
    if (tail == nullptr || out == nullptr || length < kEndRecordBytes) return 0;
    for (size_t at = length - kEndRecordBytes + 1; at-- > 0;) {
        if (ReadLittle32(tail + at) != kEndRecordSignature) continue;
        if (at + kEndRecordBytes + ReadLittle16(tail + at + 20) != length) continue;
        const uint32_t entries = ReadLittle16(tail + at + 10);
        const uint32_t size = ReadLittle32(tail + at + 12);
        const uint32_t offset = ReadLittle32(tail + at + 16);
        out->entries = entries;
        out->directorySize = size;
        out->directoryOffset = offset;
        out->position = tailStart + at;
        out->zip64 = entries == 0xFFFF || size == 0xFFFFFFFFu || offset == 0xFFFFFFFFu;
        return 1;
    }
    return 0;
}

bool DirectoryIsWhole(const EndRecord& end, uint64_t items, uint64_t firstOffset, uint64_t walkedEnd) {
    if (end.zip64) return end.entries == 0xFFFF || end.entries == items;
    if (end.entries != items) return false;
    if (items == 0) return end.directorySize == 0;
    return firstOffset == end.directoryOffset && walkedEnd == end.directoryOffset + end.directorySize &&
           walkedEnd == end.position;
}

void ApplyExtendedTimestamp(const unsigned char* extra, size_t length, ArchiveItem* item) {
    if (extra == nullptr || item == nullptr || length <= 4) return;
    size_t offset = 0;
    while (offset + 4 < length) {
        const size_t dataSize = ReadLittle16(extra + offset + 2);
        if (extra[offset] != 'U' || extra[offset + 1] != 'T') {
            offset += 4 + dataSize;
            continue;
        }
        // A time counts only when its bytes lie inside both the block and the field.
        const size_t blockEnd = offset + 4 + dataSize < length ? offset + 4 + dataSize : length;
        const unsigned flags = extra[offset + 4];
        size_t at = offset + 5;
        FILETIME* const targets[] = {&item->lastWriteTime, &item->lastAccessTime, &item->creationTime};
        for (int bit = 0; bit < 3; ++bit) {
            if ((flags & (1u << bit)) == 0) continue;
            if (at + 4 > blockEnd) break;
            *targets[bit] = UnixTimeToFileTime(static_cast<int32_t>(ReadLittle32(extra + at)));
            at += 4;
        }
        return;
    }
}

ArchiveReader::ArchiveReader() = default;

ArchiveReader::~ArchiveReader() { Close(); }

int ArchiveReader::OpenMemory(const void* data, uint64_t size, const ArchiveFile* file) {
    Close();
    if (data == nullptr) return 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // The end record is found here, to hold the walk to what it says: minizip trusts its
    // count and stops early when the count is short. It also reads a record cut short at
    // the end as whole (a short read counts as success there), so bytes without one
    // whole record are no archive.
    const uint64_t tailLength = size < kEndRecordBytes + 0xFFFF ? size : kEndRecordBytes + 0xFFFF;
    haveEnd_ = FindEndRecord(bytes + (size - tailLength), static_cast<size_t>(tailLength), size - tailLength,
                             &end_) != 0;
    MemorySpan span;
    span.data = bytes;
    span.size = size;
    // The file serves what lies before the directory; the directory, which says what
    // each member is, comes from memory.
    if (file != nullptr && file->file != nullptr && haveEnd_ && !end_.zip64 && end_.directoryOffset <= size) {
        span.file = file->file;
        span.fileOffset = file->offset;
        span.fileEnd = end_.directoryOffset;
    }
    zlib_filefunc64_def functions;
    FillMemoryFunctions(&functions);
    unzFile zip = unzOpen2_64(&span, &functions);
    if (zip == nullptr) {
        haveEnd_ = false;
        if (!IsEmptyArchive(bytes, size < kEndRecordBytes ? static_cast<size_t>(size) : kEndRecordBytes, size)) {
            return 0;
        }
        open_ = true;
        count_ = 0;
        return 1;
    }
    unz_global_info64 info;
    if (unzGetGlobalInfo64(zip, &info) != UNZ_OK || !haveEnd_) {
        haveEnd_ = false;
        unzClose(zip);
        return 0;
    }
    zip_ = zip;
    open_ = true;
    count_ = info.number_entry > static_cast<ZPOS64_T>(INT_MAX) ? INT_MAX : static_cast<int>(info.number_entry);
    return 1;
}

int ArchiveReader::GetItemCount() const { return open_ ? count_ : 0; }

void ArchiveReader::Close() {
    if (zip_ != nullptr) unzClose(static_cast<unzFile>(zip_));
    zip_ = nullptr;
    open_ = false;
    count_ = 0;
    current_ = -1;
    unreachable_ = INT_MAX;
    cachedIndex_ = -1;
    cached_ = ItemRecord();
    buffer_.reset();
    ensuredFolder_.clear();
}

bool ArchiveReader::IsWholeDirectory(uint64_t items, uint64_t firstOffset, uint64_t walkedEnd) const {
    if (zip_ == nullptr) return open_;
    return haveEnd_ && DirectoryIsWhole(end_, items, firstOffset, walkedEnd);
}

int ArchiveReader::MoveTo(int index) {
    unzFile zip = static_cast<unzFile>(zip_);
    if (index >= unreachable_) return 0;  // failed before: stepping again fails again
    if (current_ < 0 || index < current_) {
        current_ = -1;
        if (unzGoToFirstFile(zip) != UNZ_OK) {
            unreachable_ = 0;
            return 0;
        }
        current_ = 0;
    }
    while (current_ < index) {
        if (unzGoToNextFile(zip) != UNZ_OK) {
            unreachable_ = current_ + 1;
            current_ = -1;
            return 0;
        }
        ++current_;
    }
    return 1;
}

int ArchiveReader::ReadRecord(int index, ItemRecord* record) {
    if (zip_ == nullptr || index < 0 || index >= count_) return 0;
    if (index == cachedIndex_) {
        *record = cached_;
        return 1;
    }
    if (!MoveTo(index)) return 0;
    unzFile zip = static_cast<unzFile>(zip_);

    char name[kStoredNameBytes] = {};
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) return 0;
    // A name that does not fit is never used cut: a cut name is another file.
    if (info.size_filename >= sizeof(name)) return 0;
    const uint16_t flags = static_cast<uint16_t>(info.flag);
    if ((flags & kItemNameUtf8) != 0 && !IsValidUtf8(name, info.size_filename)) {
        // Refused rather than guessed at: another reading would be another file name.
        // The line shows the name with U+FFFD where its bytes are not UTF-8.
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        LOG_FILE_ERROR(Utf8ToWide(std::string(name, info.size_filename)).c_str());
        return 0;
    }

    // The local header's extra field carries all three extended times.
    std::vector<unsigned char> extra;
    {
        ScopedItemStream stream(zip);
        if (!stream.Open(true)) return 0;
        const int size = unzGetLocalExtrafield(zip, nullptr, 0);
        if (size < 0) return 0;
        extra.resize(static_cast<size_t>(size));
        if (size > 0 && unzGetLocalExtrafield(zip, extra.data(), static_cast<unsigned>(size)) != size) return 0;
    }

    ItemRecord next;
    next.item.index = index;
    if (!DecodeItemName(name, info.size_filename, flags, next.item.itemName)) return 0;
    SanitizeItemName(next.item.itemName);
    next.item.attributes = DeriveAttributes(info.version, info.external_fa);
    const FILETIME dosTime = DosDateTimeToFileTime(static_cast<uint16_t>(info.dosDate >> 16),
                                                   static_cast<uint16_t>(info.dosDate & 0xFFFF));
    next.item.creationTime = dosTime;
    next.item.lastAccessTime = dosTime;
    next.item.lastWriteTime = dosTime;
    ApplyExtendedTimestamp(extra.data(), extra.size(), &next.item);
    next.method = static_cast<int>(info.compression_method);
    next.encrypted = (info.flag & 1) != 0;
    next.size = info.uncompressed_size;
    next.crc = static_cast<uint32_t>(info.crc);
    unz64_file_pos place = {};
    if (unzGetFilePos64(zip, &place) != UNZ_OK) return 0;
    next.directoryOffset = place.pos_in_zip_directory;
    next.directoryNumber = place.num_of_file;
    next.directoryLength = 46ULL + info.size_filename + info.size_file_extra + info.size_file_comment;

    cached_ = next;
    cachedIndex_ = index;
    *record = next;
    return 1;
}

int ArchiveReader::GetItem(int index, ArchiveItem* item) {
    if (item == nullptr) return 0;
    ItemRecord record;
    if (!ReadRecord(index, &record)) return 0;
    *item = record.item;
    return 1;
}

int ArchiveReader::GetItemRecord(int index, ItemRecord* record) {
    return record != nullptr ? ReadRecord(index, record) : 0;
}

int ArchiveReader::ExtractItem(int index, const wchar_t* targetPath, size_t rootLength) {
    if (targetPath == nullptr) return 0;
    ItemRecord record;
    if (!ReadRecord(index, &record)) return 0;

    if (record.item.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        EnsureDirectoryChain(targetPath, rootLength);
        return 1;
    }
    if (wcslen(targetPath) >= kPathChars) return 0;
    EnsureFolderOf(targetPath, rootLength, ensuredFolder_);
    return ExtractRecord(record, targetPath);
}

int ArchiveReader::ExtractRecord(const ItemRecord& record, const wchar_t* targetPath, unsigned char (*digest)[32],
                                 std::string* copy) {
    if (copy != nullptr) copy->clear();
    if (zip_ == nullptr || targetPath == nullptr || (record.item.attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    // Checked here: minizip would hand out bzip2 data undecoded, and without a
    // password encrypted data as it is stored.
    if (record.encrypted || (record.method != kMethodStored && record.method != kMethodDeflated)) return 0;
    if (record.item.index != current_) {
        unz64_file_pos place = {record.directoryOffset, record.directoryNumber};
        if (unzGoToFilePos64(static_cast<unzFile>(zip_), &place) != UNZ_OK) {
            current_ = -1;
            return 0;
        }
        current_ = record.item.index;
    }

    // Normally nothing is there yet. Otherwise: never write through a link, remove it;
    // an old read-only, hidden or system file would refuse CREATE_ALWAYS, so it is made
    // plain before it is replaced.
    ScopedHandle file(CreateFileW(targetPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, record.item.attributes, nullptr));
    if (!file.Valid()) {
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return 0;
        DWORD existing = GetFileAttributesW(targetPath);
        if (IsLinkAt(targetPath, existing)) {
            if (!RemoveLink(targetPath)) return 0;
            existing = INVALID_FILE_ATTRIBUTES;
        }
        if (existing != INVALID_FILE_ATTRIBUTES && !(existing & FILE_ATTRIBUTE_DIRECTORY) &&
            (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) {
            SetFileAttributesW(targetPath, FILE_ATTRIBUTE_NORMAL);
        }
        file.Reset(CreateFileW(targetPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, record.item.attributes, nullptr));
    }
    if (!file.Valid()) return 0;
    // A hash object is made only for the item whose digest is asked for.
    std::optional<Sha256Stream> hash;
    if (digest != nullptr) hash.emplace();
    const int ok =
        WriteItemData(file.Get(), record, hash ? &*hash : nullptr, copy) && (!hash || hash->Finish(*digest));
    if (ok) {
        SetFileTime(file.Get(), &record.item.creationTime, &record.item.lastAccessTime, &record.item.lastWriteTime);
    }
    file.Reset();
    // A damaged payload must not leave a damaged or truncated file to be installed.
    if (!ok) {
        RemovePartialFile(targetPath);
        if (copy != nullptr) copy->clear();
    }
    return ok;
}

int ArchiveReader::WriteItemData(HANDLE file, const ItemRecord& record, Sha256Stream* hash, std::string* copy) {
    unzFile zip = static_cast<unzFile>(zip_);
    ScopedItemStream stream(zip);
    if (!stream.Open(false)) return 0;
    if (!buffer_) buffer_.reset(new unsigned char[kBufferBytes]);

    unsigned long long total = 0;
    for (;;) {
        const int read = unzReadCurrentFile(zip, buffer_.get(), kBufferBytes);
        if (read < 0) return 0;
        if (read == 0) break;
        DWORD written = 0;
        if (!WriteFile(file, buffer_.get(), static_cast<DWORD>(read), &written, nullptr) ||
            written != static_cast<DWORD>(read)) {
            return 0;
        }
        if (hash != nullptr && !hash->Add(buffer_.get(), static_cast<size_t>(read))) return 0;
        if (copy != nullptr) copy->append(reinterpret_cast<const char*>(buffer_.get()), static_cast<size_t>(read));
        total += static_cast<unsigned long long>(read);
    }
    // minizip checks the CRC-32 only when the whole declared size came out, so a data
    // stream that ends early is caught by its length.
    if (stream.Finish() != UNZ_OK) return 0;
    return total == record.size ? 1 : 0;
}
