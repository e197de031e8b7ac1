#include "installer/command_line.h"

#include <gtest/gtest.h>

TEST(ReadUpdateFlag, IsACaseSensitiveSubstring) {
    EXPECT_EQ(L"-update", ReadUpdateFlag(L"-update"));
    EXPECT_EQ(L"-update", ReadUpdateFlag(L"x -updater y"));
    EXPECT_EQ(L"", ReadUpdateFlag(L"-Update"));
    EXPECT_EQ(L"", ReadUpdateFlag(L""));
    EXPECT_EQ(L"", ReadUpdateFlag(nullptr));
}

TEST(ReadDirValue, FollowsTheSkipAndCutRules) {
    struct Case {
        const wchar_t* line;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"-update -dir \"C:\\My Apps\\Varnu\"", L"C:\\My Apps\\Varnu"},
        {L"-update -dir \"C:\\Varnu\" ", L"C:\\Varnu"},          // blank after the quote: m-2 rule
        {L"-update -dir C:\\Varnu", L"C:\\Varnu"},
        {L"-update -dir C:\\Varnu\\", L"C:\\Varnu\\"},           // a trailing backslash stays
        {L"-update -dir \"C:\\Varnu\\\"", L"C:\\Varnu\\"},       // quote after backslash dropped
        {L"-update -dir \"C:/Varnu/\"", L"C:/Varnu"},            // slash dropped with the quote
        {L"-update -dir C:\\Varnu/", L"C:\\Varnu"},
        {L"-update -dir C:\\a/b", L"C:\\a"},                     // slash at m-2 cuts there
        {L"-update -dir C:\\Varnu  ", L"C:\\Varnu  "},           // blanks are not trimmed
        {L"-update -dir \tC:\\Varnu", L"\tC:\\Varnu"},           // tabs are not skipped
        {L"-update -dir", L""},
        {L"-update -dir \"", L" "},                              // only a blank and a quote: m-1 rule
        {L"-update -dir  \" \"", L"  \" "},                     // only blanks and quotes: nothing skipped
        {L"-update -dir \"\"", L" "},
        {L"-dir \"C:\\Varnu\" -update", L"C:\\Varnu\" -update"}, // the rest of the line is the value
        {L"-update -dir a -dir b", L"a -dir b"},                  // first occurrence
    };
    for (const Case& c : cases) {
        std::wstring dir;
        ASSERT_TRUE(FindDirArgument(c.line, dir)) << c.line;
        EXPECT_EQ(std::wstring(c.expected), dir) << c.line;
    }
    std::wstring dir = L"unchanged";
    EXPECT_FALSE(FindDirArgument(L"-update", dir));
    EXPECT_FALSE(FindDirArgument(nullptr, dir));
    EXPECT_EQ(L"unchanged", dir);
}

TEST(ReadDirValue, HandlesVeryLongLines) {
    const std::wstring longDir(100000, L'a');
    std::wstring dir;
    ASSERT_TRUE(FindDirArgument((L"-update -dir \"" + longDir + L"\"").c_str(), dir));
    EXPECT_EQ(longDir, dir);
}
