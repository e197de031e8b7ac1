// The trust boundary end to end: the installation folder and its uninstall.xml belong to
// the unelevated user, so what the elevated installer and uninst.exe start, terminate
// and delete is checked against what the installer kept under HKLM.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "common/handles.h"
#include "common/product.h"
#include "common/text.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

std::wstring SampleInstaller() { return ProgramFromEnvironment(L"VARNU_SETUP"); }

// Starts a copy of the sleeper helper at path; the caller owns the process.
HANDLE StartSleeperAs(const std::wstring& path) {
    CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
    if (!CopyFileTo(TestHelper(L"sleeper.exe"), path)) return nullptr;
    return StartProcess(L"\"" + path + L"\" 120000");
}

bool Ended(HANDLE process, DWORD milliseconds) { return WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0; }

void DeleteUninstallValue(const char* name) {
    ScopedKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKeyA, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, key.Put()),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key.Get(), name), ERROR_SUCCESS);
}

// Replaces the first occurrence of what in the record at path.
void EditRecord(const std::wstring& path, const std::string& what, const std::string& with) {
    std::string record = ReadFileBytes(path);
    const size_t at = record.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    record.replace(at, what.size(), with);
    ASSERT_TRUE(WriteFileBytes(path, record));
}

}  // namespace

class TrustBoundary : public SampleInstallationTest {};

// The previous installation's uninst.exe in its folder is the user's and is never
// started, swapped or not: the update runs the verified copy in the administrators-only
// folder. A copy that is not the recorded program (swapped), no copy (an installation
// made before the copy was kept), or no digest recorded at all (made before digests were
// kept): the installer starts nothing, removes the recorded files itself and completes
// the update.
TEST_F(TrustBoundary, UninstallerThatIsNotOursIsNeverStartedAndTheUpdateCompletes) {
    enum Change { kSwapInFolder, kSwapCopy, kNoCopy, kNoDigest };
    const struct {
        const wchar_t* scenario;
        Change change;
        const wchar_t* line;  // null: the verified copy runs, and no line of the check
        bool lineNamesCopy;
    } cases[] = {
        {L"e2e-trust-swapped", kSwapInFolder, nullptr, false},
        {L"e2e-trust-swapped-copy", kSwapCopy, L"[err] 卸载程序校验不符", true},
        {L"e2e-trust-no-copy", kNoCopy, L"[Info] 卸载程序没有校验过的副本,由安装程序删除原有文件", false},
        {L"e2e-trust-undigested", kNoDigest, L"[Info] 卸载程序没有校验记录,由安装程序删除原有文件", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.scenario));
        RemoveSystemIntegration();
        Scenario scenario(c.scenario);
        const std::wstring dir = scenario.InstallDir();
        ASSERT_TRUE(scenario.Run(SampleInstaller()).started);
        ASSERT_TRUE(scenario.WaitForSampleStart());
        const std::vector<DWORD> running = scenario.SampleProcesses();
        ASSERT_EQ(1u, running.size());
        ScopedHandle firstApp(OpenProcess(SYNCHRONIZE, FALSE, running[0]));
        const std::string shipped = ReadFileBytes(dir + L"\\uninst.exe");
        ASSERT_FALSE(shipped.empty());

        // A file only the old record names: gone only if that record was acted on.
        EditRecord(dir + L"\\uninstall.xml", "<Paths>\r\n", "<Paths>\r\n    <File name=\"Retired.txt\" />\r\n");
        ASSERT_TRUE(WriteFileBytes(dir + L"\\Retired.txt", "retired"));
        const std::wstring marker = scenario.Root() + L"\\marker-started.txt";
        scenario.SetVariable(L"VARNU_FAKE_UNINST_MARKER", marker);
        const std::wstring copy = VerifiedUninstallerCopy();
        switch (c.change) {
        case kSwapInFolder:
            ASSERT_TRUE(CopyFileTo(TestHelper(L"fake_uninst.exe"), dir + L"\\uninst.exe"));
            break;
        case kSwapCopy:
            ASSERT_TRUE(CopyFileTo(TestHelper(L"fake_uninst.exe"), copy));
            break;
        case kNoCopy:
            ASSERT_TRUE(DeleteFileW(copy.c_str()));
            break;
        case kNoDigest:
            DeleteUninstallValue(kUninstallerDigestValue);
            break;
        }
        DeleteFileW((scenario.TempDir() + L"\\Varnu-uninstall.log").c_str());

        const InstallerRun update = scenario.Run(SampleInstaller(), L"-update");
        ASSERT_TRUE(update.started);
        EXPECT_EQ(0u, update.exitCode);
        ASSERT_TRUE(scenario.WaitForSampleStart());

        EXPECT_FALSE(FileExists(marker)) << "a program that is not the verified uninstaller was started";
        const std::string uninstallerLog = ReadFileBytes(scenario.TempDir() + L"\\Varnu-uninstall.log");
        if (c.line != nullptr) {
            EXPECT_TRUE(HasLinesInOrder(update.lines, {c.line + (c.lineNamesCopy ? copy : dir + L"\\uninst.exe"),
                                                       L"[Info] 删除安装的文件"}));
            EXPECT_TRUE(uninstallerLog.empty()) << "an uninstaller ran";
        } else {
            EXPECT_EQ(0u, CountLinesStartingWith(update.lines, L"[Info] 删除安装的文件"));
            EXPECT_NE(std::string::npos, uninstallerLog.find(WideToUtf8(L"[Info] 卸载目录" + dir + L"\r\n")));
        }
        EXPECT_FALSE(FileExists(dir + L"\\Retired.txt"));
        // The copy is the shipped uninstaller again.
        EXPECT_TRUE(ReadFileBytes(copy) == shipped);
        EXPECT_TRUE(Ended(firstApp.Get(), 60000));
        // The shipped uninstaller is in place again, and its digest is the one recorded.
        EXPECT_TRUE(ReadFileBytes(dir + L"\\uninst.exe") == shipped);
        std::string digest;
        EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKeyA, kUninstallerDigestValue, digest));
        EXPECT_EQ(64u, digest.size());
        EXPECT_EQ(1u, scenario.SampleProcesses().size());
        EXPECT_EQ((std::vector<std::wstring>{L"", L"-update"}), scenario.Launches());
    }
}

// An update stops every copy of this installation's Varnu.exe, and no other program,
// whatever its name holds.
TEST_F(TrustBoundary, UpdateStopsEveryCopyOfTheApplicationAndNothingElse) {
    Scenario scenario(L"e2e-trust-processes");
    const std::wstring dir = scenario.InstallDir();
    ASSERT_TRUE(scenario.Run(SampleInstaller()).started);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    ScopedHandle second(StartProcess(L"\"" + dir + L"\\Varnu.exe\""));
    ASSERT_TRUE(second.Valid());
    ASSERT_TRUE(scenario.WaitForSampleStart());
    const std::vector<DWORD> running = scenario.SampleProcesses();
    ASSERT_EQ(2u, running.size());
    ScopedHandle copies[2];
    for (size_t i = 0; i < 2; ++i) copies[i].Reset(OpenProcess(SYNCHRONIZE, FALSE, running[i]));

    const std::wstring other = scenario.Root() + L"\\Other";
    ScopedHandle notVarnu(StartSleeperAs(other + L"\\NotVarnu.exe"));
    ScopedHandle vendorUninstaller(StartSleeperAs(other + L"\\OtherVendor_uninst.exe"));
    ASSERT_TRUE(notVarnu.Valid() && vendorUninstaller.Valid());

    const InstallerRun update = scenario.Run(SampleInstaller(), L"-update");
    ASSERT_TRUE(update.started);
    ASSERT_TRUE(scenario.WaitForSampleStart());

    for (const ScopedHandle& copy : copies) EXPECT_TRUE(Ended(copy.Get(), 60000));
    EXPECT_FALSE(Ended(notVarnu.Get(), 0));
    EXPECT_FALSE(Ended(vendorUninstaller.Get(), 0));
    EXPECT_EQ(1u, scenario.SampleProcesses().size());
    TerminateProcess(notVarnu.Get(), 99);
    TerminateProcess(vendorUninstaller.Get(), 99);
    Ended(notVarnu.Get(), 10000);
    Ended(vendorUninstaller.Get(), 10000);
}

// A record edited after the installation to name a machine value of another program and
// another vendor's Start-menu folder: both stay, the installation's own files go.
TEST_F(TrustBoundary, EditedRecordLeavesOtherProgramsValuesAndFoldersAlone) {
    Scenario scenario(L"e2e-trust-edited");
    const std::wstring dir = scenario.InstallDir();
    ASSERT_TRUE(scenario.Run(SampleInstaller()).started);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    scenario.StopSampleApps();

    const char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    ScopedKey run;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRun, 0, nullptr, 0, KEY_SET_VALUE, nullptr, run.Put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(run.Get(), "VarnuTrustOther", 0, REG_SZ, reinterpret_cast<const BYTE*>("other.exe"), 10),
              ERROR_SUCCESS);
    const std::wstring vendor = SpecialFolder(CSIDL_PROGRAMS) + L"\\其他厂商测试";
    CreateDirectoryW(vendor.c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(vendor + L"\\其他程序.lnk", "not ours"));

    EditRecord(dir + L"\\uninstall.xml", "<Shortcut>",
               std::string("<Registrys>\r\n    <Registry Root=\"HKEY_LOCAL_MACHINE\" Path=\"") + kRun +
                   "\" Key=\"VarnuTrustOther\" />\r\n</Registrys>\r\n<Shortcut>");
    EditRecord(dir + L"\\uninstall.xml", WideToUtf8(std::wstring(L"<ProgramGroupName name=\"") + kProgramGroupName),
               WideToUtf8(L"<ProgramGroupName name=\"其他厂商测试"));

    const InstallerRun removal = scenario.Run(dir + L"\\uninst.exe", L"/S");
    ASSERT_TRUE(removal.started);
    EXPECT_EQ(1603u, removal.exitCode);  // the record was not trusted

    std::string value;
    EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kRun, "VarnuTrustOther", value));
    EXPECT_TRUE(FileExists(vendor + L"\\其他程序.lnk"));
    for (const std::wstring& file : SampleProgramFiles()) EXPECT_FALSE(FileExists(dir + L"\\" + file)) << WideToUtf8(file);
    EXPECT_FALSE(FileExists(ProgramGroup()));
    EXPECT_FALSE(FileExists(DesktopLink()));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKeyA));

    RegDeleteValueA(run.Get(), "VarnuTrustOther");
    RemoveTestTree(vendor);
}

// A record nested 100,000 deep is refused before it is parsed: the verified copy that
// uninst.exe hands over to ends normally and, without a usable record, uninst.exe stays
// in its folder. The copy writes the log.
TEST_F(TrustBoundary, DeeplyNestedRecordDoesNotCrashTheUninstaller) {
    Scenario scenario(L"e2e-trust-deep");
    const std::wstring dir = scenario.InstallDir();
    ASSERT_TRUE(scenario.Run(SampleInstaller()).started);
    ASSERT_TRUE(scenario.WaitForSampleStart());
    scenario.StopSampleApps();
    std::string record = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Paths>";
    for (int i = 0; i < 100000; ++i) record += "<File name=\"Varnu.exe\">";
    ASSERT_TRUE(WriteFileBytes(dir + L"\\uninstall.xml", record));

    const InstallerRun removal = scenario.Run(dir + L"\\uninst.exe", L"/S");
    ASSERT_TRUE(removal.started);
    EXPECT_EQ(1603u, removal.exitCode);  // ended normally, having removed nothing
    EXPECT_NE(std::string::npos, ReadFileBytes(scenario.TempDir() + L"\\Varnu-uninstall.log")
                                     .find(WideToUtf8(L"[err] 卸载记录缺失或损坏")));
    EXPECT_TRUE(FileExists(dir + L"\\uninst.exe"));
    EXPECT_TRUE(FileExists(dir + L"\\Varnu.exe"));
}
