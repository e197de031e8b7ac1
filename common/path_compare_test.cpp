// One form for equal paths.
#include "common/path_compare.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace {

// The first four checks look at the exact text produced, the last two at SamePath alone, which
// does no collapsing of its own.
TEST(CollapseSeparators, GivesOneFormForEqualPaths) {
    EXPECT_EQ(CollapseSeparators(L"C:\\a\\\\Varnu.exe"), L"C:\\a\\Varnu.exe");
    EXPECT_EQ(CollapseSeparators(L"C:\\a\\"), L"C:\\a");
    // The drive root is the exception to dropping a trailing separator.
    EXPECT_EQ(CollapseSeparators(L"C:\\"), L"C:\\");
    // Only the doubled separator after the share goes; the pair in front of the server name must
    // survive.
    EXPECT_EQ(CollapseSeparators(L"\\\\srv\\share\\\\a"), L"\\\\srv\\share\\a");
    EXPECT_TRUE(SamePath(L"C:\\Users\\A\\Varnu.exe", L"c:\\users\\a\\VARNU.EXE"));
    // A path that is a mere prefix of the other differs, since both full lengths are compared.
    EXPECT_FALSE(SamePath(L"C:\\Users\\A\\Varnu.exe", L"C:\\Users\\A\\Varnu.ex"));
}

// The rows cover case beyond ASCII, mixed and repeated separators, and near misses such as
// "lib\a.dll" against "liba.dll", which would match if separators were removed rather than reduced
// to one. Two empty paths count as equal here, unlike in IsImagePath.
TEST(SameFilePath, MatchesAsTheFileSystemLooksUp) {
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } cases[] = {
        {L"C:\\T\\bin\\Varnu\\rules\\CustomRule.txt", L"C:\\T\\bin\\Varnu\\rules\\CustomRule.txt", true},
        // Case.
        {L"C:\\T\\bin\\Varnu\\Rules\\customrule.txt", L"C:\\T\\bin\\Varnu\\rules\\CustomRule.txt", true},
        {L"c:\\t\\BIN\\varnu\\A.DLL", L"C:\\T\\bin\\Varnu\\a.dll", true},
        {L"C:\\T\\资料\\Ä.txt", L"C:\\T\\资料\\ä.txt", true},
        {L"C:\\T\\한글\\😀.txt", L"c:\\t\\한글\\😀.TXT", true},
        // Separators.
        {L"C:\\T\\bin\\Varnu\\rules/CustomRule.txt", L"C:\\T\\bin\\Varnu\\rules\\CustomRule.txt", true},
        {L"C:/T/bin/Varnu/a.dll", L"C:\\T\\bin\\Varnu\\a.dll", true},
        // A leading separator, and doubled ones.
        {L"\\lib\\a.dll", L"lib\\a.dll", true},
        {L"C:\\T\\bin\\Varnu\\\\lib\\a.dll", L"C:\\T\\bin\\Varnu\\lib\\a.dll", true},
        {L"C:\\T\\bin\\Varnu\\lib\\\\\\a.dll", L"C:\\T\\bin\\Varnu\\lib/\\a.dll", true},
        // Different files.
        {L"C:\\T\\bin\\Varnu\\lib\\a.dll", L"C:\\T\\bin\\Varnu\\lib\\b.dll", false},
        {L"C:\\T\\bin\\Varnu\\lib\\a.dll", L"C:\\T\\bin\\Varnu\\liba.dll", false},
        {L"C:\\T\\bin\\Varnu\\a.dll", L"C:\\T\\bin\\Varnu\\a.dll.old", false},
        {L"C:\\T\\bin\\Varnu\\a b.dll", L"C:\\T\\bin\\Varnu\\ab.dll", false},
        {L"C:\\T\\bin\\Varnu\\a.dll", L"", false},
        {L"", L"", true},
    };
    for (const auto& c : cases) {
        // Names both paths of the row in a failure message, as UTF-8 because several rows are not
        // ASCII.
        SCOPED_TRACE(WideToUtf8(std::wstring(c.a) + L" | " + c.b));
        EXPECT_EQ(c.same, SameFilePath(c.a, c.b));
        // The same pair swapped: the answer must not depend on which side carries the odd
        // spelling.
        EXPECT_EQ(c.same, SameFilePath(c.b, c.a));
    }
}

}  // namespace
