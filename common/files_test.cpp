/*
 * Runs the file primitives against real files in a test folder, while a log capture collects what
 * they write so that whole lines can be compared. Files in use come from helper processes: a copy
 * of idle.exe run from the test folder, or hold_file.exe given the path to hold. A helper has to
 * be running before the call under test, and is stopped only after it. The link tests at the end
 * work without the fixture, and the tag table there needs no file at all.
 */
#include "common/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/log.h"
#include "common/run_folder.h"
#include "common/text.h"
#include "tests/support/test_support.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTestDir(L"files");
        // Capture starts after the folder is made, so lines_ holds only what the test body causes;
        // tests count its elements exactly.
        SetLogCapture(&lines_);
    }
    // The capture was given the address of lines_, so it is taken away before that member is
    // destroyed with the fixture.
    void TearDown() override { SetLogCapture(nullptr); }
    std::wstring Path(const std::wstring& name) const { return dir_ + L"\\" + name; }

    std::wstring dir_;
    std::vector<std::wstring> lines_;
};

// A path of exactly length characters below dir, ending in a file name.
std::wstring PathOfLength(const std::wstring& dir, size_t length) {
    // With a dir of 30 characters and length 260, path starts at 31, grows by 31 a round to 248,
    // and the name takes the last 12. Once a round has run, 10 to 40 characters remain for the
    // name, so no single name comes near the file system's limit. dir and its separator must be
    // shorter than length: the subtraction below is unsigned and would wrap.
    std::wstring path = dir + L"\\";
    while (path.size() + 40 < length) path += std::wstring(30, L'd') + L"\\";
    path += std::wstring(length - path.size(), L'f');
    return path;
}

}  // namespace

TEST_F(FilesTest, PathExistsFindsFilesAndFoldersButNotATrailingSeparator) {
    WriteFileBytes(Path(L"a.txt"), "x");
    EXPECT_EQ(1, PathExists(Path(L"a.txt").c_str()));
    EXPECT_EQ(1, PathExists(dir_.c_str()));
    // FindFirstFileW fails on a path that ends in a separator, even when the folder exists.
    EXPECT_EQ(0, PathExists((dir_ + L"\\").c_str()));
    EXPECT_EQ(0, PathExists(Path(L"missing").c_str()));
    EXPECT_EQ(0, PathExists(nullptr));
}

TEST_F(FilesTest, CreateParentDirectoriesMakesEachMissingLevel) {
    EXPECT_EQ(1, CreateParentDirectories(Path(L"a\\b\\c.txt").c_str()));
    EXPECT_TRUE(IsDirectory(Path(L"a\\b")));
    EXPECT_FALSE(FileExists(Path(L"a\\b\\c.txt")));
    EXPECT_EQ(1, CreateParentDirectories(Path(L"a\\b\\c.txt").c_str()));  // already there
    EXPECT_EQ(1, CreateParentDirectories(L"bare-name.txt"));
    EXPECT_EQ(0, CreateParentDirectories(Path(L"x\\y\\").c_str()));
    EXPECT_FALSE(FileExists(Path(L"x")));
    EXPECT_EQ(0, CreateParentDirectories(nullptr));
}

TEST_F(FilesTest, CreateParentDirectoriesMakesAFolderDirectlyBelowADriveRoot) {
    // FindFirstFileW finds no bare drive, so the walk must stop at "C:" as existing.
    const std::wstring folder = L"C:\\varnu-files-test-" + std::to_wstring(GetCurrentProcessId());
    // The process id in the folder name keeps two test processes from sharing it. The account
    // running the test must be allowed to create folders directly on C:.
    EXPECT_EQ(1, CreateParentDirectories((folder + L"\\sub\\file.txt").c_str()));
    EXPECT_TRUE(IsDirectory(folder + L"\\sub"));
    // RemoveDirectoryW takes only empty folders, so the inner one has to go first.
    RemoveDirectoryW((folder + L"\\sub").c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(FilesTest, CreateParentDirectoriesRefusesPathsThatDoNotFit) {
    // A buffer of 260 characters holds 259 and the terminating null, so 259 is the last length to
    // succeed and 260 the first to fail.
    for (size_t length : {259u, 260u, 261u}) {
        const std::wstring path = PathOfLength(dir_, length);
        ASSERT_EQ(length, path.size());
        const std::wstring parent = path.substr(0, path.rfind(L'\\'));
        EXPECT_EQ(length < 260 ? 1 : 0, CreateParentDirectories(path.c_str())) << length;
        // The parent is checked as well as the result, since a refused path must not leave its
        // deepest folder behind.
        EXPECT_EQ(length < 260, IsDirectory(parent)) << length;
        // The three lengths can share the same parent folder, because often only the file name
        // differs. Left in place, the folder made for 259 would make the check for 260 fail.
        RemoveTestTree(dir_);
        CreateDirectoryW(dir_.c_str(), nullptr);
    }
}

TEST_F(FilesTest, CopyFileWithFallbackHonoursTheOverwriteFlag) {
    WriteFileBytes(Path(L"new.txt"), "new");
    WriteFileBytes(Path(L"user.txt"), "user");
    // A missing source fails without leaving an empty target behind.
    EXPECT_EQ(0, CopyFileWithFallback(Path(L"missing").c_str(), Path(L"x.txt").c_str(), 1));
    EXPECT_FALSE(FileExists(Path(L"x.txt")));

    // A last argument of 0 keeps a file that is already there and reports 0, so the caller can
    // tell that nothing was copied.
    EXPECT_EQ(0, CopyFileWithFallback(Path(L"new.txt").c_str(), Path(L"user.txt").c_str(), 0));
    EXPECT_EQ("user", ReadFileBytes(Path(L"user.txt")));

    // The flag matters only for an existing target: with 0 a new file is still made, together with
    // its missing folder.
    EXPECT_EQ(1, CopyFileWithFallback(Path(L"new.txt").c_str(), Path(L"sub\\made.txt").c_str(), 0));
    EXPECT_EQ("new", ReadFileBytes(Path(L"sub\\made.txt")));

    EXPECT_EQ(1, CopyFileWithFallback(Path(L"new.txt").c_str(), Path(L"user.txt").c_str(), 1));
    EXPECT_EQ("new", ReadFileBytes(Path(L"user.txt")));
    // Neither the missing source nor the refusal to overwrite writes a log line; the return value
    // alone reports them.
    EXPECT_TRUE(lines_.empty());
}

// The running program goes into a new folder of its own in the user's temporary folder,
// never onto a file of that name there (another program's), and stays there for the next
// run's sweep: nothing below that folder is scheduled for the restart.
TEST_F(FilesTest, CopyFileWithFallbackMovesARunningProgramIntoAFolderOfItsOwnInTmp) {
    const std::wstring tmp = MakeTestDir(L"files-tmp");
    // This file has the name of the program that will be moved aside, so a move straight into the
    // temporary folder would meet it.
    ASSERT_TRUE(WriteFileBytes(tmp + L"\\app.exe", "another program's"));
    const std::wstring savedTemp = installContext.tempDir;
    installContext.tempDir = tmp;

    const std::wstring running = Path(L"app.exe");
    ASSERT_TRUE(CopyFileW(TestHelper(L"idle.exe").c_str(), running.c_str(), FALSE));
    // Read before the copy, because afterwards the same path holds the new program and these bytes
    // are found only in the folder aside.
    const std::string program = ReadFileBytes(running);
    WriteFileBytes(Path(L"app-new.exe"), "new program");
    HelperProcess app;
    ASSERT_TRUE(app.Start(running, L"", L"varnu-files-running"));
    ASSERT_FALSE(DeleteFileW(running.c_str()));  // in use, as on Windows

    // Windows lets a running program be renamed though not deleted, so the old file can leave its
    // name free for the new one.
    EXPECT_EQ(1, CopyFileWithFallback(Path(L"app-new.exe").c_str(), running.c_str(), 1));
    EXPECT_EQ("new program", ReadFileBytes(running));
    EXPECT_EQ("another program's", ReadFileBytes(tmp + L"\\app.exe"));
    std::vector<std::wstring> asideFolders;
    WIN32_FIND_DATAW entry;
    // The rest of the folder's name is not known here, so it is found by its prefix; the count
    // below then shows that one copy made exactly one folder.
    HANDLE find = FindFirstFileW((tmp + L"\\Varnu-*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            asideFolders.push_back(tmp + L"\\" + entry.cFileName);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    ASSERT_EQ(1u, asideFolders.size());
    const std::wstring aside = asideFolders[0] + L"\\app.exe";
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole programs into the test
    // output.
    EXPECT_TRUE(program == ReadFileBytes(aside));
    for (const std::wstring& pending : PendingDeletions()) {
        // A result of 0 would mean that the pending path begins with tmp, in any letter case, and
        // so lies in or below that folder.
        EXPECT_NE(0, _wcsnicmp(pending.c_str(), tmp.c_str(), tmp.size())) << WideToUtf8(pending);
    }
    app.Stop();
    installContext.tempDir = savedTemp;
    EXPECT_TRUE(lines_.empty());
}

TEST_F(FilesTest, CopyFileWithFallbackFailsOnAFileHeldWithoutShareDelete) {
    WriteFileBytes(Path(L"held.txt"), "held");
    WriteFileBytes(Path(L"new.txt"), "new");
    HelperProcess holder;
    // The path is quoted so that a blank in the folder's name does not split it into two
    // arguments.
    ASSERT_TRUE(holder.Start(TestHelper(L"hold_file.exe"), L"\"" + Path(L"held.txt") + L"\"", L"varnu-files-held"));
    EXPECT_EQ(0, CopyFileWithFallback(Path(L"new.txt").c_str(), Path(L"held.txt").c_str(), 1));
    // The holder ends before the content is read, since its open handle could refuse the reader
    // too.
    holder.Stop();
    EXPECT_EQ("held", ReadFileBytes(Path(L"held.txt")));
}

TEST_F(FilesTest, CopyFileWithFallbackRefusesLongPathsWithAnErrorLine) {
    WriteFileBytes(Path(L"new.txt"), "new");
    // 260 characters is the shortest length that no longer fits. Error 206 in the expected line is
    // ERROR_FILENAME_EXCED_RANGE, and only the start of the line is compared.
    const std::wstring tooLong = PathOfLength(dir_, 260);
    EXPECT_EQ(0, CopyFileWithFallback(Path(L"new.txt").c_str(), tooLong.c_str(), 1));
    ASSERT_EQ(1u, lines_.size());
    EXPECT_EQ(0u, lines_[0].find(L"[err=206] 文件错误"));
}

TEST_F(FilesTest, DeleteFileWithFallbackDeletesMissingAndReadOnlyFiles) {
    EXPECT_EQ(1, DeleteFileWithFallback(Path(L"missing.txt").c_str()));
    // The deletion line is written even when there is nothing to delete, and the result is still 1
    // because the file is gone either way.
    ASSERT_EQ(1u, lines_.size());
    EXPECT_EQ(L"[Info] 删除文件" + Path(L"missing.txt"), lines_[0]);

    WriteFileBytes(Path(L"ro.txt"), "x");
    // DeleteFileW refuses a read-only file, so success here shows that the attribute was cleared
    // first.
    SetFileAttributesW(Path(L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(1, DeleteFileWithFallback(Path(L"ro.txt").c_str()));
    EXPECT_FALSE(FileExists(Path(L"ro.txt")));

    lines_.clear();
    // Null is an error, unlike a missing file: the deletion line appears with no path after it,
    // followed by the error line.
    EXPECT_EQ(0, DeleteFileWithFallback(nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L"[Info] 删除文件", L"[err] 文件不存在"}), lines_);
}

TEST_F(FilesTest, DeleteListedFileDeletesPlainAndReadOnlyFilesAndOneAlreadyGone) {
    WriteFileBytes(Path(L"plain.txt"), "x");
    WriteFileBytes(Path(L"ro.txt"), "x");
    ASSERT_TRUE(SetFileAttributesW(Path(L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(1, DeleteListedFile(Path(L"plain.txt").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    // The function relies on the attributes it is given, so the one passed here matches what was
    // set on disk above.
    EXPECT_EQ(1, DeleteListedFile(Path(L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(FileExists(Path(L"plain.txt")));
    EXPECT_FALSE(FileExists(Path(L"ro.txt")));
    // A file that vanished between the listing and the call counts as deleted, and is logged like
    // the others.
    EXPECT_EQ(1, DeleteListedFile(Path(L"gone.txt").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ((std::vector<std::wstring>{L"[Info] 删除文件" + Path(L"plain.txt"), L"[Info] 删除文件" + Path(L"ro.txt"),
                                         L"[Info] 删除文件" + Path(L"gone.txt")}),
              lines_);
}

TEST_F(FilesTest, DeleteFileWithFallbackRenamesARunningProgramAside) {
    const std::wstring running = Path(L"app.exe");
    ASSERT_TRUE(CopyFileW(TestHelper(L"idle.exe").c_str(), running.c_str(), FALSE));
    HelperProcess app;
    ASSERT_TRUE(app.Start(running, L"", L"varnu-files-aside"));
    EXPECT_EQ(1, DeleteFileWithFallback(running.c_str()));
    EXPECT_FALSE(FileExists(running));
    EXPECT_TRUE(FileExists(running + L".old"));
    // Left for the next run, never scheduled: the system would follow the path at boot.
    for (const std::wstring& pending : PendingDeletions()) {
        // The prefix test covers the program's own path and every name made by adding to it, so an
        // entry for the ".old" copy would fail as well.
        EXPECT_NE(0, _wcsnicmp(pending.c_str(), running.c_str(), running.size())) << WideToUtf8(pending);
    }

    // The renamed program is still running: the next one goes to .old.old.
    ASSERT_TRUE(CopyFileW(TestHelper(L"idle.exe").c_str(), running.c_str(), FALSE));
    // The rename freed the original name, so a second copy can be placed and started there while
    // the first still runs as ".old".
    HelperProcess second;
    ASSERT_TRUE(second.Start(running, L"", L"varnu-files-aside2"));
    EXPECT_EQ(1, DeleteFileWithFallback(running.c_str()));
    EXPECT_TRUE(FileExists(running + L".old"));
    EXPECT_TRUE(FileExists(running + L".old.old"));
    app.Stop();
    second.Stop();
}

// Held without delete sharing, the file can be neither deleted nor renamed: it stays
// under its own name, and no ".old" copy of it appears.
TEST_F(FilesTest, DeleteFileWithFallbackLeavesAFileHeldWithoutShareDelete) {
    WriteFileBytes(Path(L"held.txt"), "held");
    HelperProcess holder;
    ASSERT_TRUE(holder.Start(TestHelper(L"hold_file.exe"), L"\"" + Path(L"held.txt") + L"\"", L"varnu-files-held"));
    EXPECT_EQ(0, DeleteFileWithFallback(Path(L"held.txt").c_str()));
    holder.Stop();
    EXPECT_EQ("held", ReadFileBytes(Path(L"held.txt")));
    EXPECT_FALSE(FileExists(Path(L"held.txt.old")));
    // The failure adds no line of its own here; the line announcing the deletion is all that is
    // logged.
    EXPECT_EQ(std::vector<std::wstring>{L"[Info] 删除文件" + Path(L"held.txt")}, lines_);
}

// What an earlier run renamed aside goes with the next one: the ".old" chain of the
// files named, in any letter case, and nothing else; a copy still running stays.
TEST_F(FilesTest, RemoveOldCopiesTakesOnlyTheCopiesOfTheNamedFiles) {
    CreateDirectoryW(Path(L"Skin").c_str(), nullptr);
    // The first three names are chains of files passed below and must go. The others are near
    // misses: "notes.old" and "config.ini.old" belong to files that are not passed,
    // "Varnu.exe.older" only begins like a copy, and "Varnu.exe" is the file itself.
    for (const wchar_t* name : {L"Varnu.exe.old", L"Varnu.exe.OLD.old", L"Skin\\menu.xml.old", L"notes.old",
                                L"Varnu.exe.older", L"Varnu.exe", L"config.ini.old"}) {
        ASSERT_TRUE(WriteFileBytes(Path(name), "x"));
    }
    // Read-only, so the sweep has to clear the attribute before it can delete this copy.
    ASSERT_TRUE(SetFileAttributesW(Path(L"Skin\\menu.xml.old").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CopyFileW(TestHelper(L"idle.exe").c_str(), Path(L"app.exe.old").c_str(), FALSE));
    HelperProcess running;
    ASSERT_TRUE(running.Start(Path(L"app.exe.old"), L"", L"varnu-files-old-copies"));

    // The first name differs from the disk in letter case, and the last lies in a folder that does
    // not exist, which must not keep the others from being handled.
    RemoveOldCopies({Path(L"VARNU.EXE"), Path(L"Skin\\menu.xml"), Path(L"app.exe"), Path(L"missing\\x.dll")});
    // The program may end before the checks: the sweep has already met "app.exe.old" in use, and
    // nothing tries to remove it again.
    running.Stop();
    for (const wchar_t* gone : {L"Varnu.exe.old", L"Varnu.exe.OLD.old", L"Skin\\menu.xml.old"}) {
        EXPECT_FALSE(FileExists(Path(gone))) << WideToUtf8(gone);
    }
    for (const wchar_t* kept : {L"notes.old", L"Varnu.exe.older", L"Varnu.exe", L"config.ini.old", L"app.exe.old"}) {
        EXPECT_TRUE(FileExists(Path(kept))) << WideToUtf8(kept);
    }
}


TEST_F(FilesTest, DeleteFileWithFallbackRefusesPathsBeyondItsBuffer) {
    const std::wstring tooLong(1040, L'x');
    EXPECT_EQ(0, DeleteFileWithFallback(tooLong.c_str()));
    // The first line announces the deletion, which is logged before the length is refused; the
    // error is therefore the second.
    ASSERT_EQ(2u, lines_.size());
    EXPECT_EQ(0u, lines_[1].find(L"[err=206] 文件错误"));
}

TEST(RemoveLink, LeavesRealFilesAndFolders) {
    const std::wstring root = MakeTestDir(L"files_reparse");
    ASSERT_TRUE(WriteFileBytes(root + L"\\file.txt", "data"));
    ASSERT_TRUE(CreateDirectoryW((root + L"\\empty").c_str(), nullptr));
    EXPECT_EQ(1, RemoveLink((root + L"\\file.txt").c_str()));
    // An empty folder is the telling case, since RemoveDirectoryW would remove it as readily as a
    // junction. The result 1 says only that no link is at the path, not that something was
    // removed.
    EXPECT_EQ(1, RemoveLink((root + L"\\empty").c_str()));
    EXPECT_EQ(1, RemoveLink((root + L"\\missing").c_str()));
    EXPECT_EQ("data", ReadFileBytes(root + L"\\file.txt"));
    EXPECT_TRUE(IsDirectory(root + L"\\empty"));
}

// A link is a reparse point whose tag stands for another name; placeholders and other
// reparse points are ordinary files and folders. Tags as Windows defines them.
TEST(IsLinkReparse, OnlyNameSurrogatesAreLinks) {
    // The name-surrogate bit is 0x20000000: 0xA000000C and 0xA0000003 have it, 0x9000001A and
    // 0x80000013 do not. Tag 0 lacks it too, yet must count as a link because the kind is unknown.
    // INVALID_FILE_ATTRIBUTES has every bit set, the reparse bit included, so it has to be told
    // apart before that bit is tested.
    const struct {
        const char* name;
        DWORD attributes;
        DWORD tag;
        bool link;
    } cases[] = {
        {"symbolic link", FILE_ATTRIBUTE_REPARSE_POINT, 0xA000000C, true},
        {"junction", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0xA0000003, true},
        {"WSL symbolic link", FILE_ATTRIBUTE_REPARSE_POINT, 0xA000001D, true},
        {"OneDrive placeholder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, 0x9000001A, false},
        {"OneDrive placeholder folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0x9000301A, false},
        {"deduplicated file", FILE_ATTRIBUTE_REPARSE_POINT, 0x80000013, false},
        {"single-instance file", FILE_ATTRIBUTE_REPARSE_POINT, 0x80000012, false},
        {"tag not known", FILE_ATTRIBUTE_REPARSE_POINT, 0, true},
        {"no reparse point", FILE_ATTRIBUTE_ARCHIVE, 0xA000000C, false},
        {"attributes not read", INVALID_FILE_ATTRIBUTES, 0xA000000C, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.link, IsLinkReparse(c.attributes, c.tag));
        // The same pair goes through a listing entry, so both functions are held to one table and
        // cannot drift apart.
        WIN32_FIND_DATAW entry = {};
        entry.dwFileAttributes = c.attributes;
        entry.dwReserved0 = c.tag;
        EXPECT_EQ(c.link, IsLinkEntry(entry));
    }
}
