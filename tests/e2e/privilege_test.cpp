// Least privilege end to end: the application the elevated installer starts runs with
// the user's limited token (after an install, an update and a rollback), and "-dir" is
// judged by the folder it names, whatever its spelling. Under Wine a program started
// from the command line is elevated with a limited linked token, as a consent
// elevation is on Windows, so the token the application gets is real here; the
// shell-based start that Windows may need (no SeAssignPrimaryTokenPrivilege) is not.
#include <windows.h>
#include <shlobj.h>

#include "common/handles.h"
#include "common/text.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

std::wstring SampleInstaller() { return ProgramFromEnvironment(L"VARNU_SETUP"); }

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

struct ProcessToken {
    bool read = false;
    bool elevated = true;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
};

ProcessToken TokenOf(DWORD processId) {
    ProcessToken result;
    ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    HANDLE token = nullptr;
    if (!process.Valid() || !OpenProcessToken(process.Get(), TOKEN_QUERY, &token)) return result;
    ScopedHandle owned(token);
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    result.read = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
                  GetTokenInformation(token, TokenElevationType, &result.type, sizeof(result.type), &size);
    result.elevated = elevation.TokenIsElevated != 0;
    return result;
}

// Every sample application of the scenario runs with a limited token.
::testing::AssertionResult SampleAppsAreLimited(const Scenario& scenario) {
    const std::vector<DWORD> running = scenario.SampleProcesses();
    if (running.empty()) return ::testing::AssertionFailure() << "no sample application runs";
    for (DWORD id : running) {
        const ProcessToken token = TokenOf(id);
        if (!token.read) return ::testing::AssertionFailure() << "token of process " << id << " unreadable";
        if (token.elevated || token.type != TokenElevationTypeLimited) {
            return ::testing::AssertionFailure() << "process " << id << " elevated=" << token.elevated
                                                 << " type=" << static_cast<int>(token.type);
        }
    }
    return ::testing::AssertionSuccess();
}

bool ThisProcessIsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    ScopedHandle owned(token);
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
           elevation.TokenIsElevated != 0;
}

std::wstring KnownPath(int csidl) {
    wchar_t path[kPathChars] = {};
    return SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE) ? std::wstring(path) : std::wstring();
}

}  // namespace

class Privilege : public SampleInstallationTest {};

TEST_F(Privilege, TheApplicationRunsWithTheUsersLimitedTokenAfterInstallUpdateAndRollback) {
    // The installer inherits the elevation of the process that starts it here.
    if (!ThisProcessIsElevated()) GTEST_SKIP() << "the test process is not elevated";
    Scenario scenario(L"e2e-privilege-launch");
    const std::wstring dir = scenario.InstallDir();

    const InstallerRun install = scenario.Run(SampleInstaller());
    ASSERT_EQ(0u, install.exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    EXPECT_TRUE(SampleAppsAreLimited(scenario)) << "after an install";

    const InstallerRun update = scenario.Run(SampleInstaller(), L"-update");
    ASSERT_EQ(0u, update.exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    EXPECT_TRUE(SampleAppsAreLimited(scenario)) << "after an update";

    // A folder of the user's where the new installation puts a file: placing fails, the
    // update is rolled back and the previous installation is started.
    ASSERT_TRUE(DeleteFileW((dir + L"\\Skin\\menu.xml").c_str()));
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\Skin\\menu.xml").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(dir + L"\\Skin\\menu.xml\\mine.txt", "the user's"));
    const InstallerRun rollback = scenario.Run(SampleInstaller(), L"-update");
    ASSERT_EQ(1603u, rollback.exitCode);
    ASSERT_EQ(1u, CountLinesStartingWith(rollback.lines, L"[err] 安装文件失败,已恢复原有安装"));
    ASSERT_TRUE(scenario.WaitForSampleStart());
    EXPECT_TRUE(SampleAppsAreLimited(scenario)) << "after a rollback";

    // The command lines are those of before: none for an install, "-update" after.
    EXPECT_EQ((std::vector<std::wstring>{L"", L"-update", L"-update"}), scenario.Launches());
    for (const InstallerRun* run : {&install, &update}) {
        EXPECT_EQ(0u, CountLinesStartingWith(run->lines, L"[err"));
    }
}

// Folders named by another spelling, an alias or a share of this machine: the protected
// ones are refused before anything is written, the others installed under the spelling
// Windows gives them.
TEST_F(Privilege, DirIsJudgedByTheFolderItNames) {
    Scenario scenario(L"e2e-privilege-dir");
    const std::wstring programFiles = KnownPath(CSIDL_PROGRAM_FILES);
    const std::wstring system = KnownPath(CSIDL_SYSTEM);
    ASSERT_FALSE(programFiles.empty());
    ASSERT_FALSE(system.empty());
    wchar_t shortForm[kPathChars] = {};
    ASSERT_GT(GetShortPathNameW(programFiles.c_str(), shortForm, kPathChars), 0u);
    ASSERT_NE(programFiles, std::wstring(shortForm)) << "no 8.3 alias of Program Files";

    const struct {
        std::wstring dir;     // as given after -dir
        std::wstring target;  // the folder it names, where nothing may appear
    } refused[] = {
        {std::wstring(shortForm) + L"\\Varnu", programFiles + L"\\Varnu"},
        {std::wstring(shortForm), programFiles},
        {system + L"\\drivers", system + L"\\drivers"},
        {L"\\\\localhost\\" + system.substr(0, 1) + L"$\\" + system.substr(3) + L"\\Varnu", system + L"\\Varnu"},
        {system.substr(0, 3), system.substr(0, 3)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(Utf8(c.dir));
        const InstallerRun run = scenario.Run(SampleInstaller(), L"-update -dir \"" + c.dir + L"\"");
        EXPECT_EQ(1639u, run.exitCode);
        ASSERT_EQ(1u, run.lines.size());
        EXPECT_EQ(0u, run.lines[0].find(L"[err] 安装目录无效"));
        EXPECT_NE(std::wstring::npos, run.lines[0].find(L",未做任何改动"));
        for (const wchar_t* file : {L"Varnu.exe", L"uninst.exe", L"uninstall.xml", L"config.ini"}) {
            EXPECT_FALSE(FileExists(c.target + L"\\" + file)) << Utf8(file);
        }
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        EXPECT_TRUE(scenario.SampleProcesses().empty());
    }

    const std::wstring base = scenario.Root() + L"\\x";
    std::wstring slashed = base + L"\\Slashed";
    for (wchar_t& c : slashed) {
        if (c == L'\\') c = L'/';
    }
    const struct {
        std::wstring dir;
        std::wstring folder;  // the spelling the installation is recorded under
    } accepted[] = {
        {slashed, base + L"\\Slashed"},
        {base + L"\\\\Doubled", base + L"\\Doubled"},
        {base + L"\\Blank ", base + L"\\Blank"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(Utf8(c.dir));
        scenario.WatchFolder(c.folder);
        const InstallerRun run = scenario.Run(SampleInstaller(), L"-update -dir \"" + c.dir + L"\"");
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ(0u, CountLinesStartingWith(run.lines, L"[err"));
        EXPECT_TRUE(FileExists(c.folder + L"\\Varnu.exe"));
        EXPECT_TRUE(FileExists(c.folder + L"\\uninstall.xml"));
        std::string uninstallString;
        EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", uninstallString));
        EXPECT_EQ(WideToAnsi(c.folder + L"\\uninst.exe"), uninstallString);
        EXPECT_TRUE(scenario.WaitForSampleStart());
        scenario.StopSampleApps();
        RemoveSystemIntegration();
    }
}
