// The uninstaller's command line.
#include "app/uninst/input_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace {

// Checks the command-line lookups and the folder check as text functions, with no file or process
// involved. Tables of cases drive all tests but the last, and a failure names its row. Where a
// lookup fills an output, the output starts as "unchanged", so a miss must both return false and
// leave it alone. Many rows put a switch where it must not count: in the program's path, inside
// quotes or after the folder argument.
TEST(HasSwitch, FindsTheSwitchAsAWholeArgumentBeforeTheFolder) {
    struct Case {
        const wchar_t* line;
        bool silent;
    } cases[] = {
        {L"uninst.exe /S", true},
        {L"\"C:\\Program Files\\Varnu\\uninst.exe\" /S", true},
        {L"uninst.exe -x /S", true},
        {L"\"C:\\a /S\\uninst.exe\"", false},  // inside the program name
        {L"uninst.exe", false},
        {L"uninst.exe /s", false},
        {L"uninst.exe /Silent", false},
        {L"uninst.exe \"/S \"", false},
        {L"", false},
        {L"uninst.exe /S _?=C:\\Varnu", true},
        {L"uninst.exe _?=C:\\My /S Folder", false},  // part of the folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line);
        EXPECT_EQ(HasSwitch(c.line, L"/S"), c.silent);
    }
    // The installer's mark of a removal that is part of an update.
    EXPECT_TRUE(HasSwitch(L"uninst.exe /S -update _?=C:\\Varnu", L"-update"));
    // Everything after "_?=" belongs to the folder, here "C:\Varnu -update", so the switch does
    // not count there.
    EXPECT_FALSE(HasSwitch(L"uninst.exe /S _?=C:\\Varnu -update", L"-update"));
    EXPECT_FALSE(HasSwitch(L"uninst.exe /S -updates _?=C:\\Varnu", L"-update"));
}

// The rows without a log include the ways a value can be lacking: nothing after -log, or "/S" or
// an empty argument in its place. In the last row SwitchPart cuts the line before -log, so only
// "/S" is left to look through.
TEST(FindLogSwitch, TakesTheArgumentAfterLog) {
    struct Case {
        const wchar_t* line;
        const wchar_t* log;  // null: none
    } cases[] = {
        {L"uninst.exe /S -log \"C:\\My Logs\\uninstall.log\"", L"C:\\My Logs\\uninstall.log"},
        {L"uninst.exe -log C:\\u.log /S", L"C:\\u.log"},
        {L"\"C:\\-log\\uninst.exe\" /S", nullptr},  // inside the program name
        {L"uninst.exe /S -log", nullptr},
        {L"uninst.exe -log /S", nullptr},
        {L"uninst.exe -log \"\" /S", nullptr},
        {L"uninst.exe -LOG C:\\u.log", nullptr},
        {L"", nullptr},
        {L"uninst.exe -log C:\\u.log /S _?=C:\\Varnu", L"C:\\u.log"},
        {L"uninst.exe /S _?=C:\\a -log b", nullptr},  // part of the folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line);
        std::wstring path = L"unchanged";
        EXPECT_EQ(FindLogSwitch(c.line, &path), c.log != nullptr);
        EXPECT_EQ(path, c.log != nullptr ? c.log : L"unchanged");
    }
}

// The folder is the rest of the line after "_?=", spaces and all, as NSIS uninstallers
// take it; a "_?=" inside the program name or inside quotes is none.
TEST(FindInstallDirSwitch, TakesTheRestOfTheLine) {
    struct Case {
        const wchar_t* line;
        const wchar_t* dir;  // null: none
    } cases[] = {
        {L"\"C:\\ProgramData\\Varnu\\S-1-5-21-1\\uninst.exe\" _?=C:\\Users\\a\\AppData\\Roaming\\Varnu",
         L"C:\\Users\\a\\AppData\\Roaming\\Varnu"},
        {L"uninst.exe /S _?=C:\\My Apps\\Varnu", L"C:\\My Apps\\Varnu"},
        {L"uninst.exe /S _?=C:\\Varnu\\  ", L"C:\\Varnu"},
        {L"uninst.exe _?=C:\\", L"C:\\"},
        {L"uninst.exe _?=\\\\server\\share\\Varnu", L"\\\\server\\share\\Varnu"},
        {L"uninst.exe _?=", L""},
        {L"\"C:\\a _?=b\\uninst.exe\" /S", nullptr},
        {L"C:\\a_?=b\\uninst.exe /S", nullptr},
        {L"uninst.exe \"x _?=C:\\b\"", nullptr},
        {L"uninst.exe x_?=C:\\b", nullptr},
        {L"uninst.exe /S", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line);
        std::wstring dir = L"unchanged";
        EXPECT_EQ(FindInstallDirSwitch(c.line, &dir), c.dir != nullptr);
        EXPECT_EQ(dir, c.dir != nullptr ? c.dir : L"unchanged");
    }
}

TEST(IsUsableInstallDir, AcceptsOnlyWholePathsOfPlainParts) {
    // The refused share rows fail at different steps: "\\server\share" has no separator after the
    // share, "\\server\\Varnu" has an empty share name, and "\\?\C:\Varnu" has a server name
    // starting with "?".
    struct Case {
        const wchar_t* dir;
        bool usable;
    } cases[] = {
        {L"C:\\Users\\a\\AppData\\Roaming\\Varnu", true},
        {L"d:\\瓦努 Varnu", true},
        {L"C:\\", true},
        {L"\\\\server\\share\\Varnu", true},
        {L"", false},
        {L"Varnu", false},
        {L"\\Varnu", false},
        {L"C:Varnu", false},
        {L"C:\\Varnu\\..\\Windows", false},
        {L"C:\\.\\Varnu", false},
        {L"C:\\Varnu\\\\Skin", false},
        {L"C:\\Var*", false},
        {L"C:\\a\"b", false},
        {L"C:\\a\\b:stream", false},
        {L"\\\\?\\C:\\Varnu", false},
        {L"\\\\.\\pipe\\x", false},
        {L"\\\\server\\share", false},
        {L"\\\\server\\\\Varnu", false},
        {L"C:/Varnu", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsUsableInstallDir(c.dir), c.usable) << WideToUtf8(c.dir);
    // Both sides of the limit: "C:\" is 3 characters, so 242 more make 245, the longest accepted,
    // and 243 make 246.
    EXPECT_TRUE(IsUsableInstallDir(L"C:\\" + std::wstring(242, L'v')));
    EXPECT_FALSE(IsUsableInstallDir(L"C:\\" + std::wstring(243, L'v')));
}

TEST(ArgumentsAfterProgram, DropsTheProgramNameOnly) {
    // Both blanks after the closing quote go, while the quotes round the log path stay, so the
    // text can follow another program name.
    EXPECT_EQ(ArgumentsAfterProgram(L"\"C:\\My Apps\\uninst.exe\"  /S -log \"C:\\a b.log\""), L"/S -log \"C:\\a b.log\"");
    EXPECT_EQ(ArgumentsAfterProgram(L"C:\\Varnu\\uninst.exe /S"), L"/S");
    EXPECT_EQ(ArgumentsAfterProgram(L"uninst.exe"), L"");
    EXPECT_EQ(ArgumentsAfterProgram(L"\"C:\\uninst.exe\""), L"");
}

}  // namespace
