// One form for equal paths.
#include "common/path_compare.h"

#include <gtest/gtest.h>

namespace {

TEST(CollapseSeparators, GivesOneFormForEqualPaths) {
    EXPECT_EQ(CollapseSeparators(L"C:\\a\\\\Varnu.exe"), L"C:\\a\\Varnu.exe");
    EXPECT_EQ(CollapseSeparators(L"C:\\a\\"), L"C:\\a");
    EXPECT_EQ(CollapseSeparators(L"C:\\"), L"C:\\");
    EXPECT_EQ(CollapseSeparators(L"\\\\srv\\share\\\\a"), L"\\\\srv\\share\\a");
    EXPECT_TRUE(SamePath(L"C:\\Users\\A\\Varnu.exe", L"c:\\users\\a\\VARNU.EXE"));
    EXPECT_FALSE(SamePath(L"C:\\Users\\A\\Varnu.exe", L"C:\\Users\\A\\Varnu.ex"));
}

}  // namespace
