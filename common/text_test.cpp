/*
 * Exercises the checked formatter and the code-page conversions mostly at their edges: results one
 * character too long, directives without a matching argument, ill-formed UTF-8 and characters the
 * ANSI page lacks. The formatter tests look at the return value and at the buffer, since a refused
 * result must also leave nothing usable behind. Expected ANSI bytes are those of code page 936, so
 * on a system with another ANSI page the conversion tests fail by design. Non-ASCII text is
 * spelled in escapes, which keeps the expectations independent of how the source is saved.
 */
#include "common/text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

TEST(FormatText, FillsDirectivesInOrder) {
    wchar_t buffer[kPathChars];
    // "%%" uses up no argument, so 42 and -7 go to the two "%d".
    EXPECT_EQ(1, FormatText(buffer, L"%s\\%s %d%% %d", L"C:\\a", L"b.txt", 42, -7));
    EXPECT_STREQ(L"C:\\a\\b.txt 42% -7", buffer);
    // The smallest int, whose magnitude does not fit an int; it checks that the sign is split off
    // in a wider type.
    EXPECT_EQ(1, FormatText(buffer, L"%d", static_cast<int>(0x80000000)));
    EXPECT_STREQ(L"-2147483648", buffer);
}

TEST(FormatText, FitsAtTheBoundaryAndFailsPastIt) {
    wchar_t buffer[kPathChars];
    // The buffer holds 260 characters with the terminator, so 259 is the last length that fits and
    // 260 the first that does not.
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
    // Calls the underlying function directly because FormatText always passes false for cut. Seven
    // characters and the terminator fill the buffer, and the result is still 0.
    EXPECT_EQ(0, FormatTextArgs(buffer, 8, L"%s", &arg, 1, true));
    EXPECT_STREQ(L"abcdefg", buffer);
}

TEST(FormatText, RejectsMismatchedOrMissingArguments) {
    wchar_t buffer[kPathChars];
    EXPECT_EQ(0, FormatText(buffer, L"%d", L"text"));
    EXPECT_STREQ(L"", buffer);
    // "one " is already in the buffer when the second "%s" finds no argument. The spare element
    // FormatText adds to its list is outside the count it passes, so it is not taken for one.
    EXPECT_EQ(0, FormatText(buffer, L"%s %s", L"one"));
    // The argument is a number, but only "%s", "%d" and "%%" are known, so "%x" is refused.
    EXPECT_EQ(0, FormatText(buffer, L"%x", 1));
    EXPECT_EQ(0, FormatText(buffer, L"trailing %"));
}

TEST(Conversions, RoundTripThroughTheAnsiCodePage) {
    // The tests run with code page 936, the product's target.
    ASSERT_EQ(936u, GetACP());
    // Four characters of three bytes each here and of two bytes each in the ANSI form below, so a
    // conversion that merely copied bytes would not pass.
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
    // The buffer still holds the previous result, so the empty string expected next shows that a
    // refusal clears it.
    EXPECT_EQ(0, WideToAnsiFixed(L"abcd\x4e2d", buffer));  // needs 7
    EXPECT_STREQ("", buffer);
}

TEST(Conversions, Utf8ValidityDecidesBetweenUtf8AndAnsi) {
    ASSERT_EQ(936u, GetACP());
    const struct {
        std::string bytes;
        bool valid;
        std::wstring wide;  // what Utf8OrAnsiToWide makes of them
    } cases[] = {
        {"", true, L""},
        {"lib\\a.dll", true, L"lib\\a.dll"},
        {"\xE8\xAE\xBE\xE7\xBD\xAE.ini", true, L"\x8bbe\x7f6e.ini"},              // 设置 in UTF-8
        {"\xC9\xE8\xD6\xC3.ini", false, L"\x8bbe\x7f6e.ini"},                      // 设置 in GBK
        {"\xED\x95\x9C.txt", true, L"\xD55C.txt"},                                 // Hangul
        {"\xF0\x9F\x98\x80", true, L"\xD83D\xDE00"},                               // an emoji
        {"\xC0\xAF", false, L""},                                                  // overlong "/"
        {"\xE0\x80\xAF", false, L""},                                              // overlong "/"
        {"\xED\xA0\x80", false, L""},                                              // a surrogate
        {"\xF4\x90\x80\x80", false, L""},                                          // above U+10FFFF
        {"\xE4\xB8", false, L""},                                                  // cut short
        {"\x80", false, L""},                                                      // lone continuation
        {"\xFF", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(c.valid, IsValidUtf8(c.bytes.data(), c.bytes.size()));
        // An empty wide text marks rows where only the validity is checked. Ill-formed bytes would
        // be read through the ANSI page, and what that makes of them is not tested here.
        if (!c.wide.empty()) {
            // The UTF-8 and GBK spellings of the same name must arrive at the same wide text, one
            // through each branch.
            EXPECT_EQ(c.wide, Utf8OrAnsiToWide(c.bytes));
        }
    }
}

TEST(Conversions, ExactAnsiFormOnlyWhenTheCodePageHoldsEveryCharacter) {
    ASSERT_EQ(936u, GetACP());
    const struct {
        std::wstring text;
        bool exact;
    } cases[] = {
        {L"", true},          {L"Software\\Varnu", true}, {L"\x8bbe\x7f6e", true},
        {L"\x30ab\x30ca", true},  // katakana are in code page 936
        {L"\xD55C\xAE00", false}, {L"a\xD83D\xDE00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text));
        // A marker that shows whether the output was written: a refusal must leave it alone, while
        // the empty text, which counts as exact, must replace it with an empty string.
        std::string ansi = "unchanged";
        EXPECT_EQ(c.exact ? 1 : 0, WideToAnsiExact(c.text, &ansi));
        EXPECT_EQ(c.exact ? WideToAnsi(c.text) : std::string("unchanged"), ansi);
    }
}
