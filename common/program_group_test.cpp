#include "common/program_group.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "tests/support/test_support.h"

namespace {

// A scratch folder stands in for the Programs folder.
class ProgramGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        programs_ = MakeTestDir(L"program-group");
        SetLogCapture(&lines_);
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        RemoveTestTree(programs_);
    }
    // The group with one link in it, as the installer leaves it.
    void MakeGroup(const std::wstring& folder) {
        wchar_t path[kPathChars];
        ASSERT_EQ(1, ProgramGroupPath(programs_.c_str(), folder, path));
        ASSERT_EQ(1, CreateProgramGroupParents(programs_.c_str(), folder));
        ASSERT_TRUE(CreateDirectoryW(path, nullptr));
        ASSERT_TRUE(WriteFileBytes(std::wstring(path) + L"\\Varnu.lnk", "link"));
    }
    std::wstring At(const std::wstring& relative) const { return programs_ + L"\\" + relative; }

    std::wstring programs_;
    std::vector<std::wstring> lines_;
};

}  // namespace

TEST_F(ProgramGroupTest, NestedGroupGoesWithTheLevelsItLeavesEmpty) {
    MakeGroup(L"Company\\Product");
    MakeGroup(L"Company\\Other");
    MakeGroup(L"深\\层\\组");
    ASSERT_TRUE(WriteFileBytes(At(L"user.lnk"), "the user's"));
    EXPECT_TRUE(lines_.empty());

    // A group that still holds something that is not the installation's stays, and so
    // do the levels above it.
    RemoveProgramGroupFolders(programs_.c_str(), L"Company\\Product");
    EXPECT_TRUE(FileExists(At(L"Company\\Product\\Varnu.lnk")));
    EXPECT_TRUE(lines_.empty());

    // Once its links are gone, a level that still holds another group stays.
    ASSERT_TRUE(DeleteFileW(At(L"Company\\Product\\Varnu.lnk").c_str()));
    RemoveProgramGroupFolders(programs_.c_str(), L"Company\\Product");
    EXPECT_FALSE(FileExists(At(L"Company\\Product")));
    EXPECT_TRUE(FileExists(At(L"Company\\Other\\Varnu.lnk")));
    EXPECT_EQ((std::vector<std::wstring>{L"[Info] 删除开始菜单" + At(L"Company\\Product")}), lines_);

    lines_.clear();
    ASSERT_TRUE(DeleteFileW(At(L"Company\\Other\\Varnu.lnk").c_str()));
    RemoveProgramGroupFolders(programs_.c_str(), L"Company\\Other");
    EXPECT_FALSE(FileExists(At(L"Company")));
    EXPECT_EQ((std::vector<std::wstring>{L"[Info] 删除开始菜单" + At(L"Company\\Other"),
                                         L"[Info] 删除空目录" + At(L"Company")}),
              lines_);

    // Innermost first, then each parent; the Programs folder itself is never removed.
    ASSERT_TRUE(DeleteFileW(At(L"user.lnk").c_str()));
    ASSERT_TRUE(DeleteFileW(At(L"深\\层\\组\\Varnu.lnk").c_str()));
    lines_.clear();
    RemoveProgramGroupFolders(programs_.c_str(), L"深\\层\\组");
    EXPECT_EQ((std::vector<std::wstring>{L"[Info] 删除开始菜单" + At(L"深\\层\\组"),
                                         L"[Info] 删除空目录" + At(L"深\\层"), L"[Info] 删除空目录" + At(L"深")}),
              lines_);
    EXPECT_TRUE(IsDirectory(programs_));
    EXPECT_FALSE(FileExists(At(L"深")));
}

TEST_F(ProgramGroupTest, AGroupThatDoesNotFitTouchesNothing) {
    MakeGroup(L"Company\\Product");
    const std::wstring tooLong = L"Company\\" + std::wstring(260 - programs_.size() - 9, L'n');
    wchar_t path[kPathChars];
    EXPECT_EQ(0, ProgramGroupPath(programs_.c_str(), tooLong, path));
    EXPECT_STREQ(L"", path);
    RemoveProgramGroupFolders(programs_.c_str(), tooLong);
    EXPECT_TRUE(FileExists(At(L"Company\\Product\\Varnu.lnk")));
    ASSERT_EQ(2u, lines_.size());
    for (const std::wstring& line : lines_) EXPECT_EQ(0u, line.find(L"[err=206] 文件错误")) << line.size();

    // The longest path that fits is formed whole.
    lines_.clear();
    const std::wstring longest = tooLong.substr(0, tooLong.size() - 1);
    EXPECT_EQ(1, ProgramGroupPath(programs_.c_str(), longest, path));
    EXPECT_EQ(259u, wcslen(path));
    EXPECT_TRUE(lines_.empty());
}
