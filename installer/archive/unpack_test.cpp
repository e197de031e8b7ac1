#include "installer/unpack.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/path_compare.h"
#include "common/sha256.h"
#include "common/text.h"
#include "installer/archive/archive_reader.h"
#include "installer/archive/test_fixtures.h"

namespace {

using Tree = std::vector<std::wstring>;

std::string Content(const std::string& name) {
    const std::string line = "content of " + name + "\n";
    return line + line + line;
}

uint64_t Ticks(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A fresh target folder one level below the test folder, so anything written beside
// it (outside the target) shows up in the test folder's listing.
std::wstring MakeTarget(const wchar_t* name) {
    const std::wstring dir = MakeTestDir(name);
    const std::wstring target = dir + L"\\target";
    CreateDirectoryW(target.c_str(), nullptr);
    return target;
}

// Unpacks a crafted archive from its bytes in memory, as the installer unpacks its
// payload; the fixture's path names the archive in the lines. No bytes at all for a
// fixture that does not exist.
int UnpackFixture(const std::wstring& target, const wchar_t* fixture, std::vector<std::wstring>* unpacked = nullptr,
                  UnpackTotals* totals = nullptr) {
    const std::wstring path = FixturePath(fixture);
    const std::string bytes = ReadFileBytes(path);
    return UnpackArchive(target.c_str(), path.c_str(), FileExists(path) ? bytes.data() : nullptr, bytes.size(),
                         unpacked, totals);
}

std::wstring Unpack(const wchar_t* testName, const wchar_t* fixture, int expected = 1) {
    const std::wstring target = MakeTarget(testName);
    EXPECT_EQ(expected, UnpackFixture(target, fixture)) << fixture;
    return target;
}

struct Times {
    uint64_t creation, access, write;
};

Times FileTimes(const std::wstring& path) {
    FILETIME c = {}, a = {}, w = {};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file) << path.c_str();
    GetFileTime(file, &c, &a, &w);
    CloseHandle(file);
    return {Ticks(c), Ticks(a), Ticks(w)};
}

TEST(UnpackArchive, FailsWhenTheArchiveDoesNotOpen) {
    for (const wchar_t* fixture : {L"missing.zip", L"not_zip.zip", L"truncated.zip"}) {
        const std::wstring target = Unpack(L"unpack_fails", fixture, 0);
        EXPECT_EQ(Tree(), ListTree(target)) << fixture;
    }
}

TEST(UnpackArchive, FoldersAndFiles) {
    EXPECT_EQ(Tree(), ListTree(Unpack(L"unpack_empty", L"empty.zip")));
    EXPECT_EQ(Tree({L"varnu\\"}), ListTree(Unpack(L"unpack_folder", L"folder_only.zip")));

    const std::wstring target = Unpack(L"unpack_no_folder", L"no_folder.zip");
    EXPECT_EQ(Tree({L"varnu\\", L"varnu\\Skin\\", L"varnu\\Skin\\a.png"}), ListTree(target));
    EXPECT_EQ("\x89PNG fake image", ReadFileBytes(target + L"\\varnu\\Skin\\a.png"));
}

TEST(UnpackArchive, FolderItemMakesOneLevelOnly) {
    const std::wstring target = MakeTestDir(L"unpack_one_level") + L"\\missing\\target";
    // A folder item whose parent is missing cannot be made: the archive is not whole.
    EXPECT_EQ(0, UnpackFixture(target, L"folder_only.zip"));
    EXPECT_FALSE(FileExists(target));
}

TEST(UnpackArchive, Attributes) {
    const std::wstring target = Unpack(L"unpack_attributes", L"attributes.zip");
    const struct {
        const wchar_t* name;
        DWORD expected;
    } cases[] = {
        {L"unix_444.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {L"unix_644.txt", FILE_ATTRIBUTE_ARCHIVE},
        {L"dos_readonly.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {L"dos_hidden.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {L"dos_system.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM},
        {L"dos_folder", FILE_ATTRIBUTE_DIRECTORY},
        {L"unix_folder", FILE_ATTRIBUTE_DIRECTORY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, GetFileAttributesW((target + L"\\" + c.name).c_str())) << c.name;
    }
    EXPECT_EQ("r", ReadFileBytes(target + L"\\unix_444.txt"));
}

TEST(UnpackArchive, Times) {
    const std::wstring target = Unpack(L"unpack_times", L"times.zip");
    const Times all = FileTimes(target + L"\\ut_all.txt");
    EXPECT_EQ(Ticks(UnixTimeToFileTime(1000000000)), all.write);
    EXPECT_EQ(Ticks(UnixTimeToFileTime(1100000000)), all.access);

    const uint64_t dos = Ticks(DosDateTimeToFileTime(((2010 - 1980) << 9) | (6 << 5) | 15, (12 << 11) | (34 << 5) | 28));
    const Times writeOnly = FileTimes(target + L"\\ut_write.txt");
    EXPECT_EQ(Ticks(UnixTimeToFileTime(1200000000)), writeOnly.write);
    EXPECT_EQ(dos, writeOnly.access);

    const Times dosOnly = FileTimes(target + L"\\dos_only.txt");
    EXPECT_EQ(dos, dosOnly.write);
    EXPECT_EQ(dos, dosOnly.access);

    const uint64_t earliest = Ticks(DosDateTimeToFileTime((0 << 9) | (1 << 5) | 1, 0));
    EXPECT_EQ(earliest, FileTimes(target + L"\\bad_date.txt").write);
    EXPECT_EQ("bad", ReadFileBytes(target + L"\\bad_date.txt"));
}

// Whether the file system keeps a creation time that is set (Wine reports the last
// write time instead).
bool KeepsCreationTimes(const std::wstring& dir) {
    const std::wstring path = dir + L"\\probe.txt";
    WriteFileBytes(path, "probe");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const FILETIME creation = UnixTimeToFileTime(123456789), write = UnixTimeToFileTime(987654321);
    SetFileTime(file, &creation, nullptr, &write);
    CloseHandle(file);
    const bool kept = FileTimes(path).creation == Ticks(creation);
    DeleteFileW(path.c_str());
    return kept;
}

TEST(UnpackArchive, CreationTimeIsSet) {
    const std::wstring target = Unpack(L"unpack_creation", L"times.zip");
    if (!KeepsCreationTimes(target)) GTEST_SKIP() << "this file system does not keep creation times";
    const uint64_t dos = Ticks(DosDateTimeToFileTime(((2010 - 1980) << 9) | (6 << 5) | 15, (12 << 11) | (34 << 5) | 28));
    EXPECT_EQ(Ticks(UnixTimeToFileTime(900000000)), FileTimes(target + L"\\ut_all.txt").creation);
    EXPECT_EQ(dos, FileTimes(target + L"\\dos_only.txt").creation);
}

TEST(UnpackArchive, StoredAndDeflatedOnly) {
    // Encrypted and bzip2 items are refused, so the archive as a whole fails; every
    // other item is still written, each refusal with its line.
    std::vector<std::wstring> lines;
    SetLogCapture(&lines);
    const std::wstring target = Unpack(L"unpack_methods", L"methods.zip", 0);
    SetLogCapture(nullptr);
    for (const wchar_t* name : {L"encrypted.txt", L"bzip2.txt"}) {
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), L"[err] 解压失败" + target + L"\\" + name))
            << WideToUtf8(name);
    }
    EXPECT_EQ(Tree({L"deflated.txt", L"last.txt", L"stored.txt"}), ListTree(target));
    EXPECT_EQ(Content("stored"), ReadFileBytes(target + L"\\stored.txt"));
    std::string deflated;
    for (int i = 0; i < 50; ++i) deflated += Content("deflated");
    EXPECT_EQ(deflated, ReadFileBytes(target + L"\\deflated.txt"));
    EXPECT_EQ(Content("last"), ReadFileBytes(target + L"\\last.txt"));
}

TEST(UnpackArchive, DamagedDataLeavesNoFile) {
    const std::wstring target = MakeTarget(L"unpack_damaged");
    // Older files of the same names are not kept either: they would be installed.
    for (const wchar_t* name : {L"flipped_stored.txt", L"short_deflated.txt"}) {
        ASSERT_TRUE(WriteFileBytes(target + L"\\" + name, "old"));
    }
    EXPECT_EQ(0, UnpackFixture(target, L"damaged_data.zip"));
    EXPECT_EQ(Tree({L"good1.txt", L"good2.txt"}), ListTree(target));
    EXPECT_EQ(Content("good1"), ReadFileBytes(target + L"\\good1.txt"));
    EXPECT_EQ(Content("good2"), ReadFileBytes(target + L"\\good2.txt"));
}

TEST(UnpackArchive, DamagedHeaders) {
    // Stepping fails at the second directory entry: the walk stops there.
    EXPECT_EQ(Tree({L"first.txt"}), ListTree(Unpack(L"unpack_directory", L"damaged_directory.zip", 0)));
    // A broken local header fails that item; the others are still written.
    const std::wstring target = Unpack(L"unpack_local", L"damaged_local.zip", 0);
    EXPECT_EQ(Tree({L"fine.txt"}), ListTree(target));
    EXPECT_EQ(Content("fine"), ReadFileBytes(target + L"\\fine.txt"));
}

// The uninstaller's digest comes from its bytes as they stream out of the archive: that
// of the member written last under varnu\uninst.exe, in any case; none when that member
// fails its CRC (and the file is removed), when the archive has none, or from an earlier
// call.
TEST(UnpackArchive, TakesTheUninstallersDigestWhileWritingIt) {
    std::string program;
    for (int i = 0; i < 40; ++i) {
        for (int b = 0; b < 256; ++b) program += static_cast<char>(b);
    }
    unsigned char expected[32];
    ASSERT_EQ(1, Sha256Bytes(program.data(), program.size(), expected));

    const struct {
        const wchar_t* fixture;
        int result;
        std::wstring digest;
    } cases[] = {
        {L"uninstallers.zip", 1, DigestHex(expected)},
        {L"uninstaller_damaged.zip", 0, L""},
        {L"no_folder.zip", 1, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.fixture));
        unpackedUninstallerDigest = std::wstring(64, L'f');  // left by an earlier call
        const std::wstring target = MakeTarget(L"unpack_digest");
        EXPECT_EQ(c.result, UnpackFixture(target, c.fixture));
        EXPECT_EQ(c.digest, unpackedUninstallerDigest);
        if (!c.digest.empty()) {
            EXPECT_EQ(program, ReadFileBytes(target + L"\\varnu\\uninst.exe"));
        }
        if (c.result == 0) {
            EXPECT_FALSE(FileExists(target + L"\\varnu\\uninst.exe"));
        }
    }
    unpackedUninstallerDigest.clear();
}

// The manifest's bytes are kept as they stream out, under the same rule as the
// uninstaller's digest: those of the member written last under varnu\Install.xml, in any
// case; none when that member fails its CRC, or the archive has none.
TEST(UnpackArchive, KeepsTheManifestsBytesWhileWritingIt) {
    std::string manifest;
    for (int i = 0; i < 50; ++i) manifest += WideToUtf8(L"<Shortcut>\r\n<ToolTip name=\"提示\" />\r\n</Shortcut>\r\n");
    const struct {
        const wchar_t* fixture;
        int result;
        bool whole;
    } cases[] = {
        {L"manifests.zip", 1, true},
        {L"manifest_damaged.zip", 0, false},
        {L"no_folder.zip", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.fixture));
        UnpackTotals totals;
        totals.manifest = "left by an earlier call";
        totals.manifestWhole = true;
        const std::wstring target = MakeTarget(L"unpack_manifest");
        EXPECT_EQ(c.result, UnpackFixture(target, c.fixture, nullptr, &totals));
        EXPECT_EQ(c.whole, totals.manifestWhole);
        EXPECT_EQ(c.whole ? manifest : std::string(), totals.manifest);
        // The unpacked file holds the same bytes, and its length is kept by its path.
        if (c.whole) {
            EXPECT_EQ(manifest, ReadFileBytes(target + L"\\varnu\\Install.xml"));
            const auto length = totals.fileLengths.find(FoldPath(target + L"\\varnu\\Install.xml"));
            ASSERT_NE(totals.fileLengths.end(), length);
            EXPECT_EQ(manifest.size(), length->second);
        }
    }
}

TEST(UnpackArchive, ZeroByteItems) {
    const std::wstring target = Unpack(L"unpack_zero", L"zero.zip");
    EXPECT_EQ(Tree({L"empty_deflated.txt", L"empty_stored.txt"}), ListTree(target));
    for (const wchar_t* name : {L"empty_deflated.txt", L"empty_stored.txt"}) {
        EXPECT_TRUE(FileExists(target + L"\\" + name));
        EXPECT_EQ("", ReadFileBytes(target + L"\\" + name));
    }
    EXPECT_EQ(Ticks(UnixTimeToFileTime(1300000000)), FileTimes(target + L"\\empty_deflated.txt").write);
    const uint64_t dos = Ticks(DosDateTimeToFileTime(((2005 - 1980) << 9) | (5 << 5) | 5, (5 << 11) | (5 << 5) | 2));
    EXPECT_EQ(dos, FileTimes(target + L"\\empty_stored.txt").write);
}

TEST(UnpackArchive, ReplacesExistingFiles) {
    const std::wstring target = MakeTarget(L"unpack_replace");
    const struct {
        const wchar_t* name;
        DWORD attributes;
        const char* expected;
    } cases[] = {
        {L"readonly_target.txt", FILE_ATTRIBUTE_READONLY, "new read-only target"},
        {L"writable_target.txt", FILE_ATTRIBUTE_NORMAL, "new writable target"},
        {L"hidden_target.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, "new hidden target"},
    };
    for (const auto& c : cases) {
        const std::wstring path = target + L"\\" + c.name;
        ASSERT_TRUE(WriteFileBytes(path, "an older and longer file of the same name"));
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.attributes));
    }
    EXPECT_EQ(1, UnpackFixture(target, L"replace.zip"));
    for (const auto& c : cases) {
        const std::wstring path = target + L"\\" + c.name;
        EXPECT_EQ(c.expected, ReadFileBytes(path)) << c.name;
        EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), GetFileAttributesW(path.c_str())) << c.name;
    }
}

TEST(UnpackArchive, HostileNamesStayInside) {
    std::vector<std::wstring> lines;
    SetLogCapture(&lines);
    const std::wstring target = Unpack(L"unpack_names", L"names.zip", 0);  // some names are refused
    SetLogCapture(nullptr);
    const Tree expected = {
        L"a\\", L"a\\b.txt", L"c.txt", L"evil1.txt", L"evil2.txt", L"evil3.txt", L"ok.txt",
        L"server\\", L"server\\share\\", L"server\\share\\unc.txt",
        L"varnu\\", L"varnu\\\x4E2D\x6587.txt", L"x\\", L"x\\y", L"y",
    };
    EXPECT_EQ(expected, ListTree(target));
    const std::wstring parent = target.substr(0, target.rfind(L'\\'));
    Tree beside;
    for (const std::wstring& entry : ListTree(parent)) {
        if (entry.find(L'\\') + 1 >= entry.size()) beside.push_back(entry);  // top level only
    }
    EXPECT_EQ(Tree({L"target\\"}), beside);
    EXPECT_EQ("drive", ReadFileBytes(target + L"\\a\\b.txt"));
    EXPECT_EQ("climb", ReadFileBytes(target + L"\\y"));
    EXPECT_EQ("gbk", ReadFileBytes(target + L"\\varnu\\\x4E2D\x6587.txt"));
    // The one path that did not fit is reported with its code, then refused like every
    // other name that cannot be written safely.
    size_t tooLong = 0;
    for (const std::wstring& line : lines) {
        if (line.find(L"[err=206] 文件错误p\\bbb") == 0) {
            ++tooLong;
        } else {
            // Names the layer cannot hold (260 bytes or more) fail as items, the rest as names.
            EXPECT_TRUE(line.find(L"[err] 拒绝解压") == 0 || line.find(L"[err] 无法读取安装包项") == 0)
                << WideToUtf8(line);
        }
    }
    EXPECT_EQ(1u, tooLong);
}

TEST(UnpackArchive, NamesInUtf8UnderTheFlagAndInTheAnsiCodePageWithout) {
    std::vector<std::wstring> lines;
    SetLogCapture(&lines);
    // Two flagged names are not UTF-8: the archive is not whole, every other item is
    // still written.
    const std::wstring target = Unpack(L"unpack_utf8", L"names_utf8.zip", 0);
    SetLogCapture(nullptr);
    const std::wstring chinese = L"varnu\\资料\\说明.txt";
    const std::wstring kana = L"varnu\\かな\\カタカナ.txt";
    const std::wstring hangul = L"varnu\\한글\\😀 안녕.txt";  // outside code page 936
    const std::wstring gbk = L"varnu\\设置.ini";
    const Tree expected = {L"varnu\\",        chinese, kana, hangul, gbk, L"varnu\\ok.txt",
                           L"varnu\\资料\\", L"varnu\\かな\\", L"varnu\\한글\\"};
    Tree sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, ListTree(target));
    EXPECT_EQ("chinese", ReadFileBytes(target + L"\\" + chinese));
    EXPECT_EQ("kana", ReadFileBytes(target + L"\\" + kana));
    EXPECT_EQ("outside 936", ReadFileBytes(target + L"\\" + hangul));
    EXPECT_EQ("gbk", ReadFileBytes(target + L"\\" + gbk));
    // Each flagged name that is not UTF-8 is refused with a line of its own, then the
    // item with the unpacking's line.
    ASSERT_EQ(4u, lines.size());
    for (size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(0u, lines[i + 1].find(L"[err] 无法读取安装包项")) << WideToUtf8(lines[i + 1]);
        const std::wstring& line = lines[i];
        EXPECT_EQ(0u, line.find(L"[err=1113] 文件错误varnu/")) << WideToUtf8(line);
        EXPECT_NE(std::wstring::npos, line.find(L" 代码文件 .\\archive\\archive_reader"))
            << WideToUtf8(line);
    }
}

TEST(UnpackArchive, ManyItemsEachWrittenOnceAndEveryFailureNamed) {
    const std::wstring target = MakeTarget(L"unpack_many");
    std::vector<std::wstring> lines;
    std::vector<std::wstring> unpacked;
    SetLogCapture(&lines);
    const int result = UnpackFixture(target, L"many.zip", &unpacked);
    SetLogCapture(nullptr);
    EXPECT_EQ(0, result);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"[err] 解压失败" + target + L"\\varnu\\d1\\bad.txt", lines[0]);
    EXPECT_FALSE(FileExists(target + L"\\varnu\\d1\\bad.txt"));

    for (int i = 0; i < 60; ++i) {
        char name[8];
        std::snprintf(name, sizeof(name), "f%02d", i);
        std::string expected;
        for (int copy = 0; copy <= i; ++copy) expected += Content(name);
        const std::wstring path = target + L"\\varnu\\d" + std::to_wstring(i % 4) + L"\\" + Utf8ToWide(name) + L".txt";
        EXPECT_EQ(expected, ReadFileBytes(path)) << name;
        EXPECT_EQ(1, std::count(unpacked.begin(), unpacked.end(), path)) << name;
    }
    // Written in directory order, whichever spelling came first naming the file.
    EXPECT_EQ("third", ReadFileBytes(target + L"\\varnu\\d0\\dup.txt"));
    EXPECT_EQ(Tree({L"varnu\\d0\\dup.txt"}), [&] {
        Tree found;
        for (const std::wstring& path : ListTree(target)) {
            if (path.find(L"dup") != std::wstring::npos || path.find(L"DUP") != std::wstring::npos) found.push_back(path);
        }
        return found;
    }());
    EXPECT_EQ(1, std::count(unpacked.begin(), unpacked.end(), target + L"\\varnu\\d1"));
}

TEST(UnpackArchive, StreamsLargeItems) {
    const std::wstring target = MakeTarget(L"unpack_large");
    PROCESS_MEMORY_COUNTERS before = {};
    before.cb = sizeof(before);
    ASSERT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof(before)));
    EXPECT_EQ(1, UnpackFixture(target, L"big.zip"));
    PROCESS_MEMORY_COUNTERS after = {};
    after.cb = sizeof(after);
    ASSERT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof(after)));

    const std::wstring path = target + L"\\big.bin";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    EXPECT_EQ(100LL * 1024 * 1024, size.QuadPart);
    for (LONG offset : {0L, 250L, 251L, 16383L, 16384L, 52428799L, 104857599L}) {
        SetFilePointer(file, offset, nullptr, FILE_BEGIN);
        unsigned char byte = 0;
        DWORD read = 0;
        ReadFile(file, &byte, 1, &read, nullptr);
        EXPECT_EQ(offset % 251, byte) << offset;
    }
    CloseHandle(file);
    DeleteFileW(path.c_str());

    const SIZE_T growth = after.PeakWorkingSetSize - before.PeakWorkingSetSize;
    EXPECT_LT(growth, static_cast<SIZE_T>(8 * 1024 * 1024)) << "peak working set grew by " << growth;
}

}  // namespace

// Files the caller may find in place already wait unwritten, with what the archive says
// of them; written later they come out as if unpacked at once. A name that comes again
// never waits, and a damaged item that waits fails only once it is written.
TEST(UnpackArchive, LeavesWaitingWhatTheCallerAcceptsAndWritesItLater) {
    const std::wstring target = MakeTarget(L"unpack_deferred");
    const std::string bytes = ReadFileBytes(FixturePath(L"many.zip"));
    const MayDeferFile mayDefer = [](const DeferredFile& file) {
        for (const wchar_t* part : {L"\\d2\\", L"\\bad.txt", L"\\dup.txt", L"\\DUP.TXT"}) {
            if (file.target.find(part) != std::wstring::npos) return true;
        }
        return false;
    };
    std::vector<std::wstring> unpacked;
    UnpackTotals totals;
    ASSERT_EQ(1, UnpackArchive(target.c_str(), L"many.zip", bytes.data(), bytes.size(), &unpacked, &totals, mayDefer));
    std::vector<DeferredFile> folderTwo;
    DeferredFile damaged;
    for (const DeferredFile& file : totals.deferred) {
        EXPECT_FALSE(FileExists(file.target)) << WideToUtf8(file.target);
        EXPECT_EQ(totals.fileLengths.end(), totals.fileLengths.find(FoldPath(file.target)));
        (file.target.find(L"\\bad.txt") != std::wstring::npos ? damaged : folderTwo.emplace_back()) = file;
    }
    EXPECT_EQ(15u, folderTwo.size());
    EXPECT_FALSE(damaged.target.empty());
    EXPECT_FALSE(FileExists(target + L"\\varnu\\d2")) << "no folder is made for files that wait";
    EXPECT_EQ("third", ReadFileBytes(target + L"\\varnu\\d0\\dup.txt"));

    std::vector<std::wstring> later;
    EXPECT_EQ(1, UnpackDeferred(target.c_str(), bytes.data(), bytes.size(), folderTwo, &later, &totals));
    EXPECT_NE(later.end(), std::find(later.begin(), later.end(), target + L"\\varnu\\d2"));
    for (const DeferredFile& file : folderTwo) {
        const std::string data = ReadFileBytes(file.target);
        EXPECT_EQ(file.length, data.size());
        const Times times = FileTimes(file.target);
        EXPECT_EQ(Ticks(file.lastWriteTime), times.write);
        EXPECT_EQ(file.attributes, GetFileAttributesW(file.target.c_str()));
        EXPECT_NE(later.end(), std::find(later.begin(), later.end(), file.target));
        EXPECT_EQ(data.size(), totals.fileLengths[FoldPath(file.target)]);
    }

    std::vector<std::wstring> lines;
    SetLogCapture(&lines);
    EXPECT_EQ(0, UnpackDeferred(target.c_str(), bytes.data(), bytes.size(), {damaged}, &later, &totals));
    SetLogCapture(nullptr);
    EXPECT_FALSE(FileExists(damaged.target));
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"[err] 解压失败" + damaged.target, lines[0]);
}

namespace {

// Where the middle of the data of the member stored under name lies in a crafted archive.
size_t MemberDataMiddle(const std::string& zip, const std::string& name) {
    const auto field = [&zip](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8);
    };
    for (size_t at = zip.find(name); at != std::string::npos; at = zip.find(name, at + 1)) {
        if (at >= 30 && zip.compare(at - 30, 4, "PK\x03\x04") == 0) {
            return at + name.size() + field(at - 2) + field(at - 12) / 2;  // extra length; packed size
        }
    }
    ADD_FAILURE() << "no member " << name;
    return 0;
}

}  // namespace

// With the archive's file beside its bytes in memory, the items only the user's token
// writes come from the file, and from memory when the file's do not come out whole; the
// uninstaller, whose digest the administrator trusts, comes from memory only, whatever
// the file holds.
TEST(UnpackArchive, ReadsTheUsersItemsFromTheFileAndTheTrustedOnesFromMemory) {
    const std::string genuine = FixtureBytes(L"uninstallers.zip");
    std::string damaged = genuine;
    for (const char* name : {"varnu/f03.txt", "VARNU/UNINST.EXE"}) damaged[MemberDataMiddle(genuine, name)] ^= 0x55;
    const std::wstring reference = MakeTarget(L"unpack_file_reference");
    ASSERT_EQ(1, UnpackArchive(reference.c_str(), L"uninstallers.zip", genuine.data(), genuine.size()));
    const std::string program = ReadFileBytes(reference + L"\\varnu\\uninst.exe");
    const std::wstring programDigest = unpackedUninstallerDigest;

    const struct {
        const char* name;
        const std::string* memory;
        const std::string* file;
        int result;
        bool uninstaller;
    } cases[] = {
        {"both whole", &genuine, &genuine, 1, true},
        {"the file damaged: read again from memory", &genuine, &damaged, 1, true},
        {"memory damaged: the user's item from the file, never the uninstaller", &damaged, &genuine, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring target = MakeTarget(L"unpack_file");
        const std::wstring copy = MakeTestDir(L"unpack_file_copy") + L"\\setup.bin";
        ASSERT_TRUE(WriteFileBytes(copy, *c.file));
        HANDLE handle = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, handle);
        const ArchiveFile file = {handle, 0};
        std::vector<std::wstring> lines;
        SetLogCapture(&lines);
        EXPECT_EQ(c.result, UnpackArchive(target.c_str(), L"uninstallers.zip", c.memory->data(), c.memory->size(),
                                          nullptr, nullptr, nullptr, &file));
        SetLogCapture(nullptr);
        CloseHandle(handle);
        EXPECT_EQ(ReadFileBytes(reference + L"\\varnu\\f03.txt"), ReadFileBytes(target + L"\\varnu\\f03.txt"));
        if (c.uninstaller) {
            EXPECT_EQ(program, ReadFileBytes(target + L"\\varnu\\uninst.exe"));
            EXPECT_EQ(programDigest, unpackedUninstallerDigest);
        } else {
            EXPECT_FALSE(FileExists(target + L"\\varnu\\uninst.exe"));
            EXPECT_TRUE(unpackedUninstallerDigest.empty());
        }
    }
}
