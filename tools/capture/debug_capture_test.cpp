/*
 * Checks the two string helpers against tables of inputs and expected results, then a launch that
 * fails in CreateProcessW, so no test here enters the debug loop.
 */
#include "tools/capture/debug_capture.h"

#include <gtest/gtest.h>

TEST(SkipProgramName, LeavesTheArguments) {
    // An opening quote that is never closed takes everything up to the terminating NUL, leaving no
    // arguments.
    const struct {
        const wchar_t* line;
        const wchar_t* rest;
    } cases[] = {
        {L"capture.exe a.exe -x", L"a.exe -x"},
        {L"\"C:\\Program Files\\capture.exe\"  \"C:\\a b\\a.exe\" -x", L"\"C:\\a b\\a.exe\" -x"},
        {L"capture.exe\t\ta.exe", L"a.exe"},
        {L"capture.exe", L""},
        {L"\"capture.exe\"", L""},
        {L"\"unterminated a.exe", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.rest, SkipProgramName(c.line)) << c.line;
    EXPECT_STREQ(L"", SkipProgramName(nullptr));
}

TEST(DebugStringToLine, CutsAtNulAndDropsTrailingLineBreaks) {
    const struct {
        // Explicit lengths keep the embedded NUL; from the literal alone the string would already
        // end there.
        std::wstring text;
        std::wstring line;
    } cases[] = {
        {std::wstring(L"abc\0", 4), L"abc"},
        {std::wstring(L"ab\0cd", 5), L"ab"},
        {L"中文\r\n", L"中文"},
        {L"a\n\r\n", L"a"},
        {L"a\r\nb", L"a\r\nb"},
        {L" a ", L" a "},
        {L"\r\n", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, DebugStringToLine(c.text));
}

TEST(RunCapturingDebugOutput, ReportsAProgramThatCannotStart) {
    std::vector<std::wstring> lines;
    DWORD exitCode = 0;
    EXPECT_FALSE(RunCapturingDebugOutput(L"Z:\\no\\such\\program.exe", nullptr, lines, exitCode));
    // The failed start returns before onLine can run, so nothing is appended.
    EXPECT_TRUE(lines.empty());
}
