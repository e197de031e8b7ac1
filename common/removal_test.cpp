/*
 * Runs the two tree removals and the end-of-run cleanup against real folders on disk. The fixture
 * gives each of its tests a folder to build trees in and captures the log lines, so a test can
 * check what was removed, what was kept and what was reported. Refusals are tried on the real
 * system folders, which must come through unharmed. The cleanup test works through the global
 * install context, which it fills in before each stage.
 */
#include "common/removal.h"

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

// Shared ground for the tests that need a tree on disk. Log lines go into lines_ from SetUp until
// TearDown.
class RemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTestDir(L"removal");
        SetLogCapture(&lines_);
    }
    // The capture points at lines_, a member of this fixture, so it has to be detached before the
    // fixture is destroyed.
    void TearDown() override { SetLogCapture(nullptr); }
    std::wstring Path(const std::wstring& name) const { return dir_ + L"\\" + name; }
    // Makes files, each holding one byte, with the folders above them. A name that ends in a
    // separator makes only the folder, so `t\empty\` gives an empty one.
    void Tree(const std::vector<std::wstring>& files) const {
        for (const std::wstring& f : files) {
            const std::wstring path = Path(f);
            // Starts behind the separator that follows dir_, so only folders below it are made.
            // For `t\sub\b.txt` that is `t`, then `t\sub`. A folder that exists already makes
            // CreateDirectoryW fail, which is harmless here.
            for (size_t i = path.find(L'\\', dir_.size() + 1); i != std::wstring::npos; i = path.find(L'\\', i + 1)) {
                CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
            }
            if (path.back() == L'\\') continue;
            WriteFileBytes(path, "x");
        }
    }

    std::wstring dir_;
    std::vector<std::wstring> lines_;
};

}  // namespace

TEST(RemovalRefused, SystemFoldersAndDriveRootsAreNeverTouched) {
    // Mixes letter case and trailing separators, as the refusal must not depend on the spelling;
    // `c:` counts as the drive root.
    for (const wchar_t* path : {L"C:\\Windows", L"c:\\WINDOWS\\", L"C:\\Windows\\System32", L"c:\\windows\\syswow64\\",
                                L"C:\\Program Files", L"c:\\program files (x86)", L"C:\\", L"c:", L"D:\\", L"j:\\", L""}) {
        EXPECT_EQ(0, RemoveDirectoryTree(path)) << path;
    }
    EXPECT_EQ(0, RemoveDirectoryTree(nullptr));
    // A file deep in a refused folder serves as witness that nothing was deleted before the
    // refusal.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\Windows\\System32\\kernel32.dll"));
}

TEST_F(RemovalTest, RemovesNestedFoldersAndReadOnlyFiles) {
    Tree({L"t\\a.txt", L"t\\sub\\b.txt", L"t\\sub\\deeper\\c.txt", L"t\\empty\\"});
    // DeleteFileW fails on a read-only file, so the tree goes only if the removal clears that
    // attribute first.
    SetFileAttributesW(Path(L"t\\sub\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_NE(0, RemoveDirectoryTree(Path(L"t").c_str()));
    EXPECT_FALSE(FileExists(Path(L"t")));
}

TEST_F(RemovalTest, KeepsFoldersWhoseNamesBeginWithADot) {
    Tree({L"t\\a.txt", L"t\\.git\\config", L"t\\sub\\.hidden\\x", L"t\\sub\\y.txt", L"t\\.dotfile"});
    // The result is 0 because `.git` stays and keeps `t` non-empty; in the same way `.hidden`
    // keeps `t\sub`. The files beside them are deleted all the same.
    EXPECT_EQ(0, RemoveDirectoryTree(Path(L"t\\").c_str()));
    EXPECT_TRUE(FileExists(Path(L"t\\.git\\config")));
    EXPECT_TRUE(FileExists(Path(L"t\\sub\\.hidden\\x")));
    EXPECT_FALSE(FileExists(Path(L"t\\a.txt")));
    EXPECT_FALSE(FileExists(Path(L"t\\sub\\y.txt")));
    EXPECT_FALSE(FileExists(Path(L"t\\.dotfile")));  // a file, not a folder
}

TEST_F(RemovalTest, ARunningProgramIsMovedAsideAndKeepsItsFolders) {
    Tree({L"t\\sub\\other.txt"});
    const std::wstring running = Path(L"t\\sub\\app.exe");
    ASSERT_TRUE(CopyFileW(TestHelper(L"idle.exe").c_str(), running.c_str(), FALSE));
    HelperProcess app;
    ASSERT_TRUE(app.Start(running, L"", L"varnu-removal-running"));
    // The system does not delete the image of a running program but lets it be renamed. The `.old`
    // file stays in `t\sub`, so neither that folder nor `t` can go and the result is 0.
    EXPECT_EQ(0, RemoveDirectoryTree(Path(L"t").c_str()));
    EXPECT_TRUE(FileExists(running + L".old"));
    EXPECT_FALSE(FileExists(running));
    EXPECT_FALSE(FileExists(Path(L"t\\sub\\other.txt")));
    app.Stop();
}

TEST_F(RemovalTest, RefusesAFolderWhosePathDoesNotFit) {
    std::wstring deep = dir_;
    while (deep.size() < 250) {
        deep += L"\\" + std::wstring(20, L'd');
        CreateDirectoryW(deep.c_str(), nullptr);
    }
    EXPECT_EQ(0, RemoveDirectoryTree(deep.c_str()));
    EXPECT_TRUE(FileExists(deep));
    ASSERT_FALSE(lines_.empty());
    // Position 0 means that the line begins with this text. 206 is the Windows code for a file
    // name that is too long.
    EXPECT_EQ(0u, lines_.back().find(L"[err=206] 文件错误"));
}

// The temporary folder is the user's and other programs keep files there, under names
// such as bin and uninst.exe: only the staging folder this run made goes, all of it.
TEST_F(RemovalTest, CleanTempAreaRemovesOnlyTheRunsStagingFolderAndEarlierRunFolders) {
    // The install context is global, so both fields are set here and nothing left by another test
    // counts.
    installContext.tempDir = dir_;
    installContext.stagingDir.clear();
    Tree({L"bin\\tool.dll", L"bin\\Varnu\\Varnu.exe", L"uninst.exe", L"keep.txt", L"Varnu-00000000\\x.txt"});
    CleanTempArea();  // no staging folder made yet: nothing to do
    // The single line shows that the cleanup returned before its sweep: `Varnu-00000000` bears a
    // run folder's name, yet it stays until a staging folder is set.
    EXPECT_EQ(std::vector<std::wstring>{L"[Info] 清空临时文件"}, lines_);

    // `.cfg` is kept by RemoveDirectoryTree, so the staging folder disappears only if
    // RemoveRunFolder follows it.
    Tree({L"Varnu-0123abcd\\Varnu.zip", L"Varnu-0123abcd\\Varnu\\Skin\\a.png", L"Varnu-0123abcd\\Varnu\\.cfg\\b.ini"});
    installContext.stagingDir = Path(L"Varnu-0123abcd");
    lines_.clear();
    CleanTempArea();
    EXPECT_FALSE(FileExists(Path(L"Varnu-0123abcd")));
    EXPECT_TRUE(installContext.stagingDir.empty());
    // A line for each file left in the staged tree, as for any removal.
    EXPECT_EQ(1u, std::count(lines_.begin(), lines_.end(), L"[Info] 删除文件" + Path(L"Varnu-0123abcd\\Varnu.zip")));
    for (const wchar_t* kept : {L"bin\\tool.dll", L"bin\\Varnu\\Varnu.exe", L"uninst.exe", L"keep.txt"}) {
        EXPECT_TRUE(FileExists(Path(kept))) << WideToUtf8(kept);
    }
    // What an earlier run could not remove from its own folder goes with this one.
    EXPECT_FALSE(FileExists(Path(L"Varnu-00000000")));
    // The first cleanup emptied stagingDir, so this one logs its line and returns.
    CleanTempArea();  // twice in a row is harmless
    EXPECT_TRUE(FileExists(Path(L"keep.txt")));
}

TEST(RemoveWholeTree, RemovesFilesFoldersDotFoldersAndReadOnlyFiles) {
    const std::wstring root = MakeTestDir(L"whole-tree");
    const std::wstring tree = root + L"\\bin";
    ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((tree + L"\\.git").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((tree + L"\\a").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(tree + L"\\.git\\x", "x"));
    ASSERT_TRUE(WriteFileBytes(tree + L"\\a\\ro.txt", "x"));
    SetFileAttributesW((tree + L"\\a\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(1, RemoveWholeTree(tree.c_str()));
    EXPECT_FALSE(FileExists(tree));

    // A plain file now takes the folder's name, which leads through the branch for paths without
    // the directory attribute.
    ASSERT_TRUE(WriteFileBytes(tree, "a file under the folder's name"));
    EXPECT_EQ(1, RemoveWholeTree(tree.c_str()));
    EXPECT_FALSE(FileExists(tree));
    EXPECT_EQ(1, RemoveWholeTree(tree.c_str()));  // nothing there: nothing to do

    EXPECT_EQ(0, RemoveWholeTree(L"C:\\windows"));  // protected folders are refused
    EXPECT_TRUE(FileExists(L"C:\\windows\\system32"));
}
