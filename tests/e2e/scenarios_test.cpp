// The installer run end to end: a plain installation, a refused second instance, and
// runs whose payload cannot be written.
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>

#include "common/text.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

// Checks the installer from outside, by its exit code, its log lines and what it leaves on disk,
// in the registry and among the running processes. The PlainInstall tests share one run, made
// before the first of them, and only read its results, so they can run in any order. The two later
// tests build a Scenario of their own: one holds the installer's mutex during the run, the other
// runs an installer without a usable payload over a planted application. The expected version,
// publisher, address and program paths come from environment variables.
const wchar_t kCleanupLine[] = L"[Info] 清空临时文件";
const wchar_t kWorkerDoneLine[] = L"[Info] 安装线程执行完成";

// An unset variable reads as an empty string, because the buffer starts zeroed. A value has to fit
// in 4095 characters plus its terminator.
std::wstring Variable(const wchar_t* name) {
    wchar_t value[4096] = {};
    GetEnvironmentVariableW(name, value, 4096);
    return value;
}

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

}  // namespace

// One plain run of the shipped installer with no previous installation; each test
// checks one part of what it did.
class PlainInstall : public ::testing::Test {
protected:
    // googletest calls this once for the whole suite, so the installer runs once however many
    // tests follow. Leftover integration is removed first, since links or keys from an earlier run
    // could otherwise satisfy the checks.
    static void SetUpTestSuite() {
        RemoveSystemIntegration();
        CreateQuickLaunchFolder();
        scenario_ = new Scenario(L"e2e-plain");
        run_ = new InstallerRun(scenario_->Run(ProgramFromEnvironment(L"VARNU_SETUP")));
        // The shell starts the application before the installer exits.
        sampleProcessesAtExit_ = scenario_->SampleProcesses().size();
        // The wait has to come after the process count above: a start that only happened during
        // the wait would otherwise be counted as running at the installer's exit.
        sampleStarted_ = scenario_->WaitForSampleStart();
    }
    static void TearDownTestSuite() {
        delete scenario_;
        delete run_;
        scenario_ = nullptr;
        run_ = nullptr;
        RemoveSystemIntegration();
    }
    const Scenario& scenario() const { return *scenario_; }
    const InstallerRun& run() const { return *run_; }
    std::wstring InstallDir() const { return scenario_->InstallDir(); }

    // Static because googletest builds a new fixture object for each test, while the scenario and
    // its run have to last for the whole suite. SetUpTestSuite allocates both and
    // TearDownTestSuite deletes them.
    static Scenario* scenario_;
    static InstallerRun* run_;
    static size_t sampleProcessesAtExit_;
    static bool sampleStarted_;
};
Scenario* PlainInstall::scenario_ = nullptr;
InstallerRun* PlainInstall::run_ = nullptr;
size_t PlainInstall::sampleProcessesAtExit_ = 0;
bool PlainInstall::sampleStarted_ = false;

TEST_F(PlainInstall, ExitsWithZeroAfterTheWorkerLinesInOrder) {
    ASSERT_TRUE(run().started);
    EXPECT_EQ(0u, run().exitCode);
    // The run stages in a folder of its own in the temporary folder.
    const std::wstring staging = StagingFolderOf(run().lines, scenario().TempDir());
    ASSERT_FALSE(staging.empty());
    // The cleanup line stands once in this list although the run logs it twice in a row. The
    // position of the second one and of the last line is therefore checked separately below.
    EXPECT_TRUE(HasLinesInOrder(run().lines, {
        L"[Info] 解压文件" + staging + L"\\Varnu.zip 临时目录" + staging,
        L"[Info] 读取Install.xml文件配置信息",
        L"[Info] 读取Install.xml文件列表",
        L"[Info] 筛选并拷贝Install.xml中需要覆盖的文件至appdata",
        L"[Info] 读取解压后的临时文件",
        L"[Info] 拷贝文件至安装目录,记录文件目录",
        L"[Info] 添加卸载xml的路径",
        L"[Info] 创建开始菜单",
        L"[Info] 写入注册表及卸载",
        L"[Info] 创建桌面快捷方式",
        L"[Info] 添加快速启动栏",
        kCleanupLine,
        kWorkerDoneLine,
    }));
    // The worker's cleanup line is followed at once by the cleanup's own, and the
    // worker's last line is the last line of the run.
    EXPECT_EQ(2u, CountLinesStartingWith(run().lines, kCleanupLine));
    const auto cleanup = std::find(run().lines.begin(), run().lines.end(), kCleanupLine);
    // Both conditions have to hold before the line after the cleanup line is read, or the iterator
    // would be dereferenced at the end of the log.
    ASSERT_TRUE(cleanup != run().lines.end() && cleanup + 1 != run().lines.end());
    EXPECT_EQ(kCleanupLine, *(cleanup + 1));
    ASSERT_FALSE(run().lines.empty());
    EXPECT_EQ(kWorkerDoneLine, run().lines.back());
    // The prefix has no closing bracket, so it matches lines with an error number, such as
    // "[err=32]", as well as plain "[err]" ones.
    EXPECT_EQ(0u, CountLinesStartingWith(run().lines, L"[err"));
}

TEST_F(PlainInstall, EmptiesTheTemporaryArea) {
    EXPECT_TRUE(RunFoldersIn(scenario().TempDir()).empty());
    // Only the run's log file stays.
    EXPECT_EQ(std::vector<std::wstring>{L"Varnu-setup.log"}, ListFiles(scenario().TempDir()));
}

TEST_F(PlainInstall, InstallsTheTreeWithoutTheManifest) {
    std::vector<std::wstring> expected = SampleProgramFiles();
    // These four are made during or after the installation and are not shipped. launch.log comes
    // from the application itself, so this list relies on the suite's setup having waited for the
    // start.
    for (const wchar_t* made : {L"config.ini", L"files.crc", L"launch.log", L"uninstall.xml"}) expected.push_back(made);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, ListFiles(InstallDir()));

    const std::wstring tree = ProgramFromEnvironment(L"VARNU_SAMPLE_TREE");
    for (const auto& f : ListFiles(tree)) {
        if (f == L"Install.xml") continue;
        EXPECT_EQ(ReadFileBytes(tree + L"\\" + f), ReadFileBytes(InstallDir() + L"\\" + f)) << Utf8(f);
    }
    // The application's program has a source file of its own, so it is compared apart from the
    // tree.
    EXPECT_EQ(ReadFileBytes(ProgramFromEnvironment(L"VARNU_SAMPLE_APP")),
              ReadFileBytes(InstallDir() + L"\\Varnu.exe"));
}

TEST_F(PlainInstall, RecordsTheInstalledFilesAndShortcutTexts) {
    const std::string record = ReadFileBytes(InstallDir() + L"\\uninstall.xml");
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Paths>\r\n";
    EXPECT_EQ(head, record.substr(0, head.size()));
    // The tree's files, and the CRCs an update compares with its archive's.
    std::vector<std::wstring> files = SampleProgramFiles();
    files.push_back(L"files.crc");
    for (const auto& f : files) {
        const std::string element = "    <File name=\"" + Utf8(f) + "\" />\r\n";
        EXPECT_NE(std::string::npos, record.find(element)) << element;
    }
    size_t count = 0;
    for (size_t at = record.find("<File "); at != std::string::npos; at = record.find("<File ", at + 1)) ++count;
    // Finding each name proves that none is missing; the equal count proves that nothing else is
    // listed, such as config.ini, launch.log or the record itself.
    EXPECT_EQ(files.size(), count);
    const std::string tail = "</Paths>\r\n<Shortcut>\r\n"
                             "    <DesktopLnk name=\"" + Utf8(kDesktopLnk) + "\" />\r\n"
                             "    <ProgramGroupLnk name=\"" + Utf8(kProgramGroupLnk) + "\" />\r\n"
                             "    <ProgramGroupName name=\"" + Utf8(kProgramGroupName) + "\" />\r\n"
                             "    <UninstallLnk name=\"" + Utf8(kUninstallLnk) + "\" />\r\n"
                             "    <ToolTip name=\"" + Utf8(kToolTip) + "\" />\r\n"
                             "</Shortcut>\r\n";
    // The sizes are unsigned: with a record shorter than the tail, the subtraction below would
    // wrap to a huge offset and substr would throw.
    ASSERT_GE(record.size(), tail.size());
    EXPECT_EQ(tail, record.substr(record.size() - tail.size()));
}

TEST_F(PlainInstall, CreatesTheShellLinks) {
    const std::wstring app = InstallDir() + L"\\Varnu.exe";
    const std::wstring uninstaller = InstallDir() + L"\\uninst.exe";
    const struct {
        std::wstring link;
        std::wstring target;
        std::wstring workingDirectory;
    } cases[] = {
        {DesktopLink(), app, InstallDir()},
        {ProgramGroup() + L"\\" + kProgramGroupLnk + L".lnk", app, InstallDir()},
        {ProgramGroup() + L"\\" + kUninstallLnk + L".lnk", uninstaller, L""},
        {QuickLaunchLink(), app, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.link));
        ShellLinkInfo info;
        // The sample may come without an uninstaller. This row then checks that the link is
        // absent, while the other three links are always required.
        if (c.target == uninstaller && !SampleHasUninstaller()) {
            // A link is made only to a target that exists.
            EXPECT_FALSE(FileExists(c.link));
            continue;
        }
        ASSERT_TRUE(ReadShellLink(c.link, info));
        EXPECT_EQ(Utf8(c.target), Utf8(info.target));
        EXPECT_EQ(Utf8(c.workingDirectory), Utf8(info.workingDirectory));
        EXPECT_EQ(Utf8(kToolTip), Utf8(info.description));
        EXPECT_EQ(Utf8(c.target), Utf8(info.iconPath));
        EXPECT_EQ(0, info.iconIndex);
        EXPECT_EQ("", Utf8(info.arguments));
    }
}

TEST_F(PlainInstall, RegistersTheUninstallEntry) {
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"DisplayIcon", WideToAnsi(InstallDir() + L"\\Varnu.exe")},
        {"DisplayName", WideToAnsi(kProgramGroupName)},
        {"DisplayVersion", Utf8(Variable(L"VARNU_EXPECTED_VERSION"))},
        {"Publisher", Utf8(Variable(L"VARNU_EXPECTED_PUBLISHER"))},
        {"UninstallString", UninstallStringFor(InstallDir(), false)},
        {"UrlInfoAbout", Utf8(Variable(L"VARNU_EXPECTED_URL"))},
    };
    for (const auto& c : cases) {
        std::string value;
        EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, c.name, value)) << c.name;
        EXPECT_EQ(c.value, value) << c.name;
    }
}

TEST_F(PlainInstall, WritesTheClientIdentifier) {
    const std::wstring id = ReadIniString(InstallDir() + L"\\config.ini", L"interface", L"serialguid");
    const std::wstring version = Variable(L"VARNU_EXPECTED_VERSION");
    // The length is asserted first because substr throws when its start lies beyond the end. The
    // tail starts at 90 and holds "19" plus the version, hence 92 + version: a version of 7
    // characters gives 99. Characters 0 to 31 and 44 to 89 are covered by the length alone.
    ASSERT_EQ(92 + version.size(), id.size()) << Utf8(id);
    EXPECT_EQ(L"190000001619", id.substr(32, 12));
    EXPECT_EQ(L"19" + version, id.substr(90));
}

TEST_F(PlainInstall, StartsTheApplicationWithoutArguments) {
    EXPECT_EQ(1u, sampleProcessesAtExit_);
    ASSERT_TRUE(sampleStarted_);
    // One empty string means one launch with an empty command line; no launch at all would be an
    // empty list.
    EXPECT_EQ(std::vector<std::wstring>{L""}, scenario().Launches());
}

// The guard held by another process, or made first by one with rights that shut every
// other process out (a DACL granting nothing): either way another installer is at work.
TEST(SecondInstance, ExitsAtOnceWith1618WithoutTouchingAnything) {
    const struct {
        const char* name;
        const wchar_t* sddl;  // the guard's security descriptor; null: the default
    } cases[] = {
        {"held", nullptr},
        {"shut out", L"D:P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario(L"e2e-second");
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
        if (c.sddl != nullptr) {
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                             &attributes.lpSecurityDescriptor, nullptr));
        }
        // The mutex is created already owned by this thread. The descriptor does not limit the
        // handle returned here, so even the row that shuts everyone out can release and close it.
        HANDLE first = CreateMutexW(c.sddl != nullptr ? &attributes : nullptr, TRUE, L"InstallWnd");
        // Read at once, because the LocalFree call that follows may change the thread's last
        // error. LocalFree accepts the null descriptor of the first row.
        const DWORD created = GetLastError();
        LocalFree(attributes.lpSecurityDescriptor);
        ASSERT_NE(nullptr, first);
        // CreateMutexW also succeeds when the name exists, but then returns the existing mutex and
        // ignores the descriptor, so the row would not test what it says.
        ASSERT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), created) << "another installer is running";
        const InstallerRun run = scenario.Run(ProgramFromEnvironment(L"VARNU_SETUP"));
        ReleaseMutex(first);
        // Closing the last handle destroys the mutex. The next row needs that, since it has to
        // create the mutex anew with its own descriptor.
        CloseHandle(first);

        ASSERT_TRUE(run.started);
        EXPECT_EQ(1618u, run.exitCode);
        // The whole log is compared, so one extra line, even an informational one, fails the test.
        EXPECT_EQ(std::vector<std::wstring>{L"[err] 另一个安装程序正在运行,未做任何改动"}, run.lines);
        // Its line goes to the log file, nothing else to the temporary folder.
        EXPECT_EQ(std::vector<std::wstring>{L"Varnu-setup.log"}, ListFiles(scenario.TempDir()));
        EXPECT_TRUE(RunFoldersIn(scenario.TempDir()).empty());
        EXPECT_FALSE(FileExists(scenario.InstallDir()));
        EXPECT_TRUE(scenario.SampleProcesses().empty());
    }
}

// The payload cannot be written: the run says so, cleans up, starts no worker, launches
// nothing and ends with 1603, although an application is already installed.
TEST(PayloadNotWritten, RunEndsAfterCleanupWith1603) {
    Scenario scenario(L"e2e-no-payload");
    ASSERT_TRUE(CreateDirectoryW(scenario.InstallDir().c_str(), nullptr));
    // With an application in place there is something the installer could start, which gives the
    // checks for no launch below their meaning.
    ASSERT_TRUE(CopyFileTo(ProgramFromEnvironment(L"VARNU_SAMPLE_APP"), scenario.InstallDir() + L"\\Varnu.exe"));

    const InstallerRun run = scenario.Run(ProgramFromEnvironment(L"VARNU_SETUP_NO_PAYLOAD"));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(1603u, run.exitCode);
    EXPECT_EQ(1u, CountLinesStartingWith(run.lines, L"[err] 写入安装包失败" + scenario.TempDir()));
    // Once in the payload writer, once more in the entry.
    EXPECT_EQ(2u, CountLinesStartingWith(run.lines, kCleanupLine));
    // Neither the worker's unpacking line nor its closing line may appear, which shows that the
    // run stopped before the worker.
    EXPECT_EQ(0u, CountLinesStartingWith(run.lines, L"[Info] 解压文件"));
    EXPECT_EQ(0u, CountLinesStartingWith(run.lines, kWorkerDoneLine));
    EXPECT_EQ(std::vector<std::wstring>{L"Varnu-setup.log"}, ListFiles(scenario.TempDir()));
    EXPECT_TRUE(RunFoldersIn(scenario.TempDir()).empty());  // made for the archive, removed again
    EXPECT_TRUE(scenario.SampleProcesses().empty());
    // The process check above sees only what is still running; a missing launch log also rules out
    // an application that started and has already ended.
    EXPECT_FALSE(FileExists(scenario.InstallDir() + L"\\launch.log"));
    // The folder still holds just the planted program: no record, configuration or CRC file was
    // added.
    EXPECT_EQ(std::vector<std::wstring>{L"Varnu.exe"}, ListFiles(scenario.InstallDir()));
}
