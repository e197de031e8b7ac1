#include "installer/install_dir.h"

#include <gtest/gtest.h>

TEST(CheckInstallDir, AcceptsAbsoluteFoldersBelowARootAndRefusesTheRest) {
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
        {L"C:\\windows\\temp\\Varnu", L"C:\\windows\\temp\\Varnu"},  // only the folder itself is protected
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
        {L"\\\\server\\share", nullptr},                         // share root
        {L"\\\\server\\share\\", nullptr},
        {L"\\\\server", nullptr},
        {L"\\\\\\share\\Varnu", nullptr},
        {L"\\\\?\\C:\\Varnu", nullptr},
        {L"C:\\Windows", nullptr},                               // protected folders
        {L"c:\\program files\\", nullptr},
        {L"C:\\Program Files (x86)", nullptr},
        {L"C:\\Varnu\\\\", nullptr},                             // empty segment
        {L"C:\\a\\\\b", nullptr},
        {L"C:\\a\\.\\b", nullptr},
        {L"C:\\a\\..\\Windows", nullptr},
        {L"C:\\Varnu. ", nullptr},                               // trailing dot or blank
        {L"C:\\Varnu.", nullptr},
        {L"C:\\Varnu \\x", nullptr},
        {L"C:\\Var:nu", nullptr},                                // forbidden characters
        {L"C:\\Var*nu", nullptr},
        {L"C:\\Var\"nu", nullptr},
        {L"C:\\a/b", nullptr},
        {L"C:\\a\tb", nullptr},
        {L"\"C:\\Varnu", nullptr},
    };
    for (const Case& c : cases) {
        std::wstring usable = L"unchanged";
        const int accepted = CheckInstallDir(c.dir, &usable);
        EXPECT_EQ(c.usable != nullptr ? 1 : 0, accepted) << c.dir;
        EXPECT_EQ(c.usable != nullptr ? std::wstring(c.usable) : L"unchanged", usable) << c.dir;
    }
}
