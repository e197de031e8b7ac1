// What deployment tools meet: the log files of the installer and of uninst.exe, the
// uninstall entry they detect the installation by and remove it with, and the exit
// codes of uninst.exe. Each scenario runs the real programs.
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <map>

#include "common/handles.h"
#include "common/text.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

std::wstring SampleInstaller() { return ProgramFromEnvironment(L"VARNU_SETUP"); }

const wchar_t kSetupLog[] = L"Varnu-setup.log";
const wchar_t kSetupLogPrevious[] = L"Varnu-setup.1.log";
const wchar_t kUninstallLog[] = L"Varnu-uninstall.log";
const wchar_t kUninstallLogPrevious[] = L"Varnu-uninstall.1.log";

bool IsStamp(const std::string& line) {
    static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < sizeof(kShape) - 1) return false;
    for (size_t i = 0; i + 1 < sizeof(kShape); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
    }
    return true;
}

// The lines of a log file without their time stamps, in order; a line without a stamp
// fails the test. None for a missing file.
std::vector<std::wstring> LogFileLines(const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    std::vector<std::wstring> lines;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the last line of " << Utf8(path) << " has no line end";
            end = bytes.size();
        }
        const std::string line = bytes.substr(at, end - at);
        if (IsStamp(line)) {
            lines.push_back(Utf8ToWide(line.substr(24)));
        } else {
            ADD_FAILURE() << "a line without a time stamp in " << Utf8(path) << ": " << line;
        }
        at = end + 2;
    }
    return lines;
}

std::vector<std::wstring> Joined(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return std::to_string(now.wYear * 10000 + now.wMonth * 100 + now.wDay);
}


std::string Text(const std::map<std::string, std::pair<DWORD, std::string>>& values, const char* name) {
    auto found = values.find(name);
    if (found == values.end() || found->second.first != REG_SZ) return "<no REG_SZ " + std::string(name) + ">";
    std::string text = found->second.second;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

long long Number(const std::map<std::string, std::pair<DWORD, std::string>>& values, const char* name) {
    auto found = values.find(name);
    if (found == values.end() || found->second.first != REG_DWORD || found->second.second.size() != 4) return -1;
    DWORD number = 0;
    memcpy(&number, found->second.second.data(), 4);
    return number;
}

void SetUninstallValue(const char* name, const std::string& text) {
    ScopedKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_SET_VALUE, key.Put()), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
}

// KiB, rounded up, of the files the installation's record names and of the record.
long long RecordedKiB(const std::wstring& dir) {
    const std::string record = ReadFileBytes(dir + L"\\uninstall.xml");
    unsigned long long bytes = record.size();
    for (const std::wstring& name : RecordedFiles(record)) {
        const std::wstring path = name.find(L':') != std::wstring::npos ? name : dir + L"\\" + name;
        bytes += ReadFileBytes(path).size();
    }
    return static_cast<long long>((bytes + 1023) / 1024);
}

}  // namespace

class DeploymentLog : public SampleInstallationTest {};

// An install, an update with "-log" before "-dir", an update appending to the same
// file, and removals by both uninstallers: each log file holds exactly the lines of the
// debug output, in order.
TEST_F(DeploymentLog, EveryRunWritesItsDebugLinesToItsLogFile) {
    Scenario scenario(L"e2e-log");
    const std::wstring setupLog = scenario.TempDir() + L"\\" + kSetupLog;
    const InstallerRun install = scenario.Run(SampleInstaller());
    ASSERT_EQ(0u, install.exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    ASSERT_FALSE(install.lines.empty());
    EXPECT_EQ(install.lines, LogFileLines(setupLog));
    const std::string defaultLog = ReadFileBytes(setupLog);

    const std::wstring logs = scenario.Root() + L"\\日志 logs";
    ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
    const std::wstring ownLog = logs + L"\\setup.log";
    const std::wstring dir = scenario.Root() + L"\\My Apps\\Varnu";
    const InstallerRun intoDir = scenario.Run(SampleInstaller(), L"-log \"" + ownLog + L"\" -update -dir \"" + dir + L"\"");
    EXPECT_EQ(0u, intoDir.exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    EXPECT_EQ(std::vector<std::wstring>{L"-update"}, Scenario::Launches(dir));
    EXPECT_EQ(intoDir.lines, LogFileLines(ownLog));
    EXPECT_EQ(defaultLog, ReadFileBytes(setupLog));  // "-log" replaces the default file

    // The same file again, appended to; the update runs the old uninstaller, which
    // writes its own default log.
    const InstallerRun update = scenario.Run(SampleInstaller(), L"-log \"" + ownLog + L"\" -update");
    EXPECT_EQ(0u, update.exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    EXPECT_EQ(Joined(intoDir.lines, update.lines), LogFileLines(ownLog));
    const std::vector<std::wstring> oldUninstaller = LogFileLines(scenario.TempDir() + L"\\" + kUninstallLog);
    ASSERT_FALSE(oldUninstaller.empty());
    EXPECT_EQ(L"[Info] 卸载目录" + scenario.InstallDir(), oldUninstaller.front());
    EXPECT_EQ(L"[Info] 卸载完成", oldUninstaller.back());

    // Removed as the entry's quiet command line removes it: the verified copy, told the
    // folder, writes the lines and the log.
    scenario.StopSampleApps();
    const InstallerRun removal = scenario.Run(VerifiedUninstallerCopy(), L"/S _?=" + scenario.InstallDir());
    EXPECT_EQ(0u, removal.exitCode);
    EXPECT_EQ(removal.lines, LogFileLines(scenario.TempDir() + L"\\" + kUninstallLog));
    EXPECT_EQ(oldUninstaller, LogFileLines(scenario.TempDir() + L"\\" + kUninstallLogPrevious));

    // The entry registered the default folder's update last, so the other installation's
    // uninstaller removes only its files and says it was refused the rest. The verified
    // copy went with the registered installation: the other one's own uninst.exe runs.
    EXPECT_FALSE(FileExists(VerifiedUninstallerCopy()));
    const std::wstring ownUninstallLog = logs + L"\\uninstall.log";
    const InstallerRun otherRemoval =
        scenario.Run(dir + L"\\uninst.exe", L"/S -log \"" + ownUninstallLog + L"\" _?=" + dir);
    EXPECT_EQ(1603u, otherRemoval.exitCode);
    EXPECT_TRUE(HasLinesInOrder(otherRemoval.lines, {L"[Info] 卸载目录" + dir, L"[Info] 卸载完成"}));
    EXPECT_EQ(otherRemoval.lines, LogFileLines(ownUninstallLog));
    EXPECT_EQ(removal.lines, LogFileLines(scenario.TempDir() + L"\\" + kUninstallLog));
}

// The default pair: each run starts a new file and keeps the one before, so two at
// most; a run refused because another installer is at work adds its line to that
// installer's file instead of rotating it away.
TEST_F(DeploymentLog, TheDefaultLogKeepsTwoRunsAndARefusedRunAppends) {
    Scenario scenario(L"e2e-log-rotate");
    const std::wstring current = scenario.TempDir() + L"\\" + kSetupLog;
    const std::wstring previous = scenario.TempDir() + L"\\" + kSetupLogPrevious;
    const std::wstring installer = ProgramFromEnvironment(L"VARNU_SETUP_NO_PAYLOAD");  // a short run
    std::string before;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        const InstallerRun result = scenario.Run(installer);
        ASSERT_EQ(1603u, result.exitCode);
        EXPECT_EQ(result.lines, LogFileLines(current));
        EXPECT_EQ(before, ReadFileBytes(previous));
        const std::vector<std::wstring> expected =
            run == 1 ? std::vector<std::wstring>{kSetupLog} : std::vector<std::wstring>{kSetupLogPrevious, kSetupLog};
        EXPECT_EQ(expected, ListFiles(scenario.TempDir()));
        before = ReadFileBytes(current);
    }

    const std::vector<std::wstring> last = LogFileLines(current);
    const std::string older = ReadFileBytes(previous);
    HANDLE first = CreateMutexW(nullptr, TRUE, L"InstallWnd");
    ASSERT_NE(nullptr, first);
    const InstallerRun refused = scenario.Run(SampleInstaller());
    ReleaseMutex(first);
    CloseHandle(first);
    EXPECT_EQ(1618u, refused.exitCode);
    EXPECT_EQ(Joined(last, refused.lines), LogFileLines(current));
    EXPECT_EQ(older, ReadFileBytes(previous));
}

// A log file that cannot be opened costs one debug line; the run goes on as it would.
TEST_F(DeploymentLog, ALogFileThatCannotBeOpenedDoesNotStopTheRun) {
    Scenario scenario(L"e2e-log-missing");
    const std::wstring folder = scenario.Root() + L"\\a folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const struct {
        std::wstring path;
        DWORD error;
    } cases[] = {
        {scenario.Root() + L"\\no such folder\\setup.log", ERROR_PATH_NOT_FOUND},
        {folder, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.path));
        const InstallerRun run = scenario.Run(SampleInstaller(), L"-log \"" + c.path + L"\" -update");
        EXPECT_EQ(0u, run.exitCode);
        ASSERT_TRUE(scenario.WaitForSampleStart());
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(L"[err=" + std::to_wstring(c.error) + L"] 无法打开日志文件" + c.path, run.lines.front());
        EXPECT_EQ(1u, CountLinesStartingWith(run.lines, L"[err"));
        EXPECT_EQ(L"[Info] 安装线程执行完成", run.lines.back());
        EXPECT_TRUE(IsDirectory(folder));
        EXPECT_FALSE(FileExists(scenario.Root() + L"\\no such folder"));
        EXPECT_FALSE(FileExists(scenario.TempDir() + L"\\" + kSetupLog));
    }
}

// Run by e2e_log_link, whose script makes host symbolic links named like log files: the
// installer neither writes through one nor creates what a dangling one names.
TEST_F(DeploymentLog, ALinkAtTheLogPathIsNotFollowed) {
    wchar_t unix[1024] = {};
    if (GetEnvironmentVariableW(L"VARNU_LOG_LINKS", unix, 1024) == 0) GTEST_SKIP() << "run by e2e_log_link";
    const std::wstring folder = ProgramFromEnvironment(L"VARNU_LOG_LINKS");
    Scenario scenario(L"e2e-log-link");
    const auto expectRefused = [&](const std::wstring& link) {
        const InstallerRun run = scenario.Run(ProgramFromEnvironment(L"VARNU_SETUP_NO_PAYLOAD"), L"-log " + link);
        EXPECT_EQ(1603u, run.exitCode);  // the run goes on to its usual end
        ASSERT_FALSE(run.lines.empty());
        const std::wstring& first = run.lines.front();
        const std::wstring said = L"] 无法打开日志文件" + link;
        EXPECT_TRUE(first.compare(0, 5, L"[err=") == 0 && first.size() > said.size() &&
                    first.compare(first.size() - said.size(), said.size(), said) == 0)
            << Utf8(first);
    };
    // Followed, a dangling link would create the file it names.
    expectRefused(folder + L"\\dangling.log");
    EXPECT_FALSE(FileExists(folder + L"\\nowhere.ini"));

    const std::wstring linked = folder + L"\\linked.log";
    if ((GetFileAttributesW(linked.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "this platform shows a symbolic link to an existing file as that file (Wine 8); "
                        "Windows opens it as a link, which is refused";
    }
    expectRefused(linked);
    EXPECT_EQ("keep", ReadFileBytes(folder + L"\\target.ini"));
}

class DeploymentEntry : public SampleInstallationTest {};

// After an install and an update to another version: the values package managers read,
// the first installation's date kept, the version the update's; a failed update puts
// all of them back.
TEST_F(DeploymentEntry, InstallAndUpdateWriteWhatPackageManagersReadAndARollbackRestoresIt) {
    Scenario scenario(L"e2e-entry");
    const std::wstring dir = scenario.InstallDir();
    ASSERT_EQ(0u, scenario.Run(SampleInstaller()).exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    auto values = UninstallKeyValues();
    EXPECT_EQ(UninstallStringFor(dir, true), Text(values, "QuietUninstallString"));
    EXPECT_EQ(WideToAnsi(dir), Text(values, "InstallLocation"));
    EXPECT_EQ(Today(), Text(values, "InstallDate"));
    EXPECT_EQ(RecordedKiB(dir), Number(values, "EstimatedSize"));
    EXPECT_LT(100, Number(values, "EstimatedSize"));  // the sample's programs alone are larger
    EXPECT_EQ(1, Number(values, "NoModify"));
    EXPECT_EQ(1, Number(values, "NoRepair"));
    EXPECT_EQ(Utf8(ProgramFromEnvironment(L"VARNU_EXPECTED_VERSION")), Text(values, "DisplayVersion"));

    // Installed on another day: an update keeps that date and shows its own version.
    SetUninstallValue("InstallDate", "20200102");
    const InstallerRun update = scenario.Run(ProgramFromEnvironment(L"VARNU_SETUP_V2"), L"-update");
    EXPECT_EQ(0u, update.exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    const auto updated = UninstallKeyValues();
    EXPECT_EQ("20200102", Text(updated, "InstallDate"));
    const std::string v2 = Utf8(ProgramFromEnvironment(L"VARNU_EXPECTED_VERSION_V2"));
    EXPECT_EQ(v2, Text(updated, "DisplayVersion"));
    EXPECT_NE(Text(values, "DisplayVersion"), v2);
    EXPECT_EQ(RecordedKiB(dir), Number(updated, "EstimatedSize"));  // of the new files
    for (const char* same : {"QuietUninstallString", "InstallLocation", "NoModify", "NoRepair"}) {
        EXPECT_EQ(values[same], updated.at(same)) << same;
    }

    // A folder of the user's where the new installation puts a file: the update back to
    // the first version fails while placing, after the old uninstaller deleted the key,
    // and the key comes back whole.
    ASSERT_TRUE(DeleteFileW((dir + L"\\Skin\\menu.xml").c_str()));
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\Skin\\menu.xml").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(dir + L"\\Skin\\menu.xml\\mine.txt", "the user's"));
    const auto before = UninstallKeyValues();
    const InstallerRun failed = scenario.Run(SampleInstaller(), L"-update");
    EXPECT_EQ(1603u, failed.exitCode);
    EXPECT_EQ(1u, CountLinesStartingWith(failed.lines, L"[err] 安装文件失败,已恢复原有安装"));
    EXPECT_EQ(before, UninstallKeyValues());
    EXPECT_EQ("the user's", ReadFileBytes(dir + L"\\Skin\\menu.xml\\mine.txt"));
    scenario.WaitForSampleStart();
}

// uninst.exe's exit code for each way a removal ends, from a fresh installation each.
TEST_F(DeploymentEntry, UninstallerExitCodes) {
    const struct Case {
        const wchar_t* name;
        bool stopApplication;
        std::function<void(const std::wstring& dir, std::vector<HANDLE>& held)> prepare;
        DWORD exitCode;
        const wchar_t* line;  // a line of the removal; null: none asked for
        bool keyKept;
    } cases[] = {
        {L"removed", true, nullptr, 0, L"[Info] 卸载完成", false},
        // The running application cannot be deleted: renamed and left for the next run,
        // never scheduled for the restart.
        {L"removed, the running application renamed aside", false, nullptr, 0, L"[Info] 卸载完成", false},
        {L"a record changed since it was installed", true,
         [](const std::wstring& dir, std::vector<HANDLE>&) {
             ASSERT_TRUE(WriteFileBytes(dir + L"\\uninstall.xml", ReadFileBytes(dir + L"\\uninstall.xml") + "\r\n"));
         },
         1603, L"[err] 卸载记录校验不符,只删除文件", false},
        {L"a key that registers another uninstaller", true,
         [](const std::wstring&, std::vector<HANDLE>&) { SetUninstallValue("UninstallString", "C:\\Other\\uninst.exe"); },
         1603, L"[Info] 卸载信息属于C:\\Other\\uninst.exe,保留", true},
        {L"a file that would not go", true,
         [](const std::wstring& dir, std::vector<HANDLE>& held) {
             held.push_back(CreateFileW((dir + L"\\Skin\\menu.xml").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                        nullptr));
             ASSERT_NE(INVALID_HANDLE_VALUE, held.back());
         },
         1603, L"[Info] 卸载完成", false},
        {L"another uninstaller at work", true,
         [](const std::wstring&, std::vector<HANDLE>& held) {
             held.push_back(CreateMutexW(nullptr, TRUE, L"Installer"));
             ASSERT_NE(nullptr, held.back());
         },
         1618, L"[err] 另一个安装或卸载程序正在运行,未做任何改动", true},
        // Made first with a DACL that grants nothing: it can be neither opened nor made.
        {L"the guard shut out", true,
         [](const std::wstring&, std::vector<HANDLE>& held) {
             SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
             ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1,
                                                                              &attributes.lpSecurityDescriptor, nullptr));
             held.push_back(CreateMutexW(&attributes, TRUE, L"Installer"));
             LocalFree(attributes.lpSecurityDescriptor);
             ASSERT_NE(nullptr, held.back());
         },
         1618, L"[err] 另一个安装或卸载程序正在运行,未做任何改动", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        RemoveSystemIntegration();
        Scenario scenario(L"e2e-uninst-codes");
        const std::wstring dir = scenario.InstallDir();
        ASSERT_EQ(0u, scenario.Run(SampleInstaller()).exitCode);
        ASSERT_TRUE(scenario.WaitForSampleStart());
        std::vector<DWORD> running = scenario.SampleProcesses();
        if (c.stopApplication) scenario.StopSampleApps();
        std::vector<HANDLE> held;
        if (c.prepare) c.prepare(dir, held);

        // As a deployment tool removes it: the quiet command line of the entry, the
        // quoted program and its arguments.
        const std::string quiet = Text(UninstallKeyValues(), "QuietUninstallString");
        const size_t programEnd = quiet.find("\" ", 1);
        ASSERT_TRUE(quiet.size() > 1 && quiet[0] == '"' && programEnd != std::string::npos) << quiet;
        const InstallerRun removal =
            scenario.Run(AnsiToWide(quiet.substr(1, programEnd - 1)), AnsiToWide(quiet.substr(programEnd + 2)));
        for (HANDLE h : held) {
            ReleaseMutex(h);
            CloseHandle(h);
        }
        EXPECT_EQ(c.exitCode, removal.exitCode);
        if (c.line != nullptr) {
            EXPECT_EQ(1u, CountLinesStartingWith(removal.lines, c.line));
        }
        EXPECT_EQ(c.keyKept, RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        if (c.exitCode == 1618) {
            EXPECT_EQ(1u, removal.lines.size());
            EXPECT_TRUE(FileExists(dir + L"\\uninst.exe"));
            EXPECT_TRUE(FileExists(dir + L"\\uninstall.xml"));
        }
        if (!c.stopApplication) {
            EXPECT_TRUE(FileExists(dir + L"\\Varnu.exe.old"));
        }
        EXPECT_TRUE(NothingPendingBelow({scenario.Root(), SpecialFolder(CSIDL_PROFILE)}));
        // The renamed application no longer runs under its own name; end it by its id.
        for (DWORD id : running) {
            ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
            if (process.Valid() && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT) {
                TerminateProcess(process.Get(), 1);
                WaitForSingleObject(process.Get(), 30000);
            }
        }
    }
}
