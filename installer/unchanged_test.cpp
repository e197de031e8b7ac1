#include "installer/unchanged.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/path_compare.h"
#include "common/text.h"
#include "tests/support/test_support.h"

namespace {

FILETIME Time(unsigned long long ticks) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

const unsigned long long kCreated = 132000000000000000ULL;
const unsigned long long kWritten = 132000000100000000ULL;
const uint32_t kCrc = 0x1a2b3c4d;  // of the data the archive holds
const uint32_t kOtherCrc = 0x0badf00d;  // an earlier build's data, of the same length
const uint32_t kNotRecorded = 0;

void SetTimes(const std::wstring& path, unsigned long long created, unsigned long long written) {
    ScopedHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    ASSERT_TRUE(file.Valid());
    const FILETIME creation = Time(created);
    const FILETIME write = Time(written);
    ASSERT_TRUE(SetFileTime(file.Get(), &creation, nullptr, &write));
}

// What the archive says of a file: as the unpacking would write it.
DeferredFile Archived(const std::wstring& target, size_t length) {
    DeferredFile file;
    file.target = target;
    file.length = length;
    file.attributes = FILE_ATTRIBUTE_ARCHIVE;
    file.lastWriteTime = Time(kWritten);
    file.crc = kCrc;
    return file;
}

// What an update may leave in place: a file the previous run placed with the archive's
// data and still as the archive would write it, looked at before unpacking and again
// once the application has stopped. The installer's own files, dotted names and a
// manifest item's files are never left.
TEST(UnchangedFiles, WaitWhileTheSameAndStayOnlyIfStillTheSameOnceTheApplicationStopped) {
    const InstallContext saved = installContext;
    const std::wstring root = MakeTestDir(L"unchanged");
    installContext.installDir = root + L"\\install";
    installContext.stagingDir = root + L"\\staging";
    installContext.userDataDir = root + L"\\data";
    for (const wchar_t* folder : {L"\\install", L"\\install\\Skin", L"\\install\\.cache", L"\\staging"}) {
        ASSERT_TRUE(CreateDirectoryW((root + folder).c_str(), nullptr));
    }
    const struct {
        const wchar_t* name;
        bool installed;
        DWORD attributes;
        unsigned long long created, written;
        uint32_t recorded;  // the CRC the previous run placed it with
        bool waits;
        bool stays;
    } cases[] = {
        {L"same.dll", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kCrc, true, true},
        {L"Skin\\same.png", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kCrc, true, true},
        // A rebuild of the same length, under the packer's one fixed time.
        {L"other build.dll", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kOtherCrc, false, false},
        {L"not recorded.dll", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kNotRecorded, false, false},
        {L"rewritten.dll", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten + 1, kCrc, false, false},
        {L"readonly.dll", true, FILE_ATTRIBUTE_READONLY, kCreated, kWritten, kCrc, false, false},
        {L"missing.dll", false, 0, 0, 0, kCrc, false, false},
        {L"rewritten later.dll", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kCrc, true, false},
        {L"put back.dll", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kCrc, true, false},
        {L"item.dll", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kCrc, true, false},
        {L"config.ini", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kCrc, false, false},
        {L"uninstall.xml", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kCrc, false, false},
        {L"files.crc", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kCrc, false, false},
        {L"Install.xml", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kCrc, false, false},
        {L".cache\\x.bin", true, FILE_ATTRIBUTE_ARCHIVE, kCreated, kWritten, kCrc, false, false},
    };
    PlacedCrcs placed;
    for (const auto& c : cases) {
        if (c.recorded != kNotRecorded) placed[FoldPath(c.name)] = c.recorded;
    }
    const std::string bytes = "the file's bytes";
    for (const auto& c : cases) {
        if (!c.installed) continue;
        const std::wstring installed = installContext.installDir + L"\\" + c.name;
        ASSERT_TRUE(WriteFileBytes(installed, bytes));
        SetTimes(installed, c.created, c.written);
        SetFileAttributesW(installed.c_str(), c.attributes);
    }
    // A file one byte longer in the archive does not wait either.
    EXPECT_FALSE(SameFileInPlace(placed)(Archived(installContext.stagingDir + L"\\Varnu\\same.dll", bytes.size() + 1)));
    // Each folder is listed once, at its first file; the archive may name the product
    // folder in another case.
    const MayDeferFile mayDefer = SameFileInPlace(placed);
    EXPECT_TRUE(mayDefer(Archived(installContext.stagingDir + L"\\VARNU\\same.dll", bytes.size())));
    std::vector<DeferredFile> deferred;
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        const DeferredFile file = Archived(installContext.stagingDir + L"\\Varnu\\" + c.name, bytes.size());
        EXPECT_EQ(c.waits, mayDefer(file));
        if (c.waits) deferred.push_back(file);
    }

    // Before the check after the stop: the application writes a file, a manifest item
    // takes another as its source, and the recovery of a killed run puts back the CRCs of
    // an earlier build's file.
    SetTimes(installContext.installDir + L"\\rewritten later.dll", kCreated, kWritten + 10000000);
    FileEntryList entries;
    entries.push_back(std::make_unique<FileEntry>());
    wcscpy(entries.back()->sourcePath, (installContext.stagingDir + L"\\Varnu\\item.dll").c_str());
    wcscpy(entries.back()->destPath, (installContext.userDataDir + L"\\item.dll").c_str());
    std::vector<DeferredFile> changed;
    placed[FoldPath(L"put back.dll")] = kOtherCrc;
    ConfirmUnchanged(deferred, entries, placed, &changed);
    std::vector<std::wstring> stayed;
    for (const DeferredFile& file : deferred) stayed.push_back(UnchangedDestination(file));
    std::vector<std::wstring> expected;
    for (const auto& c : cases) {
        if (c.stays) expected.push_back(installContext.installDir + L"\\" + c.name);
    }
    EXPECT_EQ(expected, stayed);
    std::vector<std::wstring> unpackedAfterAll;
    for (const DeferredFile& file : changed) unpackedAfterAll.push_back(file.target);
    EXPECT_EQ(std::vector<std::wstring>({installContext.stagingDir + L"\\Varnu\\rewritten later.dll",
                                         installContext.stagingDir + L"\\Varnu\\put back.dll",
                                         installContext.stagingDir + L"\\Varnu\\item.dll"}),
              unpackedAfterAll);
    SetFileAttributesW((installContext.installDir + L"\\readonly.dll").c_str(), FILE_ATTRIBUTE_NORMAL);
    installContext = saved;
}

}  // namespace

namespace {

// The names of files left in place go where a copy of the whole tree would have recorded
// them, among those copied: folder by folder, in the order the file system lists names.
TEST(UnchangedFiles, AreRecordedInTheOrderACopyOfTheWholeTreeWouldRecord) {
    const InstallContext saved = installContext;
    installContext.installDir = L"C:\\Varnu";
    InstalledFileList installed{L"C:\\data\\item.dll", L"a.dll", L"Skin\\b.png", L"Skin\\z.xml", L"zeta.txt"};
    RecordUnchanged({L"C:\\Varnu\\_last", L"C:\\Varnu\\Skin\\Deep\\x", L"C:\\Varnu\\B.dll", L"C:\\Varnu\\Skin\\a.png"},
                    installed, 1);
    EXPECT_EQ(InstalledFileList({L"C:\\data\\item.dll", L"a.dll", L"B.dll", L"Skin\\a.png", L"Skin\\b.png",
                                 L"Skin\\Deep\\x", L"Skin\\z.xml", L"zeta.txt", L"_last"}),
              installed);
    installContext = saved;
}

}  // namespace
