// An installation through its life: installed again over itself while the application
// runs, updated into a folder of the updater's choice, and removed by its own
// uninstaller. Each scenario runs the real installer and uninst.exe.
#include <shlobj.h>

#include <algorithm>

#include "common/admin_folder.h"
#include "common/handles.h"
#include "common/text.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

std::wstring SampleInstaller() { return ProgramFromEnvironment(L"VARNU_SETUP"); }

// The error lines of a run, one per line; empty when there are none.
std::string ErrorLines(const std::vector<std::wstring>& lines) {
    std::string errors;
    for (const auto& line : lines) {
        if (line.compare(0, 4, L"[err") == 0) errors += Utf8(line) + "\n";
    }
    return errors;
}

// The lines of a log file without their time stamps ("yyyy-mm-dd hh:mm:ss.mmm ").
std::vector<std::wstring> LogFileLines(const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    std::vector<std::wstring> lines;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        lines.push_back(Utf8ToWide(line.size() > 24 ? line.substr(24) : line));
        at = end + 2;
    }
    return lines;
}

std::vector<std::wstring> Sorted(std::vector<std::wstring> files) {
    std::sort(files.begin(), files.end());
    return files;
}

// Links in folder whose target is target.
size_t CountLinksTo(const std::wstring& folder, const std::wstring& target) {
    size_t count = 0;
    for (const auto& name : ListFiles(folder)) {
        ShellLinkInfo info;
        if (name.find(L'\\') == std::wstring::npos && ReadShellLink(folder + L"\\" + name, info) &&
            lstrcmpiW(info.target.c_str(), target.c_str()) == 0) {
            ++count;
        }
    }
    return count;
}

std::wstring Folder(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// The installation in dir is complete: its links, program group and uninstall
// registration name dir, each once.
void ExpectIntegratedInto(const std::wstring& dir) {
    const std::wstring app = dir + L"\\Varnu.exe";
    EXPECT_EQ(1u, CountLinksTo(Folder(DesktopLink()), app));
    EXPECT_EQ(1u, CountLinksTo(Folder(QuickLaunchLink()), app));
    EXPECT_EQ(Sorted({std::wstring(kProgramGroupLnk) + L".lnk", std::wstring(kUninstallLnk) + L".lnk"}),
              ListFiles(ProgramGroup()));
    EXPECT_EQ(1u, CountLinksTo(ProgramGroup(), app));
    EXPECT_EQ(1u, CountLinksTo(ProgramGroup(), dir + L"\\uninst.exe"));
    for (const auto& value : {std::make_pair("UninstallString", UninstallStringFor(dir, false)),
                              std::make_pair("DisplayIcon", WideToAnsi(app))}) {
        std::string registered;
        EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, value.first, registered)) << value.first;
        EXPECT_EQ(value.second, registered) << value.first;
    }
    // The entry names the verified copy, which holds the shipped uninstaller.
    EXPECT_TRUE(ReadFileBytes(VerifiedUninstallerCopy()) == ReadFileBytes(ProgramFromEnvironment(L"VARNU_SAMPLE_UNINST")));
}

// What the user's folders may not hold: a deletion the system carries out at boot.
std::vector<std::wstring> UserFolders(const Scenario& scenario) {
    return {scenario.Root(), SpecialFolder(CSIDL_PROFILE)};
}

}  // namespace

class Lifecycle : public SampleInstallationTest {};

// The second run finds the first installation's uninst.exe and the application it
// started still running.
TEST_F(Lifecycle, RepeatedInstallReplacesARunningInstallation) {
    Scenario scenario(L"e2e-repeat");
    const std::wstring dir = scenario.InstallDir();
    const InstallerRun first = scenario.Run(SampleInstaller());
    ASSERT_TRUE(first.started);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    const std::vector<DWORD> running = scenario.SampleProcesses();
    ASSERT_EQ(1u, running.size());
    ScopedHandle firstApp(OpenProcess(SYNCHRONIZE, FALSE, running[0]));
    ASSERT_TRUE(firstApp.Valid());

    const std::string record = ReadFileBytes(dir + L"\\uninstall.xml");
    ASSERT_FALSE(record.empty());
    // A file the first installation recorded and the second does not ship: only the old
    // uninstaller, working from the old record, removes it.
    const std::string paths = "<Paths>\r\n";
    std::string oldRecord = record;
    ASSERT_NE(std::string::npos, oldRecord.find(paths));
    oldRecord.insert(oldRecord.find(paths) + paths.size(), "    <File name=\"Retired.txt\" />\r\n");
    ASSERT_TRUE(WriteFileBytes(dir + L"\\uninstall.xml", oldRecord));
    ASSERT_TRUE(WriteFileBytes(dir + L"\\Retired.txt", "retired"));
    ASSERT_TRUE(WriteFileBytes(dir + L"\\CustomRule.txt", "user rule\r\n"));
    ASSERT_TRUE(WriteFileBytes(dir + L"\\Skin\\menu.xml", "damaged"));

    const InstallerRun second = scenario.Run(SampleInstaller());
    ASSERT_TRUE(second.started);
    EXPECT_EQ(0u, second.exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    EXPECT_EQ("", ErrorLines(second.lines));

    // The old uninstaller ran from its verified copy, told this folder, and worked from
    // the old record; it lies outside the installation, so it moved nothing of its own
    // into %TEMP%, and the installer's cleanup removed its staging folder. The old
    // uninstaller met the first application still running, so it had to rename Varnu.exe
    // aside: the installer stops the application only once the uninstaller has ended,
    // and then removes that copy at once. Nothing waits for the restart.
    EXPECT_TRUE(RunFoldersIn(scenario.TempDir()).empty());
    const std::string uninstallerLog = ReadFileBytes(scenario.TempDir() + L"\\Varnu-uninstall.log");
    EXPECT_NE(std::string::npos, uninstallerLog.find(Utf8(L"[Info] 卸载目录" + dir + L"\r\n"))) << uninstallerLog;
    EXPECT_EQ(std::string::npos, uninstallerLog.find(Utf8(L"[Info] 移动卸载程序至")));
    EXPECT_TRUE(NothingPendingBelow(UserFolders(scenario)));
    EXPECT_EQ(0u, CountLinesStartingWith(second.lines, L"[Info] 删除文件" + scenario.TempDir() + L"\\uninst.exe"));
    EXPECT_FALSE(FileExists(dir + L"\\Retired.txt"));
    EXPECT_FALSE(FileExists(dir + L"\\Varnu.exe.old"));

    // The first application was stopped; only the new start runs.
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(firstApp.Get(), 60000));
    const std::vector<DWORD> now = scenario.SampleProcesses();
    EXPECT_EQ(1u, now.size());
    EXPECT_TRUE(std::find(now.begin(), now.end(), running[0]) == now.end());
    EXPECT_EQ((std::vector<std::wstring>{L"", L""}), scenario.Launches());

    // The new files and record, the user's file kept.
    std::vector<std::wstring> expected = SampleProgramFiles();
    for (const wchar_t* other :
         {L"CustomRule.txt", L"config.ini", L"files.crc", L"launch.log", L"uninstall.xml"}) {
        expected.push_back(other);
    }
    EXPECT_EQ(Sorted(expected), ListFiles(dir));
    const std::wstring tree = ProgramFromEnvironment(L"VARNU_SAMPLE_TREE");
    EXPECT_EQ(ReadFileBytes(tree + L"\\Skin\\menu.xml"), ReadFileBytes(dir + L"\\Skin\\menu.xml"));
    EXPECT_EQ(ReadFileBytes(ProgramFromEnvironment(L"VARNU_SAMPLE_APP")), ReadFileBytes(dir + L"\\Varnu.exe"));
    EXPECT_EQ("user rule\r\n", ReadFileBytes(dir + L"\\CustomRule.txt"));
    EXPECT_EQ(record, ReadFileBytes(dir + L"\\uninstall.xml"));
    EXPECT_FALSE(ReadIniString(dir + L"\\config.ini", L"interface", L"serialguid").empty());
    ExpectIntegratedInto(dir);
}

// The application's updater passes "-update", with or without the folder to update.
TEST_F(Lifecycle, UpdateInstallsIntoTheNamedFolderAndRestartsWithUpdate) {
    const struct {
        const wchar_t* scenario;
        const wchar_t* folder;  // below the scenario root; null: no "-dir"
    } cases[] = {
        {L"e2e-update-dir", L"My Apps\\Varnu X"},
        {L"e2e-update", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.scenario));
        RemoveSystemIntegration();
        Scenario scenario(c.scenario);
        const std::wstring dir = c.folder != nullptr ? scenario.Root() + L"\\" + c.folder : scenario.InstallDir();
        const std::wstring arguments = c.folder != nullptr ? L"-update -dir \"" + dir + L"\"" : L"-update";
        ASSERT_FALSE(FileExists(dir));

        const InstallerRun run = scenario.Run(SampleInstaller(), arguments);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(0u, run.exitCode);
        ASSERT_TRUE(scenario.WaitForSampleStart());
        EXPECT_EQ("", ErrorLines(run.lines));

        std::vector<std::wstring> expected = SampleProgramFiles();
        for (const wchar_t* made : {L"config.ini", L"files.crc", L"launch.log", L"uninstall.xml"}) {
            expected.push_back(made);
        }
        EXPECT_EQ(Sorted(expected), ListFiles(dir));
        EXPECT_EQ(std::vector<std::wstring>{L"-update"}, Scenario::Launches(dir));
        EXPECT_EQ(1u, scenario.SampleProcesses().size());
        ExpectIntegratedInto(dir);
        if (c.folder != nullptr) {
            // The user-data folder is made all the same; no program goes there.
            EXPECT_TRUE(IsDirectory(scenario.InstallDir()));
            EXPECT_TRUE(ListFiles(scenario.InstallDir()).empty());
        }
    }
}

TEST_F(Lifecycle, UninstallRemovesWhatTheInstallationMadeAndKeepsUserFiles) {
    Scenario scenario(L"e2e-uninstall");
    const std::wstring dir = scenario.InstallDir();
    ASSERT_TRUE(scenario.Run(SampleInstaller()).started);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    scenario.StopSampleApps();
    ASSERT_TRUE(scenario.SampleProcesses().empty());
    ASSERT_TRUE(WriteFileBytes(dir + L"\\CustomRule.txt", "user rule\r\n"));
    const std::wstring config = dir + L"\\config.ini";
    ASSERT_FALSE(ReadIniString(config, L"interface", L"serialguid").empty());
    // A setting of the application's own beside the identifier.
    ASSERT_TRUE(WritePrivateProfileStringW(L"interface", L"theme", L"dark", config.c_str()));

    // Run returns once the uninstaller's process has ended, and it follows the verified
    // copy it hands over to; the mutex went with them. The copy writes the log.
    const InstallerRun removal = scenario.Run(dir + L"\\uninst.exe", L"/S");
    ASSERT_TRUE(removal.started);
    EXPECT_EQ(0u, removal.exitCode);
    ScopedHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, L"Installer"));
    EXPECT_FALSE(mutex.Valid());
    const std::vector<std::wstring> lines = LogFileLines(scenario.TempDir() + L"\\Varnu-uninstall.log");
    EXPECT_TRUE(HasLinesInOrder(lines, {L"[Info] 卸载目录" + dir, L"[Info] 卸载完成"}));
    EXPECT_EQ("", ErrorLines(lines));

    EXPECT_EQ(Sorted({L"CustomRule.txt", L"config.ini", L"launch.log"}), ListFiles(dir));
    EXPECT_FALSE(FileExists(dir + L"\\Skin"));
    EXPECT_EQ("user rule\r\n", ReadFileBytes(dir + L"\\CustomRule.txt"));
    EXPECT_EQ(L"", ReadIniString(config, L"interface", L"serialguid"));
    EXPECT_EQ(L"dark", ReadIniString(config, L"interface", L"theme"));
    for (const std::wstring& made : {DesktopLink(), QuickLaunchLink(), ProgramGroup()}) {
        EXPECT_FALSE(FileExists(made)) << Utf8(made);
    }
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    // The uninstaller the user started moved itself out of the installation into a new
    // folder of its own in %TEMP%, where the installer's next run removes it; nothing
    // waits for the restart.
    const std::vector<std::wstring> left = RunFoldersIn(scenario.TempDir());
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(std::vector<std::wstring>{L"uninst.exe"}, ListFiles(left[0]));
    EXPECT_TRUE(NothingPendingBelow(UserFolders(scenario)));
}

// Removed as the program group's link removes it, from the installation folder, an
// installation with nothing of the user's in it goes whole: the uninstaller there hands
// over to its verified copy, which is not in the folder it removes. The copy's own
// folder goes as well: what still runs of it (the copy itself) waits for the restart
// under another name, with the folder; an installation made before then uses the
// folder again.
TEST_F(Lifecycle, UninstallFromTheInstallationFolderLeavesTheFolderGone) {
    Scenario scenario(L"e2e-uninstall-whole");
    const std::wstring dir = scenario.InstallDir();
    ASSERT_TRUE(scenario.Run(SampleInstaller()).started);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    scenario.StopSampleApps();
    ASSERT_TRUE(DeleteFileW((dir + L"\\launch.log").c_str()));  // the sample application's, not the installation's

    std::wstring copyFolder;
    ASSERT_EQ(1, OpenAdministratorsFolder(InstallationUserSid(), false, &copyFolder));
    ASSERT_TRUE(FileExists(copyFolder + L"\\uninst.exe"));

    const InstallerRun removal = scenario.Run(dir + L"\\uninst.exe", L"/S");
    ASSERT_TRUE(removal.started);
    EXPECT_EQ(0u, removal.exitCode);
    EXPECT_FALSE(FileExists(dir));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_TRUE(NothingPendingBelow(UserFolders(scenario)));

    EXPECT_FALSE(FileExists(copyFolder + L"\\uninst.exe"));
    if (IsDirectory(copyFolder)) {
        const std::vector<std::wstring> pending = PendingDeletions();
        const auto waits = [&](const std::wstring& path) {
            return std::find_if(pending.begin(), pending.end(), [&](const std::wstring& p) {
                       return lstrcmpiW(p.c_str(), path.c_str()) == 0;
                   }) != pending.end();
        };
        for (const std::wstring& left : ListFiles(copyFolder)) EXPECT_TRUE(waits(copyFolder + L"\\" + left)) << Utf8(left);
        EXPECT_TRUE(waits(copyFolder));
    }

    // The next installation writes its copy there again.
    ASSERT_TRUE(scenario.Run(SampleInstaller()).started);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    scenario.StopSampleApps();
    EXPECT_TRUE(FileExists(copyFolder + L"\\uninst.exe"));
    ExpectIntegratedInto(dir);
}

// A 64-bit application (a packager's tree may ship one) holding a file of the
// installation: the 32-bit installer finds it by its image name, stops it, and the
// update completes.
TEST_F(Lifecycle, UpdateStopsA64BitApplicationThatHoldsItsFiles) {
    Scenario scenario(L"e2e-app64");
    const InstallerRun install = scenario.Run(SampleInstaller());
    ASSERT_EQ(0u, install.exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    scenario.StopSampleApps();
    const std::wstring dir = scenario.InstallDir();
    const std::wstring application = dir + L"\\Varnu.exe";
    ASSERT_TRUE(CopyFileTo(ProgramFromEnvironment(L"VARNU_SAMPLE_APP64"), application));

    std::wstring command = L"\"" + application + L"\" -hold Skin\\menu.xml";
    STARTUPINFOW startup = {sizeof(startup)};
    PROCESS_INFORMATION started = {};
    ASSERT_TRUE(CreateProcessW(application.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                               &startup, &started));
    ScopedHandle process(started.hProcess);
    CloseHandle(started.hThread);
    // Held once an open that shares everything is refused; the probe is closed before
    // each pause, so that it never stands in the application's way.
    const std::wstring held = dir + L"\\Skin\\menu.xml";
    bool holding = false;
    for (int attempt = 0; attempt < 300 && !holding; ++attempt) {
        {
            ScopedHandle probe(CreateFileW(held.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
            holding = !probe.Valid() && GetLastError() == ERROR_SHARING_VIOLATION;
        }
        if (!holding) Sleep(100);
    }
    ASSERT_TRUE(holding) << "the 64-bit application never held its file";

    const InstallerRun update = scenario.Run(SampleInstaller(), L"-update");
    const bool ended = WaitForSingleObject(process.Get(), 10000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.Get(), 0);
    EXPECT_TRUE(ended) << "the 64-bit application still runs";
    EXPECT_EQ(0u, update.exitCode);
    EXPECT_EQ("", ErrorLines(update.lines));
    EXPECT_EQ(ReadFileBytes(ProgramFromEnvironment(L"VARNU_SAMPLE_APP")), ReadFileBytes(application));
    EXPECT_TRUE(scenario.WaitForSampleStart());
}

// The file's identity on its volume: the same after a rename, another for a new copy.
unsigned long long FileIdOf(const std::wstring& path) {
    ScopedHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &info)) return 0;
    return (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// An update to another build whose archive gives a file the same length and time as
// before but other data: that file is written; the files the previous run placed with
// the data this archive holds stay where they are; the record is the fresh install's.
TEST_F(Lifecycle, UpdateWritesAFileRebuiltAtTheSameLengthAndLeavesTheSameFilesInPlace) {
    const std::wstring oldTree = ProgramFromEnvironment(L"VARNU_SAMPLE_TREE");
    const std::wstring newTree = ProgramFromEnvironment(L"VARNU_SAMPLE_TREE_V2");
    const std::string oldMenu = ReadFileBytes(oldTree + L"\\Skin\\menu.xml");
    const std::string newMenu = ReadFileBytes(newTree + L"\\Skin\\menu.xml");
    ASSERT_EQ(oldMenu.size(), newMenu.size());
    ASSERT_NE(oldMenu, newMenu);

    Scenario scenario(L"e2e-same-length");
    const std::wstring dir = scenario.InstallDir();
    ASSERT_EQ(0u, scenario.Run(SampleInstaller()).exitCode);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    scenario.StopSampleApps();
    ASSERT_EQ(oldMenu, ReadFileBytes(dir + L"\\Skin\\menu.xml"));
    const std::string record = ReadFileBytes(dir + L"\\uninstall.xml");
    const unsigned long long logo = FileIdOf(dir + L"\\Skin\\logo.png");
    const unsigned long long dialog = FileIdOf(dir + L"\\Skin\\DlgMain.xml");
    const unsigned long long menu = FileIdOf(dir + L"\\Skin\\menu.xml");
    ASSERT_NE(0u, logo);

    const InstallerRun update = scenario.Run(ProgramFromEnvironment(L"VARNU_SETUP_V2"), L"-update");
    EXPECT_EQ(0u, update.exitCode);
    EXPECT_EQ("", ErrorLines(update.lines));
    EXPECT_EQ(newMenu, ReadFileBytes(dir + L"\\Skin\\menu.xml"));
    EXPECT_NE(menu, FileIdOf(dir + L"\\Skin\\menu.xml"));
    EXPECT_EQ(logo, FileIdOf(dir + L"\\Skin\\logo.png"));
    EXPECT_EQ(dialog, FileIdOf(dir + L"\\Skin\\DlgMain.xml"));
    EXPECT_EQ(ReadFileBytes(oldTree + L"\\Skin\\logo.png"), ReadFileBytes(dir + L"\\Skin\\logo.png"));
    EXPECT_EQ(record, ReadFileBytes(dir + L"\\uninstall.xml"));
    EXPECT_TRUE(scenario.WaitForSampleStart());
}
