// A packager's tree whose names are Chinese, Japanese kana and outside code page 936,
// with a nested program group and a file item that names its member in other case and
// with other separators: installed under its own names, recorded in UTF-8, installed
// again over the user's edited file, and removed by its own uninst.exe.
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

// The names of tests/e2e/fixtures/names/Install.xml; the group's trailing dots go.
const wchar_t kGroupTop[] = L"VarnuNames Co. Ltd";
const wchar_t kGroup[] = L"VarnuNames Co. Ltd\\名字 한글";
const wchar_t kAppLink[] = L"运行VarnuNames.lnk";
const wchar_t kUninstallLink[] = L"卸载VarnuNames.lnk";

std::wstring Programs() { return SpecialFolder(CSIDL_PROGRAMS); }
std::wstring NamesDesktopLink() { return SpecialFolder(CSIDL_DESKTOP) + L"\\VarnuNames 한글.lnk"; }
std::wstring NamesQuickLaunchLink() {
    return SpecialFolder(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch\\" + kAppLink;
}

void RemoveNamesIntegration() {
    DeleteFileW(NamesDesktopLink().c_str());
    DeleteFileW(NamesQuickLaunchLink().c_str());
    RemoveTestTree(Programs() + L"\\" + kGroupTop);
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, kUninstallKey);
}

// A line as the debug-output channel carries it: in the ANSI code page, so characters
// outside it arrive as "?".
std::wstring AsLogged(const std::wstring& line) { return AnsiToWide(WideToAnsi(line)); }

std::vector<std::wstring> Sorted(std::vector<std::wstring> files) {
    std::sort(files.begin(), files.end());
    return files;
}

std::string ErrorLines(const std::vector<std::wstring>& lines) {
    std::string errors;
    for (const auto& line : lines) {
        if (line.compare(0, 4, L"[err") == 0) errors += WideToUtf8(line) + "\n";
    }
    return errors;
}

// The tree's own files, relative to the installation folder, with their contents.
const struct {
    const wchar_t* path;
    const char* content;
} kTreeFiles[] = {
    {L"资料\\说明.txt", "chinese"},
    {L"かな\\カタカナ.txt", "kana"},
    {L"한글\\😀 안녕.txt", "outside 936"},
};

class Names : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SampleHasUninstaller()) GTEST_SKIP() << "the sample installer carries no uninst.exe";
        RemoveNamesIntegration();
        CreateQuickLaunchFolder();
    }
    void TearDown() override { RemoveNamesIntegration(); }

    // Runs the installer and stops the application it started.
    void Install(Scenario& scenario) {
        const InstallerRun run = scenario.Run(ProgramFromEnvironment(L"VARNU_SETUP_NAMES"));
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(scenario.WaitForSampleStart());
        scenario.StopSampleApps();
        EXPECT_EQ("", ErrorLines(run.lines));
    }

    void ExpectInstalled(const std::wstring& dir) {
        for (const auto& file : kTreeFiles) {
            EXPECT_EQ(file.content, ReadFileBytes(dir + L"\\" + file.path)) << WideToUtf8(file.path);
        }
        EXPECT_EQ("shipped settings", ReadFileBytes(dir + L"\\配置 한글.ini"));
        // The file items' sources are placed only at their destinations.
        EXPECT_FALSE(FileExists(dir + L"\\设置"));
        const std::wstring group = Programs() + L"\\" + kGroup;
        EXPECT_EQ(Sorted({kAppLink, kUninstallLink}), ListFiles(group));
        ShellLinkInfo link;
        ASSERT_TRUE(ReadShellLink(group + L"\\" + kAppLink, link));
        EXPECT_EQ(dir + L"\\Varnu.exe", link.target);
        EXPECT_TRUE(ReadShellLink(NamesDesktopLink(), link));
    }
};

}  // namespace

TEST_F(Names, InstalledUnderTheirOwnNamesKeptByTheirCoverRuleAndRemoved) {
    Scenario scenario(L"e2e-names");
    const std::wstring dir = scenario.InstallDir();
    Install(scenario);
    ExpectInstalled(dir);
    EXPECT_EQ("shipped rules", ReadFileBytes(dir + L"\\rules\\CustomRule.txt"));

    // Recorded in UTF-8: the replaced file item in full, then the tree, relative. The
    // cover="FALSE" item is the user's and is not recorded.
    const std::vector<std::wstring> recorded = RecordedFiles(ReadFileBytes(dir + L"\\uninstall.xml"));
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(dir + L"\\配置 한글.ini", recorded[0]);
    std::vector<std::wstring> tree(recorded.begin() + 1, recorded.end());
    std::vector<std::wstring> expected = {L"Varnu.exe", L"uninst.exe", L"files.crc"};
    for (const auto& file : kTreeFiles) expected.push_back(file.path);
    EXPECT_EQ(Sorted(expected), Sorted(tree));

    // The user edits the rules; an update (which first runs the old uninst.exe) keeps them.
    ASSERT_TRUE(WriteFileBytes(dir + L"\\rules\\CustomRule.txt", "user rules"));
    Install(scenario);
    ExpectInstalled(dir);
    EXPECT_EQ("user rules", ReadFileBytes(dir + L"\\rules\\CustomRule.txt"));

    const InstallerRun removal = scenario.Run(VerifiedUninstallerCopy(), L"/S _?=" + dir);
    ASSERT_TRUE(removal.started);
    EXPECT_TRUE(HasLinesInOrder(removal.lines, {AsLogged(L"[Info] 删除开始菜单" + Programs() + L"\\" + kGroup),
                                                L"[Info] 删除空目录" + Programs() + L"\\" + kGroupTop}));
    EXPECT_EQ("", ErrorLines(removal.lines));
    // What is left is the user's file and the application's own log.
    EXPECT_EQ(Sorted({L"launch.log", L"rules\\CustomRule.txt"}), ListFiles(dir));
    for (const wchar_t* folder : {L"\\资料", L"\\かな", L"\\한글"}) {
        EXPECT_FALSE(FileExists(dir + folder)) << WideToUtf8(folder);
    }
    EXPECT_FALSE(FileExists(Programs() + L"\\" + kGroupTop));
    EXPECT_TRUE(IsDirectory(Programs()));
    EXPECT_FALSE(FileExists(NamesDesktopLink()));
}
