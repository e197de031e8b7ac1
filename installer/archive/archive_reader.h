// The archive layer over minizip: one open ZIP archive held in memory, its items as
// records, and the extraction of one item to a file.
#pragma once
#include <windows.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/sha256.h"
#include "common/text.h"

// What the layer reports about one item.
struct ArchiveItem {
    int32_t index = -1;
    wchar_t itemName[kPathChars] = {};  // converted and sanitised; separators as stored
    uint32_t attributes = 0;            // FILE_ATTRIBUTE_* bits
    FILETIME creationTime = {};         // UTC
    FILETIME lastAccessTime = {};
    FILETIME lastWriteTime = {};
};

// Pure pieces of the item record, driven by tests with tables.

// General-purpose bit 11: the item's name (and comment) are UTF-8.
constexpr uint16_t kItemNameUtf8 = 0x0800;

// The stored name as text: UTF-8 when flags has kItemNameUtf8, else the ANSI code page
// (archives made by Windows tools). 0 and an empty name when the bytes are not valid
// UTF-8 under the flag (never guessed at) or the text does not fit.
int DecodeItemName(const char* stored, size_t length, uint16_t flags, wchar_t (&name)[kPathChars]);

// Strips drive prefixes, leading separators and "..\"-style climbs, in place.
void SanitizeItemName(wchar_t* name);

// Windows attribute bits from the version-made-by field and the external attributes.
uint32_t DeriveAttributes(uint32_t versionMadeBy, uint32_t externalAttributes);

// The DOS date and time (local time) as UTC; 1980-01-01 00:00 local when they do not
// form a valid calendar value.
FILETIME DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime);

// A Unix time in seconds as a FILETIME.
FILETIME UnixTimeToFileTime(int32_t unixTime);

// True when data of the given total length is an archive without items: nothing but
// an end-of-directory record (and its comment) from the first byte on. minizip does not
// find a record at offset 0.
bool IsEmptyArchive(const unsigned char* head, size_t headLength, unsigned long long fileLength);

// What the end-of-directory record says of the central directory, and where the record
// itself lies in the archive.
struct EndRecord {
    uint64_t entries = 0;          // total items
    uint64_t directorySize = 0;    // bytes of the central directory
    uint64_t directoryOffset = 0;  // where it begins, as the record states it
    uint64_t position = 0;         // offset of the record in the archive
    bool zip64 = false;            // a field holds its "see the ZIP64 record" mark
};

// Finds the end-of-directory record in the last length bytes of an archive, which begin
// at offset tailStart: the last signature whose comment ends exactly at the end of the
// archive. 0 when there is none.
int FindEndRecord(const unsigned char* tail, size_t length, uint64_t tailStart, EndRecord* out);

// Whether walking items directory records, the first at firstOffset and the last
// ending at walkedEnd, covered the whole directory the record describes: the item
// count, the directory's offset and size agree, and the directory ends where the record
// begins (nothing unaccounted for in between). A ZIP64 record is judged by its count.
bool DirectoryIsWhole(const EndRecord& end, uint64_t items, uint64_t firstOffset, uint64_t walkedEnd);

// Takes the times of the first extended-timestamp ("UT") block of a local extra field
// into item; the other times stay as they are.
void ApplyExtendedTimestamp(const unsigned char* extra, size_t length, ArchiveItem* item);

// An item as the directory describes it, and where its record lies: enough for any
// reader of the same archive to extract it without walking the directory again.
struct ItemRecord {
    ArchiveItem item;
    int method = 0;
    bool encrypted = false;
    unsigned long long size = 0;
    uint32_t crc = 0;  // CRC-32 of the data, as the directory gives it
    uint64_t directoryOffset = 0;  // of its record in the central directory
    uint64_t directoryNumber = 0;  // its place in directory order
    uint64_t directoryLength = 0;  // bytes of its record in the central directory
};

// The archive's bytes once more in a file: the installer's own, opened as the user. A
// reader given one reads the members' headers and data from there, so that the pages of
// the mapped image it passes never become part of the working set. What the file holds
// is the user's input and vouches for nothing: the directory, which says what each
// member is, its length and CRC, is read from memory, so a member from the file comes
// out as the directory says or not at all. What the administrator token acts on is
// read from memory only (identity_tokens.h).
struct ArchiveFile {
    HANDLE file = nullptr;  // read only; reads name their position, so readers share it
    uint64_t offset = 0;    // where the archive's first byte lies in the file
};

// One open archive. Operations return 1 on success and 0 on failure.
class ArchiveReader {
public:
    ArchiveReader();
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Opens the archive held in the size bytes at data, which stay in place until Close;
    // nothing is copied. Any number of readers may hold the same bytes at once. With
    // file, the members are read from there (ArchiveFile).
    int OpenMemory(const void* data, uint64_t size, const ArchiveFile* file = nullptr);
    // Items recorded in the end-of-directory record.
    int GetItemCount() const;
    // Fills item with the record of item index (0 to count - 1).
    int GetItem(int index, ArchiveItem* item);
    // Writes item index to targetPath. The first rootLength characters of targetPath
    // name the target directory; below it no link (reparse point) is written through.
    // A file whose data fails is removed again.
    int ExtractItem(int index, const wchar_t* targetPath, size_t rootLength);
    // The record of item index, for ExtractRecord here or in another reader.
    int GetItemRecord(int index, ItemRecord* record);
    // Writes the file item of record to targetPath, whose folders exist: a link found at
    // targetPath is removed, never written through. A file whose data fails is removed
    // again. Another reader of the same archive may extract other items at the same time.
    // digest, when given, receives the SHA-256 of the bytes written, taken as they
    // stream out of the archive; it is filled only when the item came out whole (length
    // and CRC checked), so it vouches for exactly what this call wrote. copy, when given,
    // receives those bytes themselves, under the same rule (empty otherwise).
    int ExtractRecord(const ItemRecord& record, const wchar_t* targetPath, unsigned char (*digest)[32] = nullptr,
                      std::string* copy = nullptr);
    void Close();

    // Whether a walk of items records from firstOffset to walkedEnd is the whole
    // directory (DirectoryIsWhole against this archive's end record); true for an archive
    // without items.
    bool IsWholeDirectory(uint64_t items, uint64_t firstOffset, uint64_t walkedEnd) const;

    // True once stepping through the directory has failed: no item from there on can
    // be reached, so a walk in directory order should stop.
    bool IsDirectoryDamaged() const { return unreachable_ != INT_MAX; }

private:
    int MoveTo(int index);
    int ReadRecord(int index, ItemRecord* record);
    int WriteItemData(HANDLE file, const ItemRecord& record, Sha256Stream* hash, std::string* copy);

    void* zip_ = nullptr;  // unzFile; null for an open archive without items
    bool open_ = false;
    int count_ = 0;
    EndRecord end_;
    bool haveEnd_ = false;
    int current_ = -1;         // minizip's current item, -1 when unknown
    int unreachable_ = INT_MAX;  // first index the directory walk could not reach
    ItemRecord cached_;
    int cachedIndex_ = -1;
    std::unique_ptr<unsigned char[]> buffer_;  // output buffer, from the first extraction
    // The folder chain the previous extraction checked and made: the members of one
    // folder follow each other, so its chain is walked once, not once per member.
    std::wstring ensuredFolder_;
};
