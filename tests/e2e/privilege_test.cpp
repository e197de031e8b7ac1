// Least privilege end to end: the application the elevated installer starts runs with
// the user's limited token (after an install, an update and a rollback), and "-dir" is
// judged by the folder it names, whatever its spelling. Under Wine a program started
// from the command line is elevated with a limited linked token, as a consent
// elevation is on Windows, so the token the application gets is real here. The
// shell-based identity and start, which Windows takes, run in the ShellSession
// scenario below, under the display the e2e_shell entry gives Wine.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/trace_places.h"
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

    struct Refused {
        std::wstring dir;     // as given after -dir
        std::wstring target;  // the folder it names, where nothing may appear
    };
    std::vector<Refused> refused = {
        {std::wstring(shortForm) + L"\\Varnu", programFiles + L"\\Varnu"},
        {std::wstring(shortForm), programFiles},
        {system + L"\\drivers", system + L"\\drivers"},
        {L"\\\\localhost\\" + system.substr(0, 1) + L"$\\" + system.substr(3) + L"\\Varnu", system + L"\\Varnu"},
        {system.substr(0, 3), system.substr(0, 3)},
    };
    // The 64-bit Program Files, which a 32-bit process is not given as a known folder.
    wchar_t programFiles64[kPathChars] = {};
    wchar_t alias64[kPathChars] = {};
    if (GetEnvironmentVariableW(L"ProgramW6432", programFiles64, kPathChars) != 0 &&
        GetShortPathNameW(programFiles64, alias64, kPathChars) != 0) {
        refused.push_back({std::wstring(alias64) + L"\\Varnu", std::wstring(programFiles64) + L"\\Varnu"});
    }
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
        EXPECT_EQ(UninstallStringFor(c.folder, false), uninstallString);
        EXPECT_TRUE(scenario.WaitForSampleStart());
        scenario.StopSampleApps();
        RemoveSystemIntegration();
    }
}

namespace {

// The "[Trace] <place> <token>" lines of a run, as place -> every token seen there.
std::map<std::wstring, std::set<std::wstring>> TracedPlaces(const std::vector<std::wstring>& lines) {
    std::map<std::wstring, std::set<std::wstring>> places;
    const std::wstring prefix = L"[Trace] ";
    for (const std::wstring& line : lines) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const size_t cut = line.rfind(L' ');
        places[line.substr(prefix.size(), cut - prefix.size())].insert(line.substr(cut + 1));
    }
    return places;
}

// Every traced line names a listed place and the token the rule gives it.
void ExpectEveryPlaceWithItsToken(const std::map<std::wstring, std::set<std::wstring>>& places) {
    for (const auto& place : places) {
        SCOPED_TRACE(Utf8(place.first));
        const auto listed = std::find_if(std::begin(kTracePlaces), std::end(kTracePlaces),
                                         [&place](const TracePlace* p) { return place.first == p->name; });
        ASSERT_NE(listed, std::end(kTracePlaces)) << "a place the list does not name";
        const wchar_t* token = (*listed)->token == TraceToken::kUser ? L"user" : L"administrator";
        EXPECT_EQ(std::set<std::wstring>{token}, place.second);
    }
}

// The traced lines ("[Trace] ", "[Identity] ") of a UTF-8 log file written by a run,
// without their time stamps.
std::vector<std::wstring> LogFileLines(const std::wstring& path) {
    std::vector<std::wstring> lines;
    const std::string bytes = ReadFileBytes(path);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::wstring line = Utf8ToWide(bytes.substr(start, end - start));
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        for (const wchar_t* kept : {L"[Trace] ", L"[Identity] "}) {
            const size_t at = line.find(kept);
            if (at != std::wstring::npos) lines.push_back(line.substr(at));
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

// The test seam VARNU_TRACE_IDENTITY names the token each operation runs with: every
// file operation in the user's folders runs as the user, and only the operations the
// rule lists keep the administrator's token. Wine does not enforce ACLs or junctions,
// so this shows which token is used, not what Windows would refuse with the other one.
TEST_F(Privilege, FileWorkRunsAsTheUserAndOnlyTheListedStepsAsAdministrator) {
    if (!ThisProcessIsElevated()) GTEST_SKIP() << "the test process is not elevated";
    Scenario scenario(L"e2e-privilege-trace");
    scenario.SetVariable(L"VARNU_TRACE_IDENTITY", L"1");
    const InstallerRun install = scenario.Run(SampleInstaller());
    ASSERT_EQ(0u, install.exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    // An update whose placing fails once a folder of the user's stands where a file
    // goes: set aside, uninstaller, placing, rollback, the registration put back. A file
    // the user edited is replaced, and so placed, before the placing fails.
    const std::wstring dir = scenario.InstallDir();
    ASSERT_TRUE(WriteFileBytes(dir + L"\\Skin\\DlgMain.xml", "edited by the user"));
    ASSERT_TRUE(DeleteFileW((dir + L"\\Skin\\menu.xml").c_str()));
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\Skin\\menu.xml").c_str(), nullptr));
    const InstallerRun rollback = scenario.Run(SampleInstaller(), L"-update");
    ASSERT_EQ(1603u, rollback.exitCode);
    ASSERT_TRUE(RemoveDirectoryW((dir + L"\\Skin\\menu.xml").c_str()));
    const InstallerRun update = scenario.Run(SampleInstaller(), L"-update");
    ASSERT_EQ(0u, update.exitCode);

    std::vector<std::wstring> lines = install.lines;
    for (const InstallerRun* run : {&rollback, &update}) lines.insert(lines.end(), run->lines.begin(), run->lines.end());
    // The old uninstaller's lines are in its own log file.
    for (const std::wstring& line : LogFileLines(scenario.TempDir() + L"\\Varnu-uninstall.log")) lines.push_back(line);
    const auto places = TracedPlaces(lines);
    ExpectEveryPlaceWithItsToken(places);
    // And these runs pass through every step of an install, an update and a rollback.
    for (const TracePlace* expected :
         {&trace::kCheckFolder, &trace::kUnpack, &trace::kInstallerFile, &trace::kSetAsideFolder, &trace::kSetAside, &trace::kPlace,
          &trace::kRemovePlaced, &trace::kPutBack, &trace::kLinks, &trace::kIdentity, &trace::kLaunchCheck,
          &trace::kSetAsideDigest, &trace::kStopApplication, &trace::kStartUninstaller, &trace::kRestoreUninstallKey,
          &trace::kRegister, &trace::kRegistryValues, &trace::kRemoveUninstallKey, &trace::kReadStagedUninstaller,
          &trace::kUninstallerCopy, &trace::kRemoveOldCopies, &trace::kRemoveFiles, &trace::kRemoveLinks}) {
        EXPECT_NE(places.end(), places.find(expected->name)) << Utf8(expected->name) << " never traced";
    }
}

// The session's shell as Windows has one (the e2e_shell entry gives Wine a display): a
// stand-in shell window of the user's, started with the limited token as Explorer runs.
// On Windows an elevated installer cannot use its linked token (it is handed one at
// identification level), so the shell is where the user's token comes from, and the
// application is started as the shell's child. Both programs take the user from the
// shell; every traced step keeps the token the rule gives it.
namespace {

// The limited linked token as a primary token. Wine lets the test raise it; the shell
// stand-in is started with it, as Explorer runs with the user's limited token.
HANDLE LimitedPrimaryToken() {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
    ScopedHandle ownToken(own);
    TOKEN_LINKED_TOKEN link = {};
    DWORD size = 0;
    if (!GetTokenInformation(own, TokenLinkedToken, &link, sizeof(link), &size)) return nullptr;
    ScopedHandle linked(link.LinkedToken);
    HANDLE primary = nullptr;
    if (!DuplicateTokenEx(link.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
        return nullptr;
    }
    return primary;
}

DWORD ParentOf(DWORD processId) {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (entry.th32ProcessID == processId) return entry.th32ParentProcessID;
    }
    return 0;
}

}  // namespace

class ShellSession : public SampleInstallationTest {};

TEST_F(ShellSession, TheUserComesFromTheShellAndTheApplicationStartsAsItsChild) {
    ASSERT_TRUE(ThisProcessIsElevated()) << "the installer inherits the test's elevation";
    ScopedHandle limited(LimitedPrimaryToken());
    ASSERT_TRUE(limited.Valid());
    HelperProcess shell;
    ASSERT_EQ(0u, ShellProcessId()) << "the entry's prefix must start without a shell";
    ASSERT_TRUE(shell.Start(ProgramFromEnvironment(L"VARNU_SHELL_WINDOW"), L"", L"varnu-e2e-shell", limited.Get()))
        << "no shell window: does the entry give Wine a display?";
    ASSERT_EQ(shell.Id(), ShellProcessId());

    Scenario scenario(L"e2e-shell");
    scenario.SetVariable(L"VARNU_TRACE_IDENTITY", L"1");
    const InstallerRun install = scenario.Run(SampleInstaller());
    ASSERT_EQ(0u, install.exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    EXPECT_EQ(shell.Id(), ShellProcessId()) << "after install";
    const InstallerRun update = scenario.Run(SampleInstaller(), L"-update");
    ASSERT_EQ(0u, update.exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    EXPECT_EQ(shell.Id(), ShellProcessId()) << "after update";
    const std::vector<std::wstring> uninstaller = LogFileLines(scenario.TempDir() + L"\\Varnu-uninstall.log");

    const struct {
        const char* name;
        const std::vector<std::wstring>& lines;
        const wchar_t* identity;
    } runs[] = {{"install", install.lines, L"[Identity] session"},
                {"update", update.lines, L"[Identity] session"},
                {"old uninstaller", uninstaller, L"[Identity] session"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        EXPECT_EQ(1u, CountLinesStartingWith(run.lines, run.identity));
        EXPECT_EQ(0u, CountLinesStartingWith(run.lines, L"[err"));
    }
    // The application of the update: the shell's child, with the user's limited token.
    const std::vector<DWORD> running = scenario.SampleProcesses();
    ASSERT_EQ(1u, running.size());
    EXPECT_EQ(shell.Id(), ParentOf(running[0]));
    EXPECT_TRUE(SampleAppsAreLimited(scenario));
    EXPECT_EQ((std::vector<std::wstring>{L"", L"-update"}), scenario.Launches());

    std::vector<std::wstring> lines = install.lines;
    lines.insert(lines.end(), update.lines.begin(), update.lines.end());
    lines.insert(lines.end(), uninstaller.begin(), uninstaller.end());
    const auto places = TracedPlaces(lines);
    ExpectEveryPlaceWithItsToken(places);
    EXPECT_NE(places.end(), places.find(trace::kSetAside.name));
    EXPECT_NE(places.end(), places.find(trace::kStartUninstaller.name));

    // Without a shell (Explorer restarting, another shell) nobody names the user: the linked
    // token comes at identification level and is not raised, so the run is refused with a
    // line saying why, and the installation stays as it was.
    shell.Stop();
    ASSERT_EQ(0u, ShellProcessId());
    scenario.StopSampleApps();
    const auto files = [&scenario] {
        std::map<std::wstring, std::string> contents;
        for (const std::wstring& file : ListFiles(scenario.InstallDir())) {
            contents[file] = ReadFileBytes(scenario.InstallDir() + L"\\" + file);
        }
        return contents;
    };
    const std::map<std::wstring, std::string> before = files();
    const auto keyBefore = UninstallKeyValues();
    ASSERT_FALSE(before.empty());
    const InstallerRun withoutShell = scenario.Run(SampleInstaller(), L"-update");
    EXPECT_EQ(1603u, withoutShell.exitCode);
    EXPECT_EQ(1u, CountLinesStartingWith(withoutShell.lines, L"[Identity] refused"));
    EXPECT_EQ(1u, CountLinesStartingWith(withoutShell.lines,
                                         L"[err] 没有运行中的桌面外壳,无法确定当前用户,未做任何改动"));
    EXPECT_EQ(0u, CountLinesStartingWith(withoutShell.lines, L"[Trace] "));
    EXPECT_TRUE(before == files());
    EXPECT_TRUE(keyBefore == UninstallKeyValues());
    EXPECT_TRUE(scenario.SampleProcesses().empty());
}

