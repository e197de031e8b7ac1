#include "common/run_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "tests/support/test_support.h"

namespace {

// The names directly in folder, sorted.
std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}



class RunFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent_ = MakeTestDir(L"run-folder");
        SetLogCapture(&lines_);
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        RemoveTestTree(parent_);
    }
    std::wstring parent_;
    std::vector<std::wstring> lines_;
};

}  // namespace

// Every call makes a folder of its own beside what others keep there, and never takes
// one that exists, whatever it holds.
TEST_F(RunFolderTest, EachCallMakesANewFolderAndTouchesNothingElse) {
    ASSERT_TRUE(WriteFileBytes(parent_ + L"\\uninst.exe", "another vendor's"));
    ASSERT_TRUE(CreateDirectoryW((parent_ + L"\\bin").c_str(), nullptr));
    std::vector<std::wstring> made;
    for (int i = 0; i < 20; ++i) {
        wchar_t folder[kPathChars] = {};
        ASSERT_EQ(1, CreateRunFolder(parent_.c_str(), folder));
        const std::wstring path = folder;
        ASSERT_EQ(parent_ + L"\\", path.substr(0, parent_.size() + 1));
        EXPECT_TRUE(IsRunFolderName(path.substr(parent_.size() + 1))) << WideToUtf8(path);
        EXPECT_TRUE(IsDirectory(path));
        EXPECT_TRUE(Names(path).empty());
        made.push_back(path.substr(parent_.size() + 1));
    }
    made.push_back(L"bin");
    made.push_back(L"uninst.exe");
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, Names(parent_));  // twenty new folders, none found again
    EXPECT_EQ("another vendor's", ReadFileBytes(parent_ + L"\\uninst.exe"));
    EXPECT_TRUE(lines_.empty());
}

TEST_F(RunFolderTest, AParentThatIsMissingOrTooLongMakesNothing) {
    wchar_t folder[kPathChars] = {};
    EXPECT_EQ(0, CreateRunFolder((parent_ + L"\\missing").c_str(), folder));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    EXPECT_TRUE(lines_.empty());

    // The name would not fit: refused with its line, never cut to another folder.
    const std::wstring tooLong = parent_ + L"\\" + std::wstring(259 - parent_.size() - 1 - 8, L'p');
    EXPECT_EQ(0, CreateRunFolder(tooLong.c_str(), folder));
    ASSERT_EQ(1u, lines_.size());
    EXPECT_EQ(0u, lines_[0].find(L"[err=206] 文件错误"));
    EXPECT_TRUE(Names(parent_).empty());
}

// The folder is the run's own: all of it goes, folders named ".xxx" and read-only files
// included. A file held open stays where it is, and nothing of the temporary folder is
// scheduled for the restart: the next run's sweep removes it.
TEST_F(RunFolderTest, RemovesEverythingInsideAndLeavesWhatIsHeldUnscheduled) {
    wchar_t folder[kPathChars] = {};
    ASSERT_EQ(1, CreateRunFolder(parent_.c_str(), folder));
    const std::wstring root = folder;
    for (const wchar_t* sub : {L"\\Varnu", L"\\Varnu\\.cfg", L"\\Varnu\\Skin"}) {
        ASSERT_TRUE(CreateDirectoryW((root + sub).c_str(), nullptr));
    }
    ASSERT_TRUE(WriteFileBytes(root + L"\\Varnu.zip", "archive"));
    ASSERT_TRUE(WriteFileBytes(root + L"\\Varnu\\.cfg\\a.ini", "a"));
    ASSERT_TRUE(WriteFileBytes(root + L"\\Varnu\\Skin\\ro.xml", "r"));
    SetFileAttributesW((root + L"\\Varnu\\Skin\\ro.xml").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(1, RemoveRunFolder(root.c_str()));
    EXPECT_FALSE(FileExists(root));

    ASSERT_EQ(1, CreateRunFolder(parent_.c_str(), folder));
    const std::wstring held = std::wstring(folder) + L"\\Varnu\\held.dll";
    ASSERT_TRUE(CreateDirectoryW((std::wstring(folder) + L"\\Varnu").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(held, "held"));
    ASSERT_TRUE(WriteFileBytes(std::wstring(folder) + L"\\free.txt", "free"));
    HelperProcess holder;
    ASSERT_TRUE(holder.Start(TestHelper(L"hold_file.exe"), L"\"" + held + L"\"", L"varnu-run-folder-held"));
    EXPECT_EQ(0, RemoveRunFolder(folder));
    holder.Stop();
    EXPECT_FALSE(FileExists(std::wstring(folder) + L"\\free.txt"));
    EXPECT_TRUE(FileExists(held));
    for (const std::wstring& pending : PendingDeletions()) {
        EXPECT_NE(0, _wcsnicmp(pending.c_str(), parent_.c_str(), parent_.size())) << WideToUtf8(pending);
    }
    EXPECT_EQ(1, RemoveRunFolder(folder));  // let go of: nothing left afterwards
}

// What earlier runs left in the temporary folder goes with the next run, the run's own
// folder and everything that only looks alike excepted; what is still held stays.
TEST_F(RunFolderTest, TheSweepRemovesEarlierRunFoldersOnly) {
    wchar_t own[kPathChars] = {};
    wchar_t earlier[kPathChars] = {};
    wchar_t held[kPathChars] = {};
    ASSERT_EQ(1, CreateRunFolder(parent_.c_str(), own));
    ASSERT_EQ(1, CreateRunFolder(parent_.c_str(), earlier));
    ASSERT_EQ(1, CreateRunFolder(parent_.c_str(), held));
    ASSERT_TRUE(WriteFileBytes(std::wstring(own) + L"\\Varnu.zip", "this run's"));
    ASSERT_TRUE(WriteFileBytes(std::wstring(earlier) + L"\\uninst.exe", "moved aside"));
    const std::wstring heldFile = std::wstring(held) + L"\\Varnu.exe";
    ASSERT_TRUE(WriteFileBytes(heldFile, "still running"));
    for (const wchar_t* other : {L"\\Varnu-1234567", L"\\Varnu-ABCDEF12", L"\\Varnu-12345678x", L"\\Other"}) {
        ASSERT_TRUE(CreateDirectoryW((parent_ + other).c_str(), nullptr));
    }
    ASSERT_TRUE(WriteFileBytes(parent_ + L"\\Varnu-0000ffff", "a file, not a folder"));
    HelperProcess holder;
    ASSERT_TRUE(holder.Start(TestHelper(L"hold_file.exe"), L"\"" + heldFile + L"\"", L"varnu-run-folder-sweep"));
    SweepRunFolders(parent_, own);
    holder.Stop();
    EXPECT_TRUE(FileExists(std::wstring(own) + L"\\Varnu.zip"));
    EXPECT_FALSE(FileExists(earlier));
    EXPECT_TRUE(FileExists(heldFile));
    for (const wchar_t* other : {L"\\Varnu-1234567", L"\\Varnu-ABCDEF12", L"\\Varnu-12345678x", L"\\Other",
                                 L"\\Varnu-0000ffff"}) {
        EXPECT_TRUE(FileExists(parent_ + other)) << WideToUtf8(other);
    }
    SweepRunFolders(parent_, own);
    EXPECT_FALSE(FileExists(held));
    EXPECT_TRUE(lines_.empty());
}
