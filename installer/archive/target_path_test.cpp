#include "target_path.h"

#include <gtest/gtest.h>

#include <string>

#include "installer/archive/archive_reader.h"

namespace {

const wchar_t kTarget[] = L"C:\\temp\\bin";

TEST(IsSafeItemName, AcceptsPlainRelativeNamesOnly) {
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
    EXPECT_EQ(0, BuildTargetPath(kTarget, tooLong.c_str(), path));
    EXPECT_STREQ(L"", path);
}

}  // namespace
