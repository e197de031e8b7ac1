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

TEST(FindLogArgument, ReadsThePathBeforeDirAndLeavesDirAsItWas) {
    struct Case {
        const wchar_t* line;
        const wchar_t* log;  // null: no log argument
        const wchar_t* dir;  // null: no "-dir"
    };
    const Case cases[] = {
        {L"-log \"C:\\My Logs\\setup.log\"", L"C:\\My Logs\\setup.log", nullptr},
        {L"-log C:\\logs\\setup.log -update", L"C:\\logs\\setup.log", nullptr},
        {L"-update -log   C:\\a.log", L"C:\\a.log", nullptr},
        {L"-log \"C:\\a b.log\" -update -dir \"C:\\My Apps\\Varnu\"", L"C:\\a b.log", L"C:\\My Apps\\Varnu"},
        {L"-log C:\\a.log -update -dir C:\\Varnu\\", L"C:\\a.log", L"C:\\Varnu\\"},
        // After "-dir" everything is the folder, "-log" included.
        {L"-update -dir \"C:\\x -log C:\\y.log\"", nullptr, L"C:\\x -log C:\\y.log"},
        {L"-update -dir C:\\Varnu-log", nullptr, L"C:\\Varnu-log"},
        {L"-log \"C:\\open quote.log -update", L"C:\\open quote.log -update", nullptr},
        {L"-log", nullptr, nullptr},
        {L"-log  -update", nullptr, nullptr},  // a blank then another option: no value
        {L"-log \"\" -update", nullptr, nullptr},
        {L"-LOG C:\\a.log", nullptr, nullptr},  // options are matched in their case
        {L"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::wstring log = L"unchanged";
        const bool found = FindLogArgument(c.line, log);
        EXPECT_EQ(c.log != nullptr, found) << c.line;
        EXPECT_EQ(std::wstring(c.log != nullptr ? c.log : L"unchanged"), log) << c.line;
        std::wstring dir;
        EXPECT_EQ(c.dir != nullptr, FindDirArgument(c.line, dir)) << c.line;
        if (c.dir != nullptr) {
            EXPECT_EQ(std::wstring(c.dir), dir) << c.line;
        }
    }
    std::wstring log = L"unchanged";
    EXPECT_FALSE(FindLogArgument(nullptr, log));
}
