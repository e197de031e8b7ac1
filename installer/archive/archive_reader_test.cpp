/*
 * Tests the archive code from small pieces to whole archives. The free functions that decode
 * names, clean paths, derive attributes and convert times are run over tables that pair an input
 * with its expected result. After them come ArchiveReader objects opened over fixture bytes held
 * in memory: open, count, look up or extract items, close. Success is a return of 1 and refusal a
 * return of 0, so the refusal cases check that lookups fail as well as the open. Extracted files
 * go to a directory from MakeTestDir and are read back for comparison.
 */
#include "archive_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "installer/archive/test_fixtures.h"

namespace {

// Joins the two halves into one count of 100-nanosecond units, so times compare as plain numbers.
// The cast must come before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// FileTimeToLocalFileTime applies the offset in force now, not the one in force on the given date.
// The original fields therefore come back only if the tested code converted with that same offset.
SYSTEMTIME AsLocal(const FILETIME& utc) {
    FILETIME local;
    FileTimeToLocalFileTime(&utc, &local);
    SYSTEMTIME fields;
    FileTimeToSystemTime(&local, &fields);
    return fields;
}

// Year since 1980 from bit 9, month from bit 5, day in the low five bits: 15 June 2010 gives 15360
// + 192 + 15 = 0x3CCF. The fields are not checked, which lets tests build month 13 or day 0.
uint16_t DosDate(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are stored in steps of two, so an odd second is lost. 12:34:56 gives 24576 + 1088 + 28 =
// 0x645C. Hour 24 and minute 60 still fit their fields and can be used as bad input.
uint16_t DosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(DecodeItemName, Utf8UnderTheFlagAnsiWithoutIt) {
    // The rows without the UTF-8 flag are decoded by the ANSI code page, and their expected names
    // hold for GBK only. On another code page the test stops here instead of failing row by row.
    ASSERT_EQ(936u, GetACP());
    const struct {
        std::string stored;
        uint16_t flags;
        int result;
        // Null means that the name is compared by converting it back to UTF-8, which saves writing
        // out the 259-character name.
        const wchar_t* name;
    } cases[] = {
        {"varnu/Install.xml", 0, 1, L"varnu/Install.xml"},
        {"varnu/Install.xml", kItemNameUtf8, 1, L"varnu/Install.xml"},
        {"", kItemNameUtf8, 1, L""},
        // 中文 in UTF-8 and in GBK, each read by its own rule.
        {"varnu/\xE4\xB8\xAD\xE6\x96\x87.txt", kItemNameUtf8 | 0x0008, 1, L"varnu/\x4E2D\x6587.txt"},
        {"varnu/\xD6\xD0\xCE\xC4.txt", 0, 1, L"varnu/\x4E2D\x6587.txt"},
        // Kana, Hangul and an emoji: the last two are outside code page 936.
        {"\xE3\x81\x8B\xE3\x81\xAA", kItemNameUtf8, 1, L"\x304B\x306A"},
        {"\xED\x95\x9C/\xF0\x9F\x98\x80.txt", kItemNameUtf8, 1, L"\xD55C/\xD83D\xDE00.txt"},
        // Not UTF-8 under the flag: GBK bytes, an overlong "/", a cut sequence, a surrogate.
        {"varnu/\xD6\xD0\xCE\xC4.txt", kItemNameUtf8, 0, L""},
        {"a\xC0\xAF..\xC0\xAF" "b", kItemNameUtf8, 0, L""},
        {"a\xE4\xB8", kItemNameUtf8, 0, L""},
        {"\xED\xA0\x80.txt", kItemNameUtf8, 0, L""},
        // UTF-8 bytes without the flag stay in the ANSI code page, as before.
        {"\xE6\x96\x87\xE4\xB8\xAD", 0, 1, L"\x93C2\x56E6\x8151"},
        // 259 characters fit, 260 do not, however few bytes each takes.
        {std::string(259, 'n'), 0, 1, nullptr},
        {std::string(260, 'n'), 0, 0, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stored));
        wchar_t name[kPathChars];
        // Old content shows whether the buffer is written on failure: refused rows expect an empty
        // name, so leaving "old" in place would fail.
        wcscpy(name, L"old");
        EXPECT_EQ(c.result, DecodeItemName(c.stored.data(), c.stored.size(), c.flags, name));
        if (c.name != nullptr) {
            EXPECT_STREQ(c.name, name);
        } else {
            // Works because this row is plain ASCII, whose bytes are the same in the ANSI code
            // page and in UTF-8.
            EXPECT_EQ(c.stored, WideToUtf8(name));
        }
    }
    // 259 Chinese characters take 777 UTF-8 bytes and still fit; one more does not.
    std::string chinese;
    for (int i = 0; i < 259; ++i) chinese += "\xE4\xB8\xAD";
    wchar_t name[kPathChars];
    // The limit counts UTF-16 units of the result. A check on the byte count would wrongly refuse
    // these 777 bytes.
    EXPECT_EQ(1, DecodeItemName(chinese.data(), chinese.size(), kItemNameUtf8, name));
    EXPECT_EQ(std::wstring(259, L'\x4E2D'), name);
    chinese += "\xE4\xB8\xAD";
    EXPECT_EQ(0, DecodeItemName(chinese.data(), chinese.size(), kItemNameUtf8, name));
}

// A climb drops everything up to and including itself instead of being resolved: "a/b/../c"
// becomes "c", not "a/c". It counts only when a separator follows, so "varnu/.." and ".." stay.
// Stripping repeats until nothing is left to strip, as "/C:/x" shows, and a colon further in, as
// in "a/b:stream", is kept.
TEST(SanitizeItemName, StripsDrivesRootsAndClimbs) {
    const struct {
        const wchar_t* name;
        const wchar_t* expected;
    } cases[] = {
        {L"varnu/Install.xml", L"varnu/Install.xml"},
        {L"varnu/", L"varnu/"},
        {L"C:/a/b.txt", L"a/b.txt"},
        {L"C:\\a\\b.txt", L"a\\b.txt"},
        {L"c:x.txt", L"x.txt"},
        {L"/x/y", L"x/y"},
        {L"\\\\server\\share\\x", L"server\\share\\x"},
        {L"x/../../y", L"y"},
        {L"a\\..\\b", L"b"},
        {L"a\\../b", L"b"},
        {L"a/..\\b", L"b"},
        {L"a/b/../c", L"c"},
        {L"../../x", L"x"},
        {L"..\\..\\x", L"x"},
        {L"C:/../x", L"x"},
        {L"/C:/x", L"x"},
        {L"a\\..\\../b/..\\c.txt", L"c.txt"},
        {L"varnu/..", L"varnu/.."},
        {L"..", L".."},
        {L"....//x", L"....//x"},
        {L"a/b:stream", L"a/b:stream"},
        {L"a/../", L""},
        {L"C:", L""},
        {L"//", L""},
        {L"x", L"x"},
        {L":", L":"},  // one character: no drive
        {L"", L""},
    };
    for (const auto& c : cases) {
        wchar_t name[kPathChars];
        // The name is changed in place, so each literal is first copied to a writable buffer.
        wcscpy(name, c.name);
        SanitizeItemName(name);
        EXPECT_STREQ(c.expected, name) << "name: " << std::wstring(c.name).c_str();
    }
}

// The high byte of versionMadeBy names the host system. For DOS-like hosts the low bits are kept
// under the mask 0x37, so 0x3F becomes 0x37. For Unix the mode sits in the upper 16 bits: the
// archive bit 0x20 is set, 0x01 is added when the owner may not write, and 0x10 for a folder. Mode
// 0444 thus gives 0x21 and folder mode 0755 gives 0x30.
TEST(DeriveAttributes, FromHostAndExternalAttributes) {
    const struct {
        uint32_t versionMadeBy;
        uint32_t external;
        uint32_t expected;
    } cases[] = {
        {0x0314, 0100444u << 16, 0x21},            // Unix, r--r--r--
        {0x0314, 0100644u << 16, 0x20},            // Unix, rw-r--r--
        {0x0314, (040755u << 16) | 0x10, 0x30},    // Unix folder
        {0x0314, 0, 0x21},                         // Unix without a mode: owner cannot write
        {0x0314, 0x3F, 0x21},                      // DOS bits are not read for Unix
        {0x0014, 0x21, 0x21},                      // FAT
        {0x0014, 0x3F, 0x37},
        {0x0014, 0x00, 0x00},
        {0x0714, 0x02, 0x02},                      // Macintosh
        {0x0B14, 0x04, 0x04},                      // NTFS
        {0x0E14, 0x10, 0x10},                      // VFAT
        {0x0014, 0x40 | 0x80 | 0x08, 0x00},        // other DOS bits are dropped
        {0x0A14, 0100644u << 16, 0x20},            // any other host reads a Unix mode
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, DeriveAttributes(c.versionMadeBy, c.external))
            << std::hex << c.versionMadeBy << " " << c.external;
    }
}

TEST(DosDateTimeToFileTime, ReadsLocalTime) {
    // DOS fields carry local time while a FILETIME is UTC, so the result is turned back to local
    // time before comparing. The second is even, as 56 / 2 = 28 loses nothing.
    const SYSTEMTIME fields = AsLocal(DosDateTimeToFileTime(DosDate(2010, 6, 15), DosTime(12, 34, 56)));
    EXPECT_EQ(2010, fields.wYear);
    EXPECT_EQ(6, fields.wMonth);
    EXPECT_EQ(15, fields.wDay);
    EXPECT_EQ(12, fields.wHour);
    EXPECT_EQ(34, fields.wMinute);
    EXPECT_EQ(56, fields.wSecond);
    EXPECT_EQ(0, fields.wMilliseconds);
}

TEST(DosDateTimeToFileTime, InvalidValuesGiveTheEarliestDosTime) {
    // The reference value comes from the tested function itself, so its local fields are checked
    // first. Otherwise a function returning one constant for all input would pass the table below.
    const uint64_t earliest = Ticks(DosDateTimeToFileTime(DosDate(1980, 1, 1), 0));
    const SYSTEMTIME fields = AsLocal(DosDateTimeToFileTime(DosDate(1980, 1, 1), 0));
    EXPECT_EQ(1980, fields.wYear);
    EXPECT_EQ(1, fields.wMonth);
    EXPECT_EQ(1, fields.wDay);
    EXPECT_EQ(0, fields.wHour);
    const struct {
        uint16_t date;
        uint16_t time;
    } cases[] = {
        {DosDate(2010, 0, 1), 0},         // month 0
        {DosDate(2010, 13, 1), 0},        // month 13
        {DosDate(2010, 1, 0), 0},         // day 0
        {DosDate(2010, 2, 30), 0},        // 30 February
        {DosDate(2010, 1, 1), DosTime(24, 0, 0)},
        {DosDate(2010, 1, 1), DosTime(0, 60, 0)},
        {DosDate(2010, 1, 1), static_cast<uint16_t>(30)},  // 60 seconds
        {0, 0},                           // date field never written
        {0xFFFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(earliest, Ticks(DosDateTimeToFileTime(c.date, c.time))) << c.date << " " << c.time;
    }
    // The day after the fallback still converts normally.
    EXPECT_NE(earliest, Ticks(DosDateTimeToFileTime(DosDate(1980, 1, 2), 0)));
}

// 116444736000000000 is the number of 100-nanosecond units from 1601 to 1970, and one second is
// 10000000 of them. The value -1 must give a time just before 1970, not one far in the future, so
// the sign has to survive the widening to 64 bits.
TEST(UnixTimeToFileTime, CountsFrom1601) {
    EXPECT_EQ(116444736000000000ULL, Ticks(UnixTimeToFileTime(0)));
    EXPECT_EQ(116444736000000000ULL + 10000000ULL, Ticks(UnixTimeToFileTime(1)));
    EXPECT_EQ(116444736000000000ULL - 10000000ULL, Ticks(UnixTimeToFileTime(-1)));
    EXPECT_EQ(116444736000000000ULL + 2147483647ULL * 10000000ULL, Ticks(UnixTimeToFileTime(2147483647)));
}

// An extra field is a chain of blocks, each with a two-byte id, a two-byte little-endian size and
// its data. The data of a "UT" block starts with a flag byte: bit 0 for write, bit 1 for access,
// bit 2 for creation. The times follow in that order, four bytes each, and absent ones take no
// room.
TEST(ApplyExtendedTimestamp, TakesTheTimesThatArePresent) {
    // Low byte first: 1000000000 is 0x3B9ACA00 and is stored as 00 CA 9A 3B.
    auto le32 = [](int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        return std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                           static_cast<char>(u >> 24)};
    };
    // The id is copied with an explicit length of 2, since one of the ids contains a zero byte
    // that would end a C string early.
    auto block = [](const char* id, const std::string& data) {
        return std::string(id, 2) + std::string{static_cast<char>(data.size()), static_cast<char>(data.size() >> 8)} +
               data;
    };
    const int32_t w = 1000000000, a = 1100000000, c = 900000000;
    // 17 bytes: 4 of header, 1 of flags and three times of 4. The cuts in the table follow from
    // this: 15 bytes end inside the creation time, 5 end after the flags and 4 leave the header
    // alone.
    const std::string all = block("UT", std::string(1, '\x07') + le32(w) + le32(a) + le32(c));
    // Expected times as Unix seconds, 0 for "left as it was".
    const struct {
        const char* label;
        std::string extra;
        int32_t write, access, creation;
    } cases[] = {
        {"all three", all, w, a, c},
        {"after another block", block("\xFE\xCA", "abc") + all, w, a, c},
        {"write only", block("UT", std::string(1, '\x01') + le32(w)), w, 0, 0},
        {"access and creation", block("UT", std::string(1, '\x06') + le32(a) + le32(c)), 0, a, c},
        {"creation only", block("UT", std::string(1, '\x04') + le32(c)), 0, 0, c},
        {"no flags", block("UT", std::string(1, '\x00') + le32(w)), 0, 0, 0},
        {"first block only", block("UT", std::string(1, '\x01') + le32(w)) + block("UT", std::string(1, '\x02') + le32(a)),
         w, 0, 0},
        // Central-directory style: flags promise three, the block holds one.
        {"block shorter than its flags", block("UT", std::string(1, '\x07') + le32(w)) + block("\xFE\xCA", "abcdefgh"),
         w, 0, 0},
        {"field ends inside a time", all.substr(0, all.size() - 2), w, a, 0},
        {"field ends after the flags", all.substr(0, 5), 0, 0, 0},
        {"header only", all.substr(0, 4), 0, 0, 0},
        {"empty", std::string(), 0, 0, 0},
        {"other blocks only", block("\x0A\x00", std::string(32, 'x')), 0, 0, 0},
        {"block size past the end", block("\xFE\xCA", "abc").substr(0, 5) + std::string("\xFF\xFF", 2), 0, 0, 0},
        {"lower case id", block("ut", std::string(1, '\x07') + le32(w) + le32(a) + le32(c)), 0, 0, 0},
    };
    // A start value unlike every time in the table, so a field left alone can be told from one
    // that was set or zeroed.
    const FILETIME marker = UnixTimeToFileTime(12345);
    for (const auto& t : cases) {
        ArchiveItem item;
        item.lastWriteTime = item.lastAccessTime = item.creationTime = marker;
        ApplyExtendedTimestamp(reinterpret_cast<const unsigned char*>(t.extra.data()), t.extra.size(), &item);
        // Zero can stand for the marker because no row expects a real time of 0.
        auto expect = [&](int32_t seconds) { return Ticks(seconds ? UnixTimeToFileTime(seconds) : marker); };
        EXPECT_EQ(expect(t.write), Ticks(item.lastWriteTime)) << t.label;
        EXPECT_EQ(expect(t.access), Ticks(item.lastAccessTime)) << t.label;
        EXPECT_EQ(expect(t.creation), Ticks(item.creationTime)) << t.label;
    }
}

// An end record without a comment is 22 bytes: the 4-byte signature and 18 more, all zero when
// there are no items. The function gets the first bytes and the total length separately, and the
// two have to agree with the record.
TEST(IsEmptyArchive, OnlyAnEndRecordFromTheFirstByte) {
    const std::string record = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    auto check = [](const std::string& head, unsigned long long length) {
        return IsEmptyArchive(reinterpret_cast<const unsigned char*>(head.data()), head.size(), length);
    };
    EXPECT_TRUE(check(record, 22));
    std::string commented = record;
    // Offset 20 is the low byte of the comment length, so the archive must now be 22 + 5 = 27
    // bytes long. Only the length is passed as 27; the comment itself is not in the head.
    commented[20] = 5;
    EXPECT_TRUE(check(commented, 27));
    EXPECT_FALSE(check(commented, 22));  // comment missing
    EXPECT_FALSE(check(record, 23));      // bytes after the record
    EXPECT_FALSE(check(record.substr(0, 21), 21));
    std::string items = record;
    // Offset 10 is the low byte of the total item count; one item means that the archive is not
    // empty.
    items[10] = 1;
    EXPECT_FALSE(check(items, 22));
    std::string signature = record;
    signature[3] = 0x07;
    EXPECT_FALSE(check(signature, 22));
}

// Having no items is not an error: the open succeeds, and only lookups and extraction by index are
// refused.
TEST(ArchiveReader, EmptyArchiveOpensWithoutItems) {
    const std::string bytes = FixtureBytes(L"empty.zip");
    ArchiveReader reader;
    ASSERT_EQ(1, reader.OpenMemory(bytes.data(), bytes.size()));
    EXPECT_EQ(0, reader.GetItemCount());
    ArchiveItem item;
    EXPECT_EQ(0, reader.GetItem(0, &item));
    EXPECT_EQ(0, reader.ExtractItem(0, L"C:\\never", 0));
    reader.Close();
    EXPECT_EQ(0, reader.GetItemCount());
}

// Bytes that are no archive, or an archive cut short anywhere: refused at open, with
// nothing read outside the span.
TEST(ArchiveReader, OpenRefusesWhatIsNotAWholeArchive) {
    const std::string methods = FixtureBytes(L"methods.zip");
    // The table subtracts up to 22 from this size; on a shorter fixture the unsigned result would
    // wrap around.
    ASSERT_GT(methods.size(), 100u);
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"not an archive", FixtureBytes(L"not_zip.zip")},
        {"truncated", FixtureBytes(L"truncated.zip")},
        {"last byte cut", methods.substr(0, methods.size() - 1)},
        {"end record cut", methods.substr(0, methods.size() - 10)},
        {"first half", methods.substr(0, methods.size() / 2)},
        {"end record alone", methods.substr(methods.size() - 22)},
        {"zeros", std::string(methods.size(), '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Copied to a buffer of its own size, so a read past the span would read freed
        // or foreign memory rather than the rest of the fixture.
        std::unique_ptr<char[]> span(new char[c.bytes.size() + 1]);
        std::copy(c.bytes.begin(), c.bytes.end(), span.get());
        ArchiveReader reader;
        // A refused open has to leave the reader as if empty, so that a caller who goes on
        // regardless finds no items.
        EXPECT_EQ(0, reader.OpenMemory(span.get(), c.bytes.size()));
        EXPECT_EQ(0, reader.GetItemCount());
        ArchiveItem item;
        EXPECT_EQ(0, reader.GetItem(0, &item));
    }
    ArchiveReader reader;
    EXPECT_EQ(0, reader.OpenMemory(nullptr, 0));
}

// Each reader has a place of its own in the same bytes: two readers taking turns item by
// item each extract what a reader of its own extracts.
TEST(ArchiveReader, ReadersOfTheSameBytesKeepTheirOwnPlace) {
    const std::wstring dir = MakeTestDir(L"reader_shared");
    const std::string bytes = FixtureBytes(L"methods.zip");
    // Indexed by item number, with slots for all six items of the fixture; only 0, 1 and 5 are
    // filled and used.
    std::string alone[6];
    ItemRecord records[6];
    for (int index : {0, 1, 5}) {
        // A fresh reader for each item, so the reference content cannot depend on where an earlier
        // extraction left off.
        ArchiveReader reader;
        ASSERT_EQ(1, reader.OpenMemory(bytes.data(), bytes.size()));
        const std::wstring target = dir + L"\\alone" + std::to_wstring(index) + L".txt";
        // The records are kept and later handed to other readers, which shows that a record serves
        // any reader opened over the same bytes.
        ASSERT_EQ(1, reader.GetItemRecord(index, &records[index])) << index;
        ASSERT_EQ(1, reader.ExtractRecord(records[index], target.c_str())) << index;
        alone[index] = ReadFileBytes(target);
    }
    ArchiveReader first;
    ArchiveReader second;
    ASSERT_EQ(1, first.OpenMemory(bytes.data(), bytes.size()));
    ASSERT_EQ(1, second.OpenMemory(bytes.data(), bytes.size()));
    // Each reader extracts every item once, moving both forwards and backwards: the first takes 5,
    // 1, 0 and the second 0, 5, 1. A position shared between them would be moved by the other
    // reader before each turn.
    const struct {
        ArchiveReader* reader;
        int index;
    } turns[] = {{&first, 5}, {&second, 0}, {&first, 1}, {&second, 5}, {&first, 0}, {&second, 1}};
    int turn = 0;
    for (const auto& t : turns) {
        // Each turn has its own file name, so output from an earlier turn cannot stand in for a
        // failed one.
        const std::wstring target = dir + L"\\" + std::to_wstring(turn++) + L".txt";
        ASSERT_EQ(1, t.reader->ExtractRecord(records[t.index], target.c_str())) << t.index;
        EXPECT_EQ(alone[t.index], ReadFileBytes(target)) << t.index;
    }
}

TEST(ArchiveReader, ItemsInAnyOrder) {
    const std::string methods = FixtureBytes(L"methods.zip");
    ArchiveReader reader;
    ASSERT_EQ(1, reader.OpenMemory(methods.data(), methods.size()));
    ASSERT_EQ(6, reader.GetItemCount());
    const wchar_t* names[] = {L"stored.txt", L"deflated.txt", L"encrypted.txt", L"bzip2.txt", L"lzma.txt", L"last.txt"};
    // Covers a jump to the end, steps back, and the same item twice in a row. Item 4 is left out
    // because its lookup is expected to fail, as checked below.
    for (int index : {5, 0, 3, 3, 1, 5, 2, 0}) {
        ArchiveItem item;
        ASSERT_EQ(1, reader.GetItem(index, &item)) << index;
        EXPECT_EQ(index, item.index);
        EXPECT_STREQ(names[index], item.itemName);
        EXPECT_EQ(0x20u, item.attributes);
    }
    ArchiveItem item;
    // Valid indexes run from 0 to 5, so both neighbours of the range are tried.
    EXPECT_EQ(0, reader.GetItem(-1, &item));
    EXPECT_EQ(0, reader.GetItem(6, &item));
    EXPECT_EQ(0, reader.ExtractItem(6, L"C:\\never", 0));
    // An unknown method fails the local header check: the item cannot be read.
    EXPECT_EQ(0, reader.GetItem(4, &item));
    // One unreadable item does not count as damage to the directory, and the items behind it stay
    // reachable.
    EXPECT_FALSE(reader.IsDirectoryDamaged());
    EXPECT_EQ(1, reader.GetItem(5, &item));
}

TEST(ArchiveReader, DamagedDirectoryFailsAtOnce) {
    const std::string damaged = FixtureBytes(L"damaged_directory.zip");
    ArchiveReader reader;
    // Opening succeeds and the count is 3, since the damage is met only when a lookup walks
    // through the directory. That is why the flag is still false after item 0.
    ASSERT_EQ(1, reader.OpenMemory(damaged.data(), damaged.size()));
    ASSERT_EQ(3, reader.GetItemCount());
    ArchiveItem item;
    EXPECT_EQ(1, reader.GetItem(0, &item));
    EXPECT_FALSE(reader.IsDirectoryDamaged());
    EXPECT_EQ(0, reader.GetItem(2, &item));
    EXPECT_TRUE(reader.IsDirectoryDamaged());
    // The lookup of item 2 has already met the damage; a lower index that is not in front of it
    // must fail too.
    EXPECT_EQ(0, reader.GetItem(1, &item));
    EXPECT_EQ(0, reader.ExtractItem(2, L"C:\\never", 0));
    // Items before the damage can still be reached, also after going back.
    EXPECT_EQ(1, reader.GetItem(0, &item));
    EXPECT_STREQ(L"first.txt", item.itemName);
}

// One reader object goes through both rounds, so Close has to leave it fit for another OpenMemory.
TEST(ArchiveReader, ExtractsAfterCloseAndReopen) {
    const std::wstring dir = MakeTestDir(L"reader_reopen");
    const std::string methods = FixtureBytes(L"methods.zip");
    ArchiveReader reader;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(1, reader.OpenMemory(methods.data(), methods.size()));
        const std::wstring target = dir + L"\\sub\\last.txt";
        // The folder "sub" does not exist in the first round, so extraction has to create it. The
        // last argument is the length of the test directory, which marks where the folders below
        // the root begin.
        EXPECT_EQ(1, reader.ExtractItem(5, target.c_str(), dir.size()));
        // The second round writes over the file of the first; the exact comparison would fail if
        // the content were appended.
        EXPECT_EQ(std::string("content of last\n") + "content of last\n" + "content of last\n", ReadFileBytes(target));
        reader.Close();
    }
}

}  // namespace
