// End-to-end harness: runs an installer in a scenario folder of its own (APPDATA, TMP
// and TEMP point into it), collects its debug-output lines in order through the capture
// loop, and reads back what the run left: files, uninstall.xml, registry values, shell
// links, config.ini and the starts of the sample application.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

// Windows path of a program or folder that CMake hands over as a Unix path in an
// environment variable; empty, and a test failure, when the variable is unset.
std::wstring ProgramFromEnvironment(const wchar_t* variable);

struct InstallerRun {
    bool started = false;  // false: the program could not be started at all
    DWORD exitCode = 0;
    std::vector<std::wstring> lines;
};

class Scenario {
public:
    // A fresh folder %TEMP%\varnu-tests\<name> with empty AppData and Temp folders.
    explicit Scenario(const std::wstring& name);
    // Ends every sample Varnu.exe that runs from inside the scenario folder.
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    const std::wstring& Root() const { return root_; }
    const std::wstring& AppData() const { return appData_; }
    const std::wstring& TempDir() const { return temp_; }  // no trailing separator
    std::wstring InstallDir() const { return appData_ + L"\\Varnu"; }

    // Sets a further variable of the installer's environment (replacing one of the
    // same name); APPDATA, TMP and TEMP are always the scenario's. Wine takes its own
    // settings such as WINEDLLOVERRIDES from the Unix environment, not from this block.
    void SetVariable(const std::wstring& name, const std::wstring& value);
    // The environment block the installer gets.
    std::vector<wchar_t> EnvironmentBlock() const;

    // Runs "<program>" <arguments> as a debuggee with the scenario's environment.
    InstallerRun Run(const std::wstring& program, const std::wstring& arguments = L"");
    // The same, killing the program at the first line for which killAt returns true.
    InstallerRun RunUntil(const std::wstring& program, const std::wstring& arguments,
                          const std::function<bool(const std::wstring&)>& killAt);

    // Waits until a sample application started since the last Run has recorded its
    // start; false when none did within the limit.
    bool WaitForSampleStart(DWORD milliseconds = 60000);
    // The arguments of each start recorded in InstallDir()\launch.log, in order.
    std::vector<std::wstring> Launches() const;
    // The same for the sample application installed in folder.
    static std::vector<std::wstring> Launches(const std::wstring& folder);
    // Sample applications installed in folder, outside Root(), count as the scenario's
    // too: they are listed and stopped with the others.
    void WatchFolder(const std::wstring& folder);
    // Identifiers of the sample Varnu.exe processes running from inside Root().
    std::vector<DWORD> SampleProcesses() const;
    // Signals "VarnuSampleQuit" and waits for the scenario's sample processes to end
    // (terminating one that does not).
    void StopSampleApps();

private:
    std::wstring root_;
    std::wstring appData_;
    std::wstring temp_;
    std::vector<std::wstring> watched_;  // Root() and the folders added
    std::vector<std::pair<std::wstring, std::wstring>> variables_;
    HANDLE startedEvent_ = nullptr;
};

// The expected lines occur in lines in this order (other lines may lie between them).
::testing::AssertionResult HasLinesInOrder(const std::vector<std::wstring>& lines,
                                           const std::vector<std::wstring>& expected);
// Number of lines that begin with prefix.
size_t CountLinesStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix);

// Relative paths of every file below folder (folders themselves not listed), sorted;
// none for an empty folder path.
std::vector<std::wstring> ListFiles(const std::wstring& folder);
bool CopyFileTo(const std::wstring& source, const std::wstring& destination);

// The folders a run makes for itself in a temporary folder (Varnu- and eight hexadecimal
// digits), full paths, sorted.
std::vector<std::wstring> RunFoldersIn(const std::wstring& tempDir);
// The staging folder a run names in its line "[Info] 解压文件<folder>\Varnu.zip 临时目录
// <folder>"; empty when there is no such line or the folder is not one of the run's
// folders in tempDir.
std::wstring StagingFolderOf(const std::vector<std::wstring>& lines, const std::wstring& tempDir);

// What an installation of the sample tree makes outside the scenario folder: the
// uninstall key and the links named by the tree's Install.xml.
inline constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnu";
inline constexpr wchar_t kDesktopLnk[] = L"Varnu客户端";
inline constexpr wchar_t kProgramGroupLnk[] = L"运行Varnu";
inline constexpr wchar_t kUninstallLnk[] = L"卸载Varnu";
inline constexpr wchar_t kProgramGroupName[] = L"Varnu 桌面版";
inline constexpr wchar_t kToolTip[] = L"打开Varnu客户端";
std::wstring DesktopLink();
std::wstring ProgramGroup();
std::wstring QuickLaunchLink();
// Windows has a Quick Launch folder; a new Wine prefix does not, and the installer
// does not create it.
void CreateQuickLaunchFolder();
// The links, program group and uninstall key are shared by all scenarios; they are
// removed before and after a run so that a scenario sees only what its own runs made.
void RemoveSystemIntegration();

// The verified copy of the uninstaller the installer keeps for the user the programs
// under test run as (the test process's own), in the administrators-only folder.
std::wstring VerifiedUninstallerCopy();
// The values UninstallString and QuietUninstallString take for an installation in dir.
std::string UninstallStringFor(const std::wstring& dir, bool quiet);
// No deletion at restart is pending for a path below any of folders.
::testing::AssertionResult NothingPendingBelow(const std::vector<std::wstring>& folders);

// Whether the sample installer carries uninst.exe.
bool SampleHasUninstaller();
// Files the sample tree puts in the installation directory, relative, sorted.
std::vector<std::wstring> SampleProgramFiles();

// The name attributes of the "File" elements of an uninstall record's bytes, in order.
std::vector<std::wstring> RecordedFiles(const std::string& record);

// Every value of the uninstall key (HKLM, 32-bit view): its type and bytes.
std::map<std::string, std::pair<DWORD, std::string>> UninstallKeyValues();

// A REG_SZ value read with the narrow registry calls (ANSI code page text).
bool ReadRegistryString(HKEY root, const std::string& subKey, const std::string& name, std::string& value);
bool RegistryKeyExists(HKEY root, const std::string& subKey);
void DeleteRegistryTree(HKEY root, const std::string& subKey);

// A value of an initialisation file; empty when missing.
std::wstring ReadIniString(const std::wstring& path, const wchar_t* section, const wchar_t* key);

// Scenarios that install the sample with its uninstaller. The links, program group and
// uninstall key are shared by all scenarios: each starts and ends without them.
class SampleInstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SampleHasUninstaller()) GTEST_SKIP() << "the sample installer carries no uninst.exe";
        RemoveSystemIntegration();
        CreateQuickLaunchFolder();
    }
    void TearDown() override { RemoveSystemIntegration(); }
};
