// Which record names are accepted, and where they lead.
#include "common/recorded_files.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

// Base folder of 22 characters, counted without a trailing separator; the user-data folder below
// has 24. The two lengths differ, so the expected base length also shows which folder a full name
// was matched against.
const wchar_t kInstall[] = L"C:\\users\\u\\Local\\Varnu";
const wchar_t kUserData[] = L"C:\\users\\u\\Roaming\\Varnu";

// One call of ResolveRecordedFile and its outcome. The expected path doubles as the verdict: null
// stands for a refusal, and the loop then ignores baseLength, so refused rows carry 0.
struct ResolveCase {
    const wchar_t* name;
    const wchar_t* installDir;
    const wchar_t* userDataDir;
    const wchar_t* expected;  // null: refused
    // Characters of the base folder at the start of the expected path, without the separator after
    // it. A base given with a trailing separator still counts 22, and the share folder
    // `\\srv\share\Varnu` counts 17.
    size_t baseLength;
};

// A full name must continue past the base with a separator and a further component.
// `VarnuOld\a.dll` shares all 22 characters of the installation folder and is still refused, so a
// bare prefix match would not do. Letter case is ignored in the match but kept in the result, as
// `c:\USERS` shows.
TEST(ResolveRecordedFile, AcceptsOnlyNamesInsideTheInstallationOrUserData) {
    // At 300 characters the name is longer than a 260-character path buffer. The string must
    // outlive the table, because its row holds only the c_str() pointer.
    const std::wstring longName(300, L'a');
    // A doubled separator collapses to one, but dot components are refused and not resolved, even
    // where the result would stay inside. Names ending in a dot or space go too, since Windows
    // drops those characters and would open another name. A colon past the drive would reach a
    // named stream, and `C:x.txt` depends on the drive's current folder.
    const ResolveCase cases[] = {
        // Relative names lie under the installation directory.
        {L"Varnu.exe", kInstall, kUserData, L"C:\\users\\u\\Local\\Varnu\\Varnu.exe", 22},
        {L"Skin\\DlgMain.xml", kInstall, kUserData, L"C:\\users\\u\\Local\\Varnu\\Skin\\DlgMain.xml", 22},
        {L"Skin\\\\x.xml", kInstall, kUserData, L"C:\\users\\u\\Local\\Varnu\\Skin\\x.xml", 22},
        {L"皮肤\\菜单.xml", kInstall, kUserData, L"C:\\users\\u\\Local\\Varnu\\皮肤\\菜单.xml", 22},
        {L".config\\a", kInstall, kUserData, L"C:\\users\\u\\Local\\Varnu\\.config\\a", 22},
        // Full names only strictly inside one of the two folders, in any letter case.
        {L"C:\\users\\u\\Local\\Varnu\\lib\\a.dll", kInstall, kUserData, L"C:\\users\\u\\Local\\Varnu\\lib\\a.dll", 22},
        {L"c:\\USERS\\u\\local\\varnu\\a.dll", kInstall, kUserData, L"c:\\USERS\\u\\local\\varnu\\a.dll", 22},
        {L"C:\\users\\u\\Roaming\\Varnu\\rules.dat", kInstall, kUserData, L"C:\\users\\u\\Roaming\\Varnu\\rules.dat", 24},
        {L"C:\\users\\u\\Local\\Varnu\\\\x.dll", L"C:\\users\\u\\Local\\Varnu\\", kUserData, L"C:\\users\\u\\Local\\Varnu\\x.dll", 22},
        {L"C:\\users\\u\\Local\\Varnu", kInstall, kUserData, nullptr, 0},
        {L"C:\\users\\u\\Local\\Varnu\\", kInstall, kUserData, nullptr, 0},
        {L"C:\\users\\u\\Local\\VarnuOld\\a.dll", kInstall, kUserData, nullptr, 0},
        {L"C:\\Windows\\win.ini", kInstall, kUserData, nullptr, 0},
        {L"D:\\users\\u\\Local\\Varnu\\a.dll", kInstall, kUserData, nullptr, 0},
        // Ways out of the folder, or to something that is not a plain file.
        {L"..\\..\\x", kInstall, kUserData, nullptr, 0},
        {L"Skin\\..\\..\\x", kInstall, kUserData, nullptr, 0},
        {L"C:\\users\\u\\Local\\Varnu\\..\\..\\x", kInstall, kUserData, nullptr, 0},
        {L".", kInstall, kUserData, nullptr, 0},
        {L"a\\.\\b", kInstall, kUserData, nullptr, 0},
        {L"a\\...\\b", kInstall, kUserData, nullptr, 0},
        {L"a\\. .\\b", kInstall, kUserData, nullptr, 0},
        {L"x.", kInstall, kUserData, nullptr, 0},
        {L"x ", kInstall, kUserData, nullptr, 0},
        {L"\\Windows\\win.ini", kInstall, kUserData, nullptr, 0},
        {L"\\\\server\\share\\a.dll", kInstall, kUserData, nullptr, 0},
        {L"\\\\?\\C:\\users\\u\\Local\\Varnu\\a.dll", kInstall, kUserData, nullptr, 0},
        {L"\\\\.\\C:\\users\\u\\Local\\Varnu\\a.dll", kInstall, kUserData, nullptr, 0},
        {L"Varnu.exe:hidden", kInstall, kUserData, nullptr, 0},
        {L"C:\\users\\u\\Local\\Varnu\\a.txt::$DATA", kInstall, kUserData, nullptr, 0},
        {L"C:x.txt", kInstall, kUserData, nullptr, 0},
        {L"Skin/x.xml", kInstall, kUserData, nullptr, 0},
        {L"*.dll", kInstall, kUserData, nullptr, 0},
        {L"a?.dll", kInstall, kUserData, nullptr, 0},
        {L"a\tb", kInstall, kUserData, nullptr, 0},
        {L"Skin\\", kInstall, kUserData, nullptr, 0},
        {L"", kInstall, kUserData, nullptr, 0},
        {longName.c_str(), kInstall, kUserData, nullptr, 0},
        // Base folders: never a drive or share root; a share folder takes relative names.
        {L"Windows\\win.ini", L"C:\\", kUserData, nullptr, 0},
        {L"Windows\\win.ini", L"C:", kUserData, nullptr, 0},
        {L"a.dll", L"\\\\srv\\share", kUserData, nullptr, 0},
        {L"a.dll", L"\\\\srv\\share\\Varnu", kUserData, L"\\\\srv\\share\\Varnu\\a.dll", 17},
        {L"\\\\srv\\share\\Varnu\\a.dll", L"\\\\srv\\share\\Varnu", kUserData, nullptr, 0},
        {L"a.dll", L"Varnu", kUserData, nullptr, 0},
        {L"a.dll", L"C:\\a\\..\\Windows", kUserData, nullptr, 0},
        // Without APPDATA the user-data folder is "\Varnu": no full name lies there.
        {L"C:\\Varnu\\a.dll", kInstall, L"\\Varnu", nullptr, 0},
        {L"a.dll", kInstall, L"\\Varnu", L"C:\\users\\u\\Local\\Varnu\\a.dll", 22},
    };
    for (const ResolveCase& c : cases) {
        // Names the row in a failure message; the cut to 60 characters keeps the 300-letter name
        // readable.
        SCOPED_TRACE(testing::Message() << "name \"" << std::wstring(c.name).substr(0, 60) << "\" base \""
                                        << c.installDir << "\"");
        // A new object for each row, so a path accepted earlier cannot satisfy or spoil a later
        // check.
        RecordedFile file;
        const int accepted = ResolveRecordedFile(c.name, c.installDir, c.userDataDir, &file);
        if (c.expected == nullptr) {
            EXPECT_EQ(accepted, 0);
            // A refusal must also leave the path empty, so a caller that overlooks the 0 finds no
            // half-built name.
            EXPECT_STREQ(file.path, L"");
        } else {
            EXPECT_EQ(accepted, 1);
            EXPECT_STREQ(file.path, c.expected);
            EXPECT_EQ(file.baseLength, c.baseLength);
        }
    }
}

// The fake file system: these two folders are links.
bool FakeIsLink(const wchar_t* path) {
    // Whole-string matches only: the folder must be asked for by its exact path, without a
    // trailing separator. `Skin\out\deep` is no link itself, so a path below it crosses one only
    // when `Skin\out` is asked about as well.
    return wcscmp(path, L"C:\\inst\\Varnu\\Skin\\out") == 0 || wcscmp(path, L"C:\\data\\Varnu") == 0;
}

// The link test is passed in as a function, so no real junction is needed. For
// `C:\inst\Varnu\Skin\out\a.xml` with base length 13, the base is `C:\inst\Varnu`, and the folders
// below it are `Skin` and then `Skin\out`, which is the link.
TEST(CrossesLink, ChecksTheBaseAndEveryFolderBelowIt) {
    struct Case {
        const wchar_t* path;
        size_t baseLength;
        bool crosses;
    } cases[] = {
        {L"C:\\inst\\Varnu\\Skin\\a.xml", 13, false},
        {L"C:\\inst\\Varnu\\Skin\\out\\a.xml", 13, true},
        {L"C:\\inst\\Varnu\\Skin\\out\\deep\\a.xml", 13, true},
        {L"C:\\inst\\Varnu\\Skin\\out", 13, false},  // the last component is the caller's
        {L"C:\\data\\Varnu\\a.txt", 13, true},       // the base folder itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path);
        RecordedFile file;
        // Fills the two fields by hand in place of ResolveRecordedFile, so a failure here points
        // at CrossesLink alone.
        CopyText(file.path, c.path);
        file.baseLength = c.baseLength;
        EXPECT_EQ(CrossesLink(file, FakeIsLink), c.crosses);
    }
}

}  // namespace
