/*
 * Checks which archive item names are accepted and which path each one gets below a target folder.
 * Names and expectations come from two sources: tables written into the tests, and a text file
 * shared with the packer's test, which ReadNameTable parses into NameCase records with Unescape
 * decoding the names. The path tests that start from raw names follow the reader's order,
 * SanitizeItemName in place first and BuildTargetPath on its result, because the outcome depends
 * on both steps.
 */
#include "target_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/archive/archive_reader.h"
#include "tests/support/test_support.h"

namespace {

// 11 characters long; the lengths in PathsOfFullLengthOnly are worked out from that, so a change
// here changes them too.
const wchar_t kTarget[] = L"C:\\temp\\bin";

// One line of the table of tree names that the packer's test runs too.
struct NameCase {
    std::string packer;  // "ok" or the rule the packer refuses the name by
    // Whether BuildTargetPath is to give a path. It may be true for a name the packer refuses; the
    // reverse, accepted but not placed, fails the table test.
    bool placed;
    // Already unescaped, and without the "varnu/" that the test puts before it.
    std::wstring name;
};

// The table's escapes: "\\", "\xHH", and "\{N}" (the character before, N times in all).
std::wstring Unescape(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'\\' || i + 1 == text.size()) {
            // A backslash that ends the text stands for itself.
            out += text[i];
        } else if (text[i + 1] == L'\\') {
            out += L'\\';
            ++i;
        } else if (text[i + 1] == L'x') {
            out += static_cast<wchar_t>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            // Three here and one from the loop step over the four characters of "\xHH".
            i += 3;
        } else if (text[i + 1] == L'{' && !out.empty()) {
            const size_t end = text.find(L'}', i);
            // For "a\{3}" i is 1 and end is 4, so one character, "3", is read. The "a" is already
            // in out and counts as the first, so two more are added.
            const int count = std::stoi(text.substr(i + 2, end - i - 2));
            // A character outside the BMP is two units: repeat the whole pair.
            const size_t unit = out.size() >= 2 && IS_LOW_SURROGATE(out.back()) ? 2 : 1;
            const std::wstring one = out.substr(out.size() - unit);
            for (int n = 1; n < count; ++n) out += one;
            i = end;
        } else {
            // An escape not known here keeps its backslash; the next round copies the character
            // after it.
            out += text[i];
        }
    }
    return out;
}

// Reads the file that VARNU_NAME_TABLE names: its unpack folder and its cases.
bool ReadNameTable(std::wstring* folder, std::vector<NameCase>* cases) {
    char unixPath[1024] = {};
    GetEnvironmentVariableA("VARNU_NAME_TABLE", unixPath, sizeof(unixPath));
    const std::string bytes = ReadFileBytes(UnixToWindowsPath(unixPath));
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        // Goes before the test for empty lines, so that a blank line ending in CRLF is skipped
        // too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 7, "folder ") == 0) {
            *folder = Utf8ToWide(line.substr(7));
            continue;
        }
        const size_t first = line.find(' ');
        // Only the first two blanks divide the line, so a name may hold blanks itself: "ok placed
        // a b.txt" splits at 2 and 9 and leaves "a b.txt".
        const size_t second = line.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos) return false;
        cases->push_back({line.substr(0, first), line.substr(first + 1, second - first - 1) == "placed",
                          Unescape(Utf8ToWide(line.substr(second + 1)))});
    }
    // A table without cases would let the test's loop pass with nothing checked, so it counts as a
    // failure.
    return !folder->empty() && !cases->empty();
}

TEST(IsSafeItemName, AcceptsPlainRelativeNamesOnly) {
    // Near misses stand beside the refused names: "com10" has five characters before its extension
    // and passes, "LPT9.log" has four and is a device. "varnu/" may end in a separator, but in
    // "a//" the empty part is not the last one.
    const struct {
        const wchar_t* name;
        int safe;
    } cases[] = {
        {L"varnu/Install.xml", 1},
        {L"varnu/", 1},
        {L"varnu\\Skin\\a.png", 1},
        {L"a.b.c", 1},
        {L"...a", 1},
        {L"a...", 1},
        {L"nul_file.txt", 1},
        {L"console.txt", 1},
        {L"com10", 1},
        {L"lpt", 1},
        {L"\x4E2D\x6587.txt", 1},
        {L"", 0},
        {L"/", 0},
        {L"/a", 0},
        {L"a//b", 0},
        {L"a//", 0},
        {L"..", 0},
        {L".", 0},
        {L"...", 0},
        {L"a/..", 0},
        {L"varnu/..", 0},
        {L"a/./b", 0},
        {L"....//x", 0},
        {L"a/. ./b", 0},
        {L"a/ /b", 0},
        {L"a/b:stream", 0},
        {L"C:x", 0},
        {L"?\\C:\\x", 0},
        {L"nul", 0},
        {L"NUL.txt", 0},
        {L"sub/con.txt", 0},
        {L"Aux /x", 0},
        {L"com1", 0},
        {L"LPT9.log", 0},
        {L"prn", 0},
        {L"conin$", 0},
        {L"CONOUT$.x", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.safe, IsSafeItemName(c.name)) << "name: " << std::wstring(c.name).c_str();
    }
}

// Item names as an archive may carry them, sanitised as the reader does, then placed.
TEST(BuildTargetPath, NeverLeavesTheTargetDirectory) {
    // IsSafeItemName refuses a ":" wherever it stands, so "C:/a/b.txt" gets a path only because
    // sanitising took the drive off; in "a/b:stream" the colon remains and the item is skipped.
    const struct {
        const wchar_t* name;
        const wchar_t* expected;  // null: the item is skipped
    } cases[] = {
        {L"varnu/Install.xml", L"C:\\temp\\bin\\varnu\\Install.xml"},
        {L"varnu/", L"C:\\temp\\bin\\varnu\\"},
        {L"varnu/Skin/a.png", L"C:\\temp\\bin\\varnu\\Skin\\a.png"},
        {L"C:/a/b.txt", L"C:\\temp\\bin\\a\\b.txt"},
        {L"/x/y", L"C:\\temp\\bin\\x\\y"},
        {L"x/../../y", L"C:\\temp\\bin\\y"},
        {L"../../evil.txt", L"C:\\temp\\bin\\evil.txt"},
        {L"..\\..\\evil.txt", L"C:\\temp\\bin\\evil.txt"},
        {L"a/../../b", L"C:\\temp\\bin\\b"},
        {L"a\\..\\../b/..\\c.txt", L"C:\\temp\\bin\\c.txt"},
        {L"\\\\server\\share\\x", L"C:\\temp\\bin\\server\\share\\x"},
        {L"D:\\Windows\\evil.dll", L"C:\\temp\\bin\\Windows\\evil.dll"},
        {L"d:evil.txt", L"C:\\temp\\bin\\evil.txt"},
        {L"\\\\?\\C:\\evil.txt", nullptr},
        {L"\\??\\C:\\evil.txt", nullptr},
        {L"//./C:/evil.txt", nullptr},
        {L"C:", nullptr},
        {L"/", nullptr},
        {L"a/../", nullptr},
        {L"..", nullptr},
        {L"../", nullptr},
        {L"...", nullptr},
        {L"x/..", nullptr},
        {L"varnu/..", nullptr},
        {L"varnu/../", nullptr},
        {L"a/b/..", nullptr},
        {L"....//x", nullptr},
        {L"a//b", nullptr},
        {L"a/b:stream", nullptr},
        {L"a:b/c:d", nullptr},
        {L"nul", nullptr},
        {L"varnu/con.txt", nullptr},
        {L"COM1/x", nullptr},
    };
    for (const auto& c : cases) {
        wchar_t name[kPathChars];
        wcscpy(name, c.name);
        SanitizeItemName(name);
        wchar_t path[kPathChars];
        const int built = BuildTargetPath(kTarget, name, path);
        if (c.expected == nullptr) {
            EXPECT_EQ(0, built) << "name: " << std::wstring(c.name).c_str();
            // A refusal must also clear the path, so that a caller's buffer never keeps an earlier
            // item's target.
            EXPECT_STREQ(L"", path);
            continue;
        }
        EXPECT_EQ(1, built) << "name: " << std::wstring(c.name).c_str();
        EXPECT_STREQ(c.expected, path) << "name: " << std::wstring(c.name).c_str();
    }
}

TEST(BuildTargetPath, PathsOfFullLengthOnly) {
    wchar_t path[kPathChars];
    // kTarget plus "\" is 12 characters: a name of 247 fills 259 characters.
    const std::wstring fits(247, L'a');
    EXPECT_EQ(1, BuildTargetPath(kTarget, fits.c_str(), path));
    EXPECT_EQ(259u, wcslen(path));
    const std::wstring tooLong(248, L'a');
    // The name alone still fits the buffer for the relative part; it is joining it to the folder
    // that fails, at 260 characters. The path is dropped whole, as a shortened one would name a
    // different file.
    EXPECT_EQ(0, BuildTargetPath(kTarget, tooLong.c_str(), path));
    EXPECT_STREQ(L"", path);
}

// Each name as the member "varnu/<name>" goes through the reader's sanitising and gets its
// target path under the table's folder; the names the packer accepts land there unchanged,
// and their stored (UTF-8) form fits the reader's name buffer.
TEST(ItemNameTable, NamesThePackerAcceptsArePlacedUnderTheirOwnName) {
    std::wstring folder;
    std::vector<NameCase> cases;
    ASSERT_TRUE(ReadNameTable(&folder, &cases));
    ASSERT_GT(cases.size(), 40u);
    for (const NameCase& c : cases) {
        const std::wstring member = L"varnu/" + c.name;
        const std::string shown = WideToUtf8(member);
        // Must stop the test rather than just note a failure: the wcscpy below does not check the
        // size of name.
        ASSERT_LT(member.size(), static_cast<size_t>(kPathChars)) << shown;
        wchar_t name[kPathChars];
        wcscpy(name, member.c_str());
        SanitizeItemName(name);
        wchar_t path[kPathChars];
        EXPECT_EQ(c.placed ? 1 : 0, BuildTargetPath(folder.c_str(), name, path)) << shown;
        // For a name the packer refuses only the placing matters; sanitising may have changed it.
        if (c.packer != "ok") continue;
        EXPECT_TRUE(c.placed) << "the packer accepts a name the installer skips: " << shown;
        EXPECT_STREQ(member.c_str(), name) << shown;
        std::wstring expected = folder + L"\\" + member;
        for (wchar_t& ch : expected) {
            if (ch == L'/') ch = L'\\';
        }
        EXPECT_EQ(expected, std::wstring(path)) << shown;
        // Counted in bytes, unlike the check above: 100 Chinese characters after "varnu/" are 106
        // units but 306 bytes, which is too long for the buffer.
        EXPECT_LT(WideToUtf8(member).size(), static_cast<size_t>(kPathChars)) << shown;
    }
}

}  // namespace
