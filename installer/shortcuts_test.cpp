#include "installer/shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/names.h"
#include "common/program_group.h"
#include "common/text.h"
#include "tests/support/test_support.h"

namespace {

int CountEntries(const std::wstring& folder) {
    int count = 0;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    // -1 tells a missing folder from an empty one, which counts 0.
    if (find == INVALID_HANDLE_VALUE) return -1;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") ++count;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return count;
}

// Works in the real shell folders of the test prefix under names of its own, and removes
// everything it made.
class ShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // CreateShellLink needs COM on this thread; CoUninitialize in TearDown is the counterpart.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        savedNames_ = ShortcutNames;
        savedInstallDir_ = installContext.installDir;
        installDir_ = MakeTestDir(L"shortcuts");
        installContext.installDir = installDir_;
        ShortcutNames.DesktopLnk = L"VarnuTest 桌面";
        ShortcutNames.ProgramGroupLnk = L"VarnuTest 程序";
        ShortcutNames.UninstallLnk = L"VarnuTest 卸载";
        ShortcutNames.ProgramGroupName = L"VarnuTest 瓦努";
        ShortcutNames.ToolTip = L"VarnuTest 提示";

        programs_ = SpecialFolder(CSIDL_PROGRAMS);
        desktop_ = SpecialFolder(CSIDL_DESKTOP);
        // Must name the folder that CreateQuickLaunchShortcut builds from kQuickLaunchFolder, or
        // the Quick Launch checks look in the wrong place.
        quickLaunch_ = SpecialFolder(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch";
        // An empty folder would turn the paths built from it into paths at the root of the current
        // drive, so the set-up stops here.
        ASSERT_FALSE(programs_.empty());
        ASSERT_FALSE(desktop_.empty());
        // Fixed here: a test that changes ProgramGroupName later has to build its own group path.
        group_ = programs_ + L"\\" + ShortcutNames.ProgramGroupName;
        RemoveTestTree(group_);
        SetLogCapture(&lines_);
    }

    // The link paths are built from the current ShortcutNames, so the files are deleted before the
    // saved names come back.
    void TearDown() override {
        SetLogCapture(nullptr);
        RemoveTestTree(group_);
        DeleteFileW(DesktopLink().c_str());
        DeleteFileW(QuickLaunchLink().c_str());
        if (madeQuickLaunch_) RemoveTestTree(quickLaunch_);
        ShortcutNames = savedNames_;
        installContext.installDir = savedInstallDir_;
        CoUninitialize();
    }

    void InstallFile(const wchar_t* name) {
        // Two bytes are enough: the steps ask whether the target exists and do not run it.
        ASSERT_TRUE(WriteFileBytes(installDir_ + L"\\" + name, "MZ"));
    }

    // The test prefix may or may not have a Quick Launch folder; tests that need one
    // make it and remove it again.
    void EnsureQuickLaunch() {
        if (IsDirectory(quickLaunch_)) return;
        const std::wstring ie = SpecialFolder(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer";
        // These two levels may exist already, so their results are ignored; a failure shows at the
        // last level, which is asserted.
        CreateDirectoryW((SpecialFolder(CSIDL_APPDATA) + L"\\Microsoft").c_str(), nullptr);
        CreateDirectoryW(ie.c_str(), nullptr);
        ASSERT_TRUE(CreateDirectoryW(quickLaunch_.c_str(), nullptr));
        madeQuickLaunch_ = true;
    }

    std::wstring ProgramLink() const { return group_ + L"\\" + ShortcutNames.ProgramGroupLnk + L".lnk"; }
    std::wstring UninstallLink() const { return group_ + L"\\" + ShortcutNames.UninstallLnk + L".lnk"; }
    std::wstring DesktopLink() const { return desktop_ + L"\\" + ShortcutNames.DesktopLnk + L".lnk"; }
    std::wstring QuickLaunchLink() const {
        return quickLaunch_ + L"\\" + ShortcutNames.ProgramGroupLnk + L".lnk";
    }

    ShortcutNameSet savedNames_;
    std::wstring savedInstallDir_;
    std::wstring installDir_, programs_, desktop_, quickLaunch_, group_;
    bool madeQuickLaunch_ = false;
    std::vector<std::wstring> lines_;
};

TEST_F(ShortcutsTest, CreatesAllFourLinksWithTheirTargetsAndFolders) {
    InstallFile(L"Varnu.exe");
    InstallFile(L"uninst.exe");
    EnsureQuickLaunch();

    EXPECT_EQ(CreateProgramGroup(), 1);
    EXPECT_EQ(CreateDesktopShortcut(), 1);
    EXPECT_EQ(CreateQuickLaunchShortcut(), 1);

    const std::wstring app = installDir_ + L"\\Varnu.exe";
    const std::wstring uninstaller = installDir_ + L"\\uninst.exe";
    // The application links in the group and on the desktop start in the installation folder; the
    // uninstall and Quick Launch links are made with workingDirectory 0 and have none.
    const struct {
        std::wstring link;
        std::wstring target;
        std::wstring workingDir;
    } cases[] = {
        {ProgramLink(), app, installDir_},
        {UninstallLink(), uninstaller, L""},
        {DesktopLink(), app, installDir_},
        {QuickLaunchLink(), app, L""},
    };
    for (const auto& c : cases) {
        ShellLinkInfo facts;
        ASSERT_TRUE(ReadShellLink(c.link, facts)) << c.link;
        EXPECT_EQ(facts.target, c.target) << c.link;
        EXPECT_EQ(facts.description, L"VarnuTest 提示") << c.link;
        EXPECT_EQ(facts.workingDirectory, c.workingDir) << c.link;
        EXPECT_EQ(facts.iconPath, c.target) << c.link;
        EXPECT_EQ(facts.iconIndex, 0) << c.link;
    }
    EXPECT_EQ(CountEntries(group_), 2);
    EXPECT_TRUE(lines_.empty()) << lines_.front();
}

TEST_F(ShortcutsTest, SecondRunReplacesTheGroupAsAWhole) {
    InstallFile(L"Varnu.exe");
    InstallFile(L"uninst.exe");
    ASSERT_EQ(CreateProgramGroup(), 1);
    // One file the group should not have and one broken file at a link's own path: the first shows
    // that the old folder is removed as a whole, the second that its link is made anew.
    ASSERT_TRUE(WriteFileBytes(group_ + L"\\stray.lnk", "old"));
    ASSERT_TRUE(WriteFileBytes(ProgramLink(), "not a link"));

    EXPECT_EQ(CreateProgramGroup(), 1);
    EXPECT_FALSE(FileExists(group_ + L"\\stray.lnk"));
    EXPECT_EQ(CountEntries(group_), 2);
    ShellLinkInfo facts;
    EXPECT_TRUE(ReadShellLink(ProgramLink(), facts));
    EXPECT_TRUE(ReadShellLink(UninstallLink(), facts));
}

// Whatever folder stands at the group's path before (an empty one, which is kept, or one
// with content, which is replaced), the group holds the two new links and nothing else.
TEST_F(ShortcutsTest, AnEarlierGroupBecomesTheNewGroupWhateverItHeld) {
    InstallFile(L"Varnu.exe");
    InstallFile(L"uninst.exe");
    const struct {
        const char* name;
        std::function<void(const std::wstring&)> make;
    } cases[] = {
        {"empty folder", [](const std::wstring& g) { ASSERT_TRUE(CreateDirectoryW(g.c_str(), nullptr)); }},
        {"folder with a file",
         [](const std::wstring& g) {
             ASSERT_TRUE(CreateDirectoryW(g.c_str(), nullptr));
             ASSERT_TRUE(WriteFileBytes(g + L"\\notes.txt", "old"));
         }},
        {"folder with an empty folder",
         [](const std::wstring& g) {
             ASSERT_TRUE(CreateDirectoryW(g.c_str(), nullptr));
             ASSERT_TRUE(CreateDirectoryW((g + L"\\sub").c_str(), nullptr));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTestTree(group_);
        c.make(group_);
        lines_.clear();
        EXPECT_EQ(CreateProgramGroup(), 1);
        for (const std::wstring& line : lines_) EXPECT_NE(0u, line.rfind(L"[err", 0)) << WideToUtf8(line);
        EXPECT_TRUE(IsDirectory(group_));
        EXPECT_EQ(CountEntries(group_), 2);
        ShellLinkInfo facts;
        EXPECT_TRUE(ReadShellLink(ProgramLink(), facts));
        EXPECT_TRUE(ReadShellLink(UninstallLink(), facts));
    }
}

TEST_F(ShortcutsTest, WithoutTheApplicationNoLinkButAFreshEmptyGroup) {
    InstallFile(L"uninst.exe");
    EnsureQuickLaunch();
    // The old group is filled first, because CreateProgramGroup replaces it before it looks for
    // Varnu.exe: the step fails but leaves the folder, now empty.
    ASSERT_TRUE(CreateDirectoryW(group_.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(group_ + L"\\stray.lnk", "old"));

    EXPECT_EQ(CreateProgramGroup(), 0);
    EXPECT_EQ(CreateDesktopShortcut(), 0);
    EXPECT_EQ(CreateQuickLaunchShortcut(), 0);
    EXPECT_TRUE(IsDirectory(group_));
    EXPECT_EQ(CountEntries(group_), 0);
    EXPECT_FALSE(FileExists(DesktopLink()));
    EXPECT_FALSE(FileExists(QuickLaunchLink()));
}

TEST_F(ShortcutsTest, WithoutTheUninstallerOnlyTheProgramLink) {
    InstallFile(L"Varnu.exe");
    // The application link is saved before uninst.exe is looked for, so it stays although the step
    // gives 0.
    EXPECT_EQ(CreateProgramGroup(), 0);
    EXPECT_TRUE(FileExists(ProgramLink()));
    EXPECT_FALSE(FileExists(UninstallLink()));
}

TEST_F(ShortcutsTest, MissingQuickLaunchFolderIsNotCreated) {
    if (IsDirectory(quickLaunch_)) GTEST_SKIP() << "the test prefix has a Quick Launch folder";
    InstallFile(L"Varnu.exe");
    EXPECT_EQ(CreateQuickLaunchShortcut(), 0);
    EXPECT_FALSE(FileExists(quickLaunch_));
    EXPECT_TRUE(lines_.empty()) << lines_.front();
}

TEST_F(ShortcutsTest, UnusableNamesAreRefusedAndTouchNothingOutside) {
    InstallFile(L"Varnu.exe");
    InstallFile(L"uninst.exe");
    // Something of the user's in the programs folder must survive every case.
    const std::wstring keep = programs_ + L"\\VarnuTest keep";
    RemoveTestTree(keep);
    ASSERT_TRUE(CreateDirectoryW(keep.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(keep + L"\\user.lnk", "user"));

    // Joined to the Programs folder, "..\VarnuTest keep" would name a folder outside it, and
    // "VarnuTest keep\.." the Programs folder itself, which the step would then remove with
    // everything in it. The others are empty, consist of dots and spaces, or hold a slash.
    const wchar_t* const groupNames[] = {L"", L".", L"..", L" . ", L"..\\VarnuTest keep",
                                         L"VarnuTest keep\\..", L"a/b"};
    for (const wchar_t* name : groupNames) {
        ShortcutNames.ProgramGroupName = name;
        lines_.clear();
        EXPECT_EQ(CreateProgramGroup(), 0) << name;
        ASSERT_EQ(lines_.size(), 1u) << name;
        EXPECT_EQ(lines_[0].rfind(L"[err=123] 文件错误", 0), 0u) << lines_[0];
        EXPECT_TRUE(FileExists(keep + L"\\user.lnk")) << name;
        EXPECT_TRUE(IsDirectory(programs_)) << name;
    }
    RemoveTestTree(keep);

    // The first would make a file called .lnk on the desktop, the second a link one level above
    // it, in the profile folder; the checks after the loop look in those two places.
    const wchar_t* const linkNames[] = {L"", L"..\\VarnuTest out", L"a/b"};
    for (const wchar_t* name : linkNames) {
        ShortcutNames.DesktopLnk = name;
        lines_.clear();
        EXPECT_EQ(CreateDesktopShortcut(), 0) << name;
        ASSERT_EQ(lines_.size(), 1u) << name;
        EXPECT_EQ(lines_[0].rfind(L"[err=123] 文件错误", 0), 0u) << lines_[0];
    }
    EXPECT_FALSE(FileExists(desktop_ + L"\\.lnk"));
    EXPECT_FALSE(FileExists(SpecialFolder(CSIDL_PROFILE) + L"\\VarnuTest out.lnk"));
}

// Each group name is made, and taken away again, as the folder Windows stores, or is
// refused with one line and nothing made.
TEST_F(ShortcutsTest, GroupNamesNestedTrimmedOrRefused) {
    InstallFile(L"Varnu.exe");
    InstallFile(L"uninst.exe");
    // Windows drops a dot at the end of a folder name, so "Foo Co. Ltd." is expected as "Foo Co.
    // Ltd". 259 letters still pass as a name, but with the Programs folder in front the path does
    // not fit, error 206; one letter more is refused as a name, error 123.
    const struct {
        std::wstring name;
        const wchar_t* folder;  // below the Programs folder; null when refused
        const wchar_t* line;    // the refusal's line begins so
    } cases[] = {
        {L"Company\\Product", L"Company\\Product", nullptr},
        {L"Foo Co. Ltd.", L"Foo Co. Ltd", nullptr},
        {L"..\\x", nullptr, L"[err=123] 文件错误"},
        {L".", nullptr, L"[err=123] 文件错误"},
        {L"a\\\\b", nullptr, L"[err=123] 文件错误"},
        {L"C:\\x", nullptr, L"[err=123] 文件错误"},
        {std::wstring(259, L'n'), nullptr, L"[err=206] 文件错误"},  // a name, but no path
        {std::wstring(260, L'n'), nullptr, L"[err=123] 文件错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name.substr(0, 20)));
        ShortcutNames.ProgramGroupName = c.name;
        lines_.clear();
        if (c.folder == nullptr) {
            EXPECT_EQ(CreateProgramGroup(), 0);
            ASSERT_EQ(lines_.size(), 1u);
            EXPECT_EQ(lines_[0].rfind(c.line, 0), 0u) << WideToUtf8(lines_[0]);
            continue;
        }
        const std::wstring group = programs_ + L"\\" + c.folder;
        // The outermost folder of the group: "Company\Product" gives "Company". Without a
        // backslash find gives npos and substr takes the whole name.
        const std::wstring top = programs_ + L"\\" + std::wstring(c.folder).substr(0, std::wstring(c.folder).find(L'\\'));
        RemoveTestTree(top);
        EXPECT_EQ(CreateProgramGroup(), 1);
        EXPECT_TRUE(lines_.empty()) << WideToUtf8(lines_.front());
        ShellLinkInfo facts;
        EXPECT_TRUE(ReadShellLink(group + L"\\" + ShortcutNames.ProgramGroupLnk + L".lnk", facts));
        EXPECT_TRUE(ReadShellLink(group + L"\\" + ShortcutNames.UninstallLnk + L".lnk", facts));
        EXPECT_EQ(CountEntries(group), 2);

        // The uninstaller's way: the same folder from the same rule, its own links, then
        // the group and the levels left empty.
        std::wstring folder;
        ASSERT_EQ(1, ProgramGroupFolder(c.name, &folder));
        EXPECT_EQ(c.folder, folder);
        for (const std::wstring* link : {&ShortcutNames.ProgramGroupLnk, &ShortcutNames.UninstallLnk}) {
            EXPECT_TRUE(DeleteFileW((group + L"\\" + *link + L".lnk").c_str()));
        }
        // By now the group is empty; for the nested name both Product and Company have to go,
        // while the Programs folder stays.
        RemoveProgramGroupFolders(programs_.c_str(), folder);
        EXPECT_FALSE(FileExists(top));
        EXPECT_TRUE(IsDirectory(programs_));
        RemoveTestTree(top);
    }
}

TEST_F(ShortcutsTest, EmptyApplicationLinkNameSkipsOnlyThatLink) {
    InstallFile(L"Varnu.exe");
    InstallFile(L"uninst.exe");
    ShortcutNames.ProgramGroupLnk = L"";
    // 0 although the uninstall link is made: the refused name counts as a failure of the step.
    EXPECT_EQ(CreateProgramGroup(), 0);
    EXPECT_FALSE(FileExists(group_ + L"\\.lnk"));
    EXPECT_TRUE(FileExists(UninstallLink()));
    EXPECT_EQ(CountEntries(group_), 1);
}

TEST_F(ShortcutsTest, PathsThatDoNotFitFailWithALine) {
    // 3 + 250 characters, and "\Varnu.exe" adds 10: 263, more than the path buffer holds. The step
    // stops there, before it asks for the desktop folder.
    installContext.installDir = L"C:\\" + std::wstring(250, L'x');
    EXPECT_EQ(CreateDesktopShortcut(), 0);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].rfind(L"[err=206] 文件错误", 0), 0u) << lines_[0];

    // A link name that makes the link path too long writes nothing either.
    installContext.installDir = installDir_;
    InstallFile(L"Varnu.exe");
    // 255 letters pass as a name, but with .lnk they make 259 before the desktop folder is even
    // counted, so the error is 206 and not 123.
    ShortcutNames.DesktopLnk = std::wstring(255, L'n');
    lines_.clear();
    EXPECT_EQ(CreateDesktopShortcut(), 0);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].rfind(L"[err=206] 文件错误", 0), 0u) << lines_[0];
}

TEST_F(ShortcutsTest, ShellLinkCases) {
    const std::wstring target = installDir_ + L"\\tool.exe";
    const std::wstring link = installDir_ + L"\\tool.lnk";

    // Missing target: nothing saved, nothing said.
    EXPECT_EQ(CreateShellLink(link.c_str(), target.c_str(), 1), 0);
    EXPECT_FALSE(FileExists(link));
    EXPECT_TRUE(lines_.empty());

    // An existing file at the link path is replaced; an empty tip gives no description.
    ASSERT_TRUE(WriteFileBytes(target, "MZ"));
    ASSERT_TRUE(WriteFileBytes(link, "junk"));
    ShortcutNames.ToolTip = L"";
    EXPECT_EQ(CreateShellLink(link.c_str(), target.c_str(), 0), 1);
    ShellLinkInfo facts;
    ASSERT_TRUE(ReadShellLink(link, facts));
    EXPECT_EQ(facts.target, target);
    EXPECT_EQ(facts.description, L"");
    EXPECT_EQ(facts.workingDirectory, L"");

    // A target without a backslash gets no working directory even when asked for one.
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(installDir_.c_str()));
    const int made = CreateShellLink(link.c_str(), L"tool.exe", 1);
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(ReadShellLink(link, facts));
    EXPECT_EQ(facts.workingDirectory, L"");
}

TEST_F(ShortcutsTest, NotifyCutsThePathAtItsLastBackslash) {
    // The second path ends in a backslash and loses just that, as the group path does in
    // CreateProgramGroup.
    const struct {
        const wchar_t* path;
        const wchar_t* shortened;
    } cases[] = {
        {L"C:\\a\\b\\link.lnk", L"C:\\a\\b"},
        {L"C:\\a\\group\\", L"C:\\a\\group"},
    };
    for (const auto& c : cases) {
        wchar_t path[MAX_PATH];
        wcscpy(path, c.path);
        NotifyShellChange(SHCNE_CREATE | SHCNE_INTERRUPT, path);
        EXPECT_STREQ(path, c.shortened);
    }
}

}  // namespace
