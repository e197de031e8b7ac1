#include "common/text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

TEST(FormatText, FillsDirectivesInOrder) {
    wchar_t buffer[kPathChars];
    EXPECT_EQ(1, FormatText(buffer, L"%s\\%s %d%% %d", L"C:\\a", L"b.txt", 42, -7));
    EXPECT_STREQ(L"C:\\a\\b.txt 42% -7", buffer);
    EXPECT_EQ(1, FormatText(buffer, L"%d", static_cast<int>(0x80000000)));
    EXPECT_STREQ(L"-2147483648", buffer);
}

TEST(FormatText, FitsAtTheBoundaryAndFailsPastIt) {
    wchar_t buffer[kPathChars];
    for (size_t length : {258u, 259u, 260u, 261u, 5000u}) {
        const std::wstring text(length, L'x');
        const int fits = FormatText(buffer, L"%s", text);
        EXPECT_EQ(length <= 259 ? 1 : 0, fits) << length;
        // A result that does not fit is never handed out cut.
        EXPECT_EQ(length <= 259 ? text : std::wstring(), std::wstring(buffer)) << length;
    }
}

TEST(FormatText, CutModeKeepsWhatFits) {
    wchar_t buffer[8];
    const FormatArg arg(L"abcdefghij");
    EXPECT_EQ(0, FormatTextArgs(buffer, 8, L"%s", &arg, 1, true));
    EXPECT_STREQ(L"abcdefg", buffer);
}

TEST(FormatText, RejectsMismatchedOrMissingArguments) {
    wchar_t buffer[kPathChars];
    EXPECT_EQ(0, FormatText(buffer, L"%d", L"text"));
    EXPECT_STREQ(L"", buffer);
    EXPECT_EQ(0, FormatText(buffer, L"%s %s", L"one"));
    EXPECT_EQ(0, FormatText(buffer, L"%x", 1));
    EXPECT_EQ(0, FormatText(buffer, L"trailing %"));
}

TEST(Conversions, RoundTripThroughTheAnsiCodePage) {
    // The tests run with code page 936, the product's target.
    ASSERT_EQ(936u, GetACP());
    const std::string utf8 = "\xE5\xBC\x80\xE5\xA7\x8B\xE8\x8F\x9C\xE5\x8D\x95 Varnu";  // 开始菜单
    const std::string ansi = Utf8ToAnsi(utf8);
    EXPECT_EQ(std::string("\xBF\xAA\xCA\xBC\xB2\xCB\xB5\xA5 Varnu"), ansi);
    EXPECT_EQ(utf8, AnsiToUtf8(ansi));
    EXPECT_EQ(L"\x5f00\x59cb\x83dc\x5355 Varnu", AnsiToWide(ansi));
    EXPECT_EQ("", Utf8ToAnsi(""));
    EXPECT_EQ("", AnsiToUtf8(""));
}

TEST(Conversions, FixedAnsiBufferRefusesWhatDoesNotFit) {
    char buffer[6];
    EXPECT_EQ(1, WideToAnsiFixed(L"ab\x4e2d", buffer));  // 2 + 2 bytes + terminator
    EXPECT_STREQ("ab\xD6\xD0", buffer);
    EXPECT_EQ(0, WideToAnsiFixed(L"abcd\x4e2d", buffer));  // needs 7
    EXPECT_STREQ("", buffer);
}
