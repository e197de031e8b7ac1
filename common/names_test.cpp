/*
 * Checks the rules for link names and program-group names by running tables of inputs through
 * IsPlainName and ProgramGroupFolder. Each row holds a name and the expected answer, and every row
 * runs even after one fails, because the checks are EXPECT rather than ASSERT. The two tables
 * differ on purpose: a link name ending in a dot or blank is refused, while a group name loses
 * those characters and is accepted.
 */
#include "common/names.h"

#include <gtest/gtest.h>

TEST(IsPlainName, RefusesNamesThatLeaveTheShellFolder) {
    const struct {
        const wchar_t* name;
        bool plain;
    } cases[] = {
        {L"Varnu", true},          {L"瓦努 安全", true},     {L"Varnu 1.0", true},
        {L".hidden", true},        {L"", false},             {L"a\\b", false},
        {L"a/b", false},           {L"..", false},           {L"..\\..", false},
        {L"a..b", false},          {L".", false},            {L"Varnu.", false},
        {L" ", false},             {L". .", false},          {L"Varnu ", false},
        {L"x:y", false},           {L"C:", false},           {L"a*", false},
        {L"a?", false},            {L"a\nb", false},         {L"<a>", false},
        {L"a|b", false},           {L"\"a\"", false},
    };
    // The failing name is printed quoted and escaped, so a lone blank or a line feed can be told
    // apart in the output.
    for (const auto& c : cases) {
        EXPECT_EQ(c.plain, IsPlainName(c.name)) << testing::PrintToString(std::wstring(c.name));
    }
}

// Trimming works per segment: "Foo Co. Ltd. \Varnu. ." splits at the backslash, and each part is
// cut after its last character that is neither dot nor blank, giving "Foo Co. Ltd\Varnu". "a..b"
// passes here, though IsPlainName refuses it, since only a segment equal to ".." is rejected.
TEST(ProgramGroupFolder, NestedNamesAsWindowsStoresThem) {
    const struct {
        std::wstring name;
        int result;
        std::wstring folder;  // "unchanged" when refused
    } cases[] = {
        {L"Varnu", 1, L"Varnu"},
        {L"Company\\Product", 1, L"Company\\Product"},
        {L"Brenwick\\Varnu 桌面版", 1, L"Brenwick\\Varnu 桌面版"},
        {L"Foo Co. Ltd.", 1, L"Foo Co. Ltd"},
        {L"Foo Co. Ltd. \\Varnu. .", 1, L"Foo Co. Ltd\\Varnu"},
        {L"a..b", 1, L"a..b"},
        {L".hidden", 1, L".hidden"},
        {L" lead", 1, L" lead"},
        {L"한글\\😀", 1, L"한글\\😀"},
        {L"", 0, L"unchanged"},
        {L".", 0, L"unchanged"},
        {L"..", 0, L"unchanged"},
        {L"..\\x", 0, L"unchanged"},
        {L"x\\..", 0, L"unchanged"},
        {L"x\\.\\y", 0, L"unchanged"},
        {L"a\\\\b", 0, L"unchanged"},
        {L"\\x", 0, L"unchanged"},
        {L"x\\", 0, L"unchanged"},
        {L"\\\\server\\share", 0, L"unchanged"},
        {L"...", 0, L"unchanged"},
        {L"x\\. .", 0, L"unchanged"},
        {L" ", 0, L"unchanged"},
        {L"C:\\x", 0, L"unchanged"},
        {L"C:x", 0, L"unchanged"},
        {L"x:y", 0, L"unchanged"},
        {L"a/b", 0, L"unchanged"},
        {L"a*", 0, L"unchanged"},
        {L"a?\\b", 0, L"unchanged"},
        {L"a\\<b>", 0, L"unchanged"},
        {L"a|b", 0, L"unchanged"},
        {L"\"a\"", 0, L"unchanged"},
        {L"a\tb", 0, L"unchanged"},
        // The longest text a path holds; joined to the Programs folder it no longer fits.
        {std::wstring(259, L'n'), 1, std::wstring(259, L'n')},
        {std::wstring(260, L'n'), 0, L"unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name.size() > 20 ? c.name.substr(0, 20) : c.name));
        // Preset so that a refusal that writes the output shows up. "x\.." is the telling row: its
        // first segment is good, and the result must still not hold "x".
        std::wstring folder = L"unchanged";
        EXPECT_EQ(c.result, ProgramGroupFolder(c.name, &folder));
        EXPECT_EQ(c.folder, folder);
    }
}
