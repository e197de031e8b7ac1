// An installer whose manifest names file items, run over an installation folder that
// already holds the user's own files and a destination that is in use.
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

TEST(FileItems, StageByTheirCoverRuleAndTheTreeFillsTheRest) {
    RemoveSystemIntegration();
    Scenario scenario(L"e2e-file-items");
    const std::wstring dir = scenario.InstallDir();
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(dir + L"\\CustomRule.txt", "user rules"));  // cover FALSE: kept
    ASSERT_TRUE(WriteFileBytes(dir + L"\\defaults.dat", "user defaults"));  // cover TRUE: replaced
    // cover TRUE over a program that is running: moved aside, the new file copied; the
    // old one stays in the set-aside folder for the next run, never scheduled for the
    // restart.
    ASSERT_TRUE(CopyFileTo(TestHelper(L"idle.exe"), dir + L"\\helper.exe"));
    HelperProcess running;
    ASSERT_TRUE(running.Start(dir + L"\\helper.exe", L"", L"varnu-e2e-file-items"));

    const InstallerRun run = scenario.Run(ProgramFromEnvironment(L"VARNU_SETUP_FILE_ITEMS"));
    running.Stop();
    ASSERT_TRUE(run.started);
    // Nothing waits for the restart.
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(NothingPendingBelow({scenario.Root(), SpecialFolder(CSIDL_PROFILE)}));

    EXPECT_EQ("user rules", ReadFileBytes(dir + L"\\CustomRule.txt"));
    EXPECT_EQ("shipped defaults", ReadFileBytes(dir + L"\\defaults.dat"));
    EXPECT_EQ("new helper", ReadFileBytes(dir + L"\\helper.exe"));
    EXPECT_FALSE(FileExists(dir + L"\\helper.exe.old"));
    EXPECT_EQ("<menu />\r\n", ReadFileBytes(dir + L"\\Skin\\menu.xml"));
    // Manifest sources are placed only at their destinations; the manifest itself, empty
    // folders and the unpackable ".cfg" folder are not installed.
    for (const wchar_t* absent : {L"\\rules", L"\\data", L"\\bin", L"\\Install.xml", L"\\Empty", L"\\.cfg"}) {
        EXPECT_FALSE(FileExists(dir + absent)) << WideToUtf8(absent);
    }

    std::vector<std::wstring> recorded = RecordedFiles(ReadFileBytes(dir + L"\\uninstall.xml"));
    ASSERT_GE(recorded.size(), 2u);
    // First the replaced manifest items, full paths in manifest order; then the tree,
    // relative, in listing order (which the file system decides).
    EXPECT_EQ(dir + L"\\defaults.dat", recorded[0]);
    EXPECT_EQ(dir + L"\\helper.exe", recorded[1]);
    std::vector<std::wstring> tree(recorded.begin() + 2, recorded.end());
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ((std::vector<std::wstring>{L".cfg", L"Skin\\menu.xml", L"Varnu.exe", L"files.crc", L"uninst.exe"}), tree);
    RemoveSystemIntegration();
}
