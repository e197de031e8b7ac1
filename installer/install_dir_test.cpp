#include "installer/install_dir.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <map>

#include "common/path_compare.h"
#include "common/text.h"
#include "tests/support/test_support.h"

namespace {

// A system with the usual folders whose resolver knows a few aliases and links.
DirSystem FakeSystem() {
    DirSystem system;
    system.roots.systemFolders = {L"C:\\Windows", L"C:\\Program Files", L"C:\\Program Files (x86)",
                                  L"C:\\ProgramData"};
    system.roots.profiles = L"C:\\Users";
    system.roots.ownProfile = L"C:\\Users\\李雷";
    system.localNames = {L"localhost", L"127.0.0.1", L"DESK-7"};
    system.resolve = [](const std::wstring& path) -> std::wstring {
        static const std::map<std::wstring, std::wstring> aliases = {
            {L"C:\\PROGRA~1\\Varnu", L"C:\\Program Files\\Varnu"},     // 8.3 alias
            {L"C:\\Users\\李雷\\Link\\Varnu", L"C:\\Windows\\Varnu"},  // a junction in the user's folder
            {L"C:\\Users\\李雷\\Other\\Varnu", L"C:\\Users\\韩梅梅\\Varnu"},
            {L"C:\\Users\\李雷\\Net\\Varnu", L"\\\\localhost\\C$\\ProgramData\\Varnu"},
            {L"D:\\Root", L"E:\\"},                                    // a link to a drive root
            {L"C:\\Unreadable\\Varnu", L""},                           // an ancestor that cannot be opened
            {L"D:\\Apps\\Varnu", L"D:\\Apps\\Varnu\\"},
        };
        const auto found = aliases.find(path);
        return found == aliases.end() ? path : found->second;
    };
    return system;
}

TEST(JudgeInstallDir, AcceptsAbsoluteFoldersBelowARootAndRefusesTheRest) {
    struct Case {
        std::wstring dir;
        const wchar_t* usable;  // null: refused
    };
    const std::wstring longest = L"C:\\" + std::wstring(259 - 14 - 3, L'v');
    const Case cases[] = {
        {L"C:\\My Apps\\Varnu", L"C:\\My Apps\\Varnu"},
        {L"D:\\Varnu", L"D:\\Varnu"},                            // directly below a drive root
        {L"d:\\Varnu\\", L"d:\\Varnu"},                          // one trailing backslash dropped
        {L"\\\\server\\share\\Varnu", L"\\\\server\\share\\Varnu"},
        {L"C:\\Users\\李雷\\AppData\\Roaming\\Varnu", L"C:\\Users\\李雷\\AppData\\Roaming\\Varnu"},
        {longest, longest.c_str()},
        {longest + L"v", nullptr},                               // no room for uninstall.xml
        {L"C:\\" + std::wstring(326, L'v'), nullptr},
        {L"", nullptr},
        {L" ", nullptr},
        {L"Varnu", nullptr},                                     // relative
        {L"Apps\\Varnu", nullptr},
        {L"\\Varnu", nullptr},                                   // the current drive's root
        {L"C:Varnu", nullptr},                                   // drive-relative
        {L"C:\\", nullptr},                                      // drive root
        {L"C:", nullptr},
        {L"C:/", nullptr},
        {L"\\\\server\\share", nullptr},                         // share root
        {L"\\\\server\\share\\", nullptr},
        {L"\\\\server", nullptr},
        {L"\\\\\\share\\Varnu", nullptr},
        {L"C:\\a\\.\\b", nullptr},
        {L"C:\\a\\..\\Windows", nullptr},
        {L"C:\\Varnu. ", nullptr},                               // trailing dot once the blank goes
        {L"C:\\Varnu.", nullptr},
        {L"C:\\Varnu \\x", nullptr},                             // a blank inside is a name of its own
        {L"C:\\Var:nu", nullptr},                                // forbidden characters
        {L"C:\\Var*nu", nullptr},
        {L"C:\\Var\"nu", nullptr},
        {L"C:\\a\tb", nullptr},
        {L"\"C:\\Varnu", nullptr},
        // Spellings Windows accepts for the same folder.
        {L"C:/x/Varnu", L"C:\\x\\Varnu"},
        {L"C:\\x\\\\Varnu", L"C:\\x\\Varnu"},
        {L"C:\\x\\Varnu ", L"C:\\x\\Varnu"},
        {L"C:\\x\\Varnu\\ \\", L"C:\\x\\Varnu"},
        {L"C:\\Varnu\\\\", L"C:\\Varnu"},
        {L"C:\\a/b", L"C:\\a\\b"},
        {L"\\\\?\\C:\\Varnu", L"C:\\Varnu"},
        {L"\\\\.\\C:\\Varnu", L"C:\\Varnu"},
        {L"\\\\?\\UNC\\server\\share\\Varnu", L"\\\\server\\share\\Varnu"},
        {L"//server/share/Varnu", L"\\\\server\\share\\Varnu"},
        {L"\\\\?\\C:\\", nullptr},
        // Protected locations, at or below, in any case and spelling.
        {L"C:\\Windows", nullptr},
        {L"c:\\program files\\", nullptr},
        {L"C:\\Program Files (x86)", nullptr},
        {L"C:\\windows\\temp\\Varnu", nullptr},
        {L"C:\\Windows\\System32\\drivers", nullptr},
        {L"C:/Program Files/Varnu", nullptr},
        {L"C:\\ProgramData\\Varnu", nullptr},
        {L"\\\\?\\C:\\Windows\\Varnu", nullptr},
        {L"C:\\WindowsApps\\Varnu", L"C:\\WindowsApps\\Varnu"},  // a name that only begins alike
        {L"C:\\Users\\韩梅梅\\AppData\\Roaming\\Varnu", nullptr},  // another user's profile
        {L"C:\\Users\\Public\\Varnu", nullptr},
        {L"C:\\Users", nullptr},
        {L"C:\\Users\\李雷", L"C:\\Users\\李雷"},
        {L"C:\\Users\\李雷2\\Varnu", nullptr},
        // Administrative shares of this machine are the folders they name.
        {L"\\\\localhost\\C$\\Windows\\Varnu", nullptr},
        {L"\\\\LOCALHOST\\c$\\program files\\Varnu", nullptr},
        {L"\\\\DESK-7\\C$\\ProgramData", nullptr},
        {L"\\\\127.0.0.1\\C$", nullptr},                         // the drive root
        {L"\\\\localhost\\C$\\Users\\韩梅梅\\Varnu", nullptr},
        {L"\\\\localhost\\C$\\x\\Varnu", L"\\\\localhost\\C$\\x\\Varnu"},
        {L"\\\\?\\UNC\\localhost\\C$\\Windows\\Varnu", nullptr},
        {L"\\\\other\\C$\\Windows\\Varnu", L"\\\\other\\C$\\Windows\\Varnu"},  // another machine
        // Judged by what the resolver says the folder is.
        {L"C:\\PROGRA~1\\Varnu", nullptr},
        {L"C:\\Users\\李雷\\Link\\Varnu", nullptr},
        {L"C:\\Users\\李雷\\Other\\Varnu", nullptr},
        {L"C:\\Users\\李雷\\Net\\Varnu", nullptr},
        {L"D:\\Root", nullptr},
        {L"C:\\Unreadable\\Varnu", nullptr},
        {L"D:\\Apps\\Varnu", L"D:\\Apps\\Varnu"},
    };
    const DirSystem system = FakeSystem();
    for (const Case& c : cases) {
        std::wstring usable = L"unchanged";
        const int accepted = JudgeInstallDir(c.dir, system, &usable);
        EXPECT_EQ(c.usable != nullptr ? 1 : 0, accepted) << WideToUtf8(c.dir);
        EXPECT_EQ(c.usable != nullptr ? std::wstring(c.usable) : L"unchanged", usable) << WideToUtf8(c.dir);
    }
}

TEST(JudgeInstallDir, WithoutAKnownProfileNothingBelowTheProfilesFolderIsAccepted) {
    DirSystem system = FakeSystem();
    system.roots.ownProfile.clear();
    EXPECT_EQ(0, JudgeInstallDir(L"C:\\Users\\李雷\\AppData\\Roaming\\Varnu", system, nullptr));
    EXPECT_EQ(1, JudgeInstallDir(L"D:\\Varnu", system, nullptr));
}

std::wstring KnownPath(int csidl) {
    wchar_t path[kPathChars] = {};
    return SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE) ? std::wstring(path) : std::wstring();
}

// This system's folders, as the installer finds them.
TEST(CheckInstallDir, JudgesFoldersByWhatTheyAreOnThisSystem) {
    const std::wstring programFiles = KnownPath(CSIDL_PROGRAM_FILES);
    const std::wstring system = KnownPath(CSIDL_SYSTEM);
    const std::wstring profile = KnownPath(CSIDL_PROFILE);
    ASSERT_FALSE(programFiles.empty());
    ASSERT_FALSE(system.empty());
    ASSERT_FALSE(profile.empty());
    wchar_t shortForm[kPathChars] = {};
    const DWORD shortLength = GetShortPathNameW(programFiles.c_str(), shortForm, kPathChars);
    ASSERT_GT(shortLength, 0u);
    ASSERT_LT(shortLength, static_cast<DWORD>(kPathChars));
    const std::wstring alias = shortForm;
    ASSERT_NE(programFiles, alias) << "the system gives Program Files no 8.3 alias";

    const std::wstring scratch = MakeTestDir(L"install-dir-check");
    ASSERT_EQ(0u, scratch.find(profile)) << "scratch folders lie in the user's profile";
    const std::wstring drive = scratch.substr(0, 1);
    const std::wstring belowScratch = scratch.substr(3) + L"\\x\\Varnu";  // relative to the drive
    const struct {
        std::wstring dir;
        std::wstring usable;  // empty: refused
    } cases[] = {
        {alias + L"\\Varnu", L""},
        {alias, L""},
        {system + L"\\drivers", L""},
        {system + L"\\drivers\\Varnu", L""},
        {L"\\\\localhost\\" + drive + L"$\\" + system.substr(3) + L"\\Varnu", L""},
        {L"\\\\127.0.0.1\\" + drive + L"$", L""},
        {L"\\\\?\\" + programFiles + L"\\Varnu", L""},
        {drive + L":\\", L""},
        {scratch + L"\\x\\Varnu", scratch + L"\\x\\Varnu"},
        {drive + L":/" + belowScratch, drive + L":\\" + belowScratch},
        {scratch + L"\\x\\\\Varnu", scratch + L"\\x\\Varnu"},
        {scratch + L"\\x\\Varnu ", scratch + L"\\x\\Varnu"},
        {L"\\\\localhost\\" + drive + L"$\\" + belowScratch, L"\\\\localhost\\" + drive + L"$\\" + belowScratch},
    };
    for (const auto& c : cases) {
        std::wstring usable = L"unchanged";
        const int accepted = CheckInstallDir(c.dir, nullptr, &usable);
        EXPECT_EQ(c.usable.empty() ? 0 : 1, accepted) << WideToUtf8(c.dir);
        EXPECT_EQ(c.usable.empty() ? L"unchanged" : c.usable, usable) << WideToUtf8(c.dir);
    }

    // The 64-bit Program Files of a 64-bit system, which this 32-bit process is not given
    // as a known folder, by its alias and a folder not made yet.
    wchar_t programFiles64[kPathChars] = {};
    if (GetEnvironmentVariableW(L"ProgramW6432", programFiles64, kPathChars) == 0) return;
    wchar_t alias64[kPathChars] = {};
    ASSERT_GT(GetShortPathNameW(programFiles64, alias64, kPathChars), 0u);
    for (const std::wstring& dir : {std::wstring(alias64) + L"\\Varnu", std::wstring(programFiles64) + L"\\Varnu",
                                    std::wstring(alias64)}) {
        EXPECT_EQ(0, CheckInstallDir(dir, nullptr, nullptr)) << WideToUtf8(dir);
    }
}

// The nearest existing ancestor is taken by its long name; what does not exist yet is
// kept as spelled.
TEST(ResolveFolder, TakesTheLongNameOfTheNearestExistingAncestor) {
    const std::wstring scratch = MakeTestDir(L"install-dir-resolve");
    const std::wstring folder = scratch + L"\\Long Folder Name";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    wchar_t shortForm[kPathChars] = {};
    const DWORD length = GetShortPathNameW(folder.c_str(), shortForm, kPathChars);
    ASSERT_GT(length, 0u);
    const std::wstring expected = ResolveFolder(folder);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(SamePath(expected, ResolveFolder(shortForm)));
    EXPECT_TRUE(SamePath(expected + L"\\Not\\There", ResolveFolder(std::wstring(shortForm) + L"\\Not\\There")));
    EXPECT_EQ(L"Q:\\Nowhere\\Varnu", ResolveFolder(L"Q:\\Nowhere\\Varnu"));  // not even the root
}

}  // namespace
