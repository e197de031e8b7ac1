// The temporary folder is the user's: TEMP and TMP come from their environment, and other
// programs keep files there. A run stages in a folder it makes under a new name and
// removes only that; the uninstaller's digest comes from the bytes the run unpacked, so
// files swapped in the user's folders during the run are never trusted.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/product.h"
#include "common/sha256.h"
#include "common/text.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

std::wstring SampleInstaller() { return ProgramFromEnvironment(L"VARNU_SETUP"); }

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

std::string DigestOf(const std::string& bytes) {
    unsigned char digest[32];
    return Sha256Bytes(bytes.data(), bytes.size(), digest) ? WideToUtf8(DigestHex(digest)) : std::string();
}

void PlantFile(const std::wstring& path, const std::string& bytes) {
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    }
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << Utf8(path);
}

}  // namespace

class StagingFolder : public SampleInstallationTest {};

// An installation folder that is refused (too long to hold the record's path) is judged
// while the staging folder is made: the run says so in its one line and leaves no run
// folder in the temporary folder.
TEST_F(StagingFolder, ARefusedInstallationFolderLeavesNoStagingBehind) {
    // The scenario's root sized so that its temporary folder still takes a run folder
    // and the log, while AppData\Varnu\uninstall.xml no longer fits.
    const std::wstring base = MakeTestDir(L"e2e-staging-refused");
    const size_t rootChars = 236;
    ASSERT_LT(base.size() + 2, rootChars);
    Scenario scenario(L"e2e-staging-refused\\" + std::wstring(rootChars - base.size() - 1, L'r'));
    ASSERT_EQ(rootChars, scenario.Root().size());
    const InstallerRun run = scenario.Run(SampleInstaller());
    EXPECT_EQ(1603u, run.exitCode);
    std::string all;
    for (const std::wstring& line : run.lines) all += Utf8(line) + "\n";
    ASSERT_EQ(1u, run.lines.size()) << all;
    EXPECT_EQ(0u, run.lines[0].find(L"[err] 安装目录无效"));
    EXPECT_TRUE(RunFoldersIn(scenario.TempDir()).empty());
    EXPECT_FALSE(FileExists(scenario.InstallDir()));
    EXPECT_TRUE(scenario.SampleProcesses().empty());
}

// Another program's files in the temporary folder, under the names earlier builds used
// (bin, bin\Varnu, uninst.exe, Varnu.zip), one of them held open without sharing: an
// installation and an update both succeed and leave every one of them as it was. No run
// folder is left afterwards (the old uninstaller runs from its verified copy and moves
// nothing of its own there), and nothing there waits for the restart.
TEST_F(StagingFolder, OtherProgramsFilesInTheTemporaryFolderSurviveInstallAndUpdate) {
    const struct {
        const wchar_t* scenario;
        bool vendorFolder;  // TEMP and TMP point at another vendor's folder
        const wchar_t* held;  // relative to the temporary folder; null: none held
    } cases[] = {
        {L"e2e-staging-vendor", true, nullptr},
        {L"e2e-staging-held", false, L"bin\\Varnu\\Varnu.exe"},
    };
    const std::vector<std::wstring> planted = {L"bin\\tool.dll", L"bin\\Varnu\\Varnu.exe", L"uninst.exe",
                                               L"Varnu.zip"};
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.scenario));
        RemoveSystemIntegration();
        Scenario scenario(c.scenario);
        std::wstring temp = scenario.TempDir();
        if (c.vendorFolder) {
            temp = scenario.Root() + L"\\OtherVendor";
            ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
            scenario.SetVariable(L"TMP", temp);
            scenario.SetVariable(L"TEMP", temp);
        }
        for (const std::wstring& name : planted) PlantFile(temp + L"\\" + name, "vendor's " + Utf8(name));
        ScopedHandle held;
        if (c.held != nullptr) {
            held.Reset(CreateFileW((temp + L"\\" + c.held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held.Valid());
        }

        const std::wstring dir = scenario.InstallDir();
        std::vector<std::wstring> expected = SampleProgramFiles();
        for (const wchar_t* made : {L"config.ini", L"files.crc", L"launch.log", L"uninstall.xml"}) {
            expected.push_back(made);
        }
        std::sort(expected.begin(), expected.end());
        for (const wchar_t* arguments : {L"", L"-update"}) {
            SCOPED_TRACE(*arguments != L'\0' ? "update" : "install");
            const InstallerRun run = scenario.Run(SampleInstaller(), arguments);
            ASSERT_TRUE(run.started);
            EXPECT_EQ(0u, run.exitCode);
            EXPECT_EQ(0u, CountLinesStartingWith(run.lines, L"[err"));
            ASSERT_TRUE(scenario.WaitForSampleStart());
            EXPECT_FALSE(StagingFolderOf(run.lines, temp).empty());
            EXPECT_EQ(expected, ListFiles(dir));
            EXPECT_TRUE(ReadFileBytes(dir + L"\\Varnu.exe") == ReadFileBytes(ProgramFromEnvironment(L"VARNU_SAMPLE_APP")));
            if (c.held != nullptr) {
                EXPECT_TRUE(FileExists(temp + L"\\" + c.held));
            }
            for (const std::wstring& name : planted) {
                if (c.held != nullptr && name == c.held) continue;  // cannot be read while held
                EXPECT_EQ("vendor's " + Utf8(name), ReadFileBytes(temp + L"\\" + name)) << Utf8(name);
            }
        }
        held.Reset();
        if (c.held != nullptr) {
            EXPECT_EQ("vendor's " + Utf8(c.held), ReadFileBytes(temp + L"\\" + c.held));
        }

        EXPECT_TRUE(RunFoldersIn(temp).empty());
        EXPECT_TRUE(NothingPendingBelow({scenario.Root()}));
        scenario.StopSampleApps();
    }
}

// A program of the user's races the installation: as soon as uninstall.xml appears it
// puts its own program in place of the installed uninst.exe and, in the first case, of
// the staged copy. The verified copy is written from the staged file only when its bytes
// are the ones unpacked: a swapped staged copy fails the installation, which is rolled
// back. A swapped installed one is never started: the next update runs the verified
// copy, and the digest kept under HKLM stays the shipped uninstaller's.
TEST_F(StagingFolder, AnUninstallerSwappedDuringTheRunIsNeverTrusted) {
    const struct {
        const wchar_t* scenario;
        bool staged;  // the staged copy is swapped too
    } cases[] = {
        {L"e2e-staging-race", true},
        {L"e2e-staging-race-installed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.scenario));
        RemoveSystemIntegration();
        Scenario scenario(c.scenario);
        const std::wstring dir = scenario.InstallDir();
        const std::string shipped = ReadFileBytes(ProgramFromEnvironment(L"VARNU_SAMPLE_UNINST"));
        ASSERT_FALSE(shipped.empty());
        const std::wstring fake = TestHelper(L"fake_uninst.exe");
        const std::string fakeBytes = ReadFileBytes(fake);
        ASSERT_FALSE(fakeBytes.empty());
        const std::wstring report = scenario.Root() + L"\\swap-report.txt";
        // The racer looks for staged copies in the folder it is given.
        const std::wstring racedTemp = c.staged ? scenario.TempDir() : scenario.Root() + L"\\Elsewhere";
        CreateDirectoryW(racedTemp.c_str(), nullptr);

        HelperProcess racer;
        ASSERT_TRUE(racer.Start(TestHelper(L"swap_on_appear.exe"),
                                L"\"" + dir + L"\\uninstall.xml\" \"" + fake + L"\" \"" + dir + L"\\uninst.exe\" \"" +
                                    racedTemp + L"\" \"" + report + L"\"",
                                L"varnu-e2e-staging-race"));
        const InstallerRun install = scenario.Run(SampleInstaller());
        ASSERT_TRUE(install.started);
        racer.Stop();
        if (c.staged) {
            EXPECT_EQ("installed\r\nstaged\r\n", ReadFileBytes(report));
            EXPECT_EQ(1603u, install.exitCode);
            const std::wstring staged = StagingFolderOf(install.lines, scenario.TempDir()) + L"\\Varnu\\uninst.exe";
            EXPECT_TRUE(HasLinesInOrder(install.lines, {L"[err] 卸载程序校验不符" + staged,
                                                        L"[err] 写入注册表及控制面板卸载不成功",
                                                        L"[err] 安装未完成,已恢复原有安装"}));
            EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKeyA));
            EXPECT_FALSE(ReadFileBytes(VerifiedUninstallerCopy()) == fakeBytes);
            EXPECT_FALSE(FileExists(dir + L"\\uninst.exe"));
            continue;
        }
        EXPECT_EQ("installed\r\n", ReadFileBytes(report));
        EXPECT_EQ(0u, install.exitCode);
        ASSERT_TRUE(scenario.WaitForSampleStart());
        EXPECT_TRUE(ReadFileBytes(dir + L"\\uninst.exe") == fakeBytes);
        EXPECT_TRUE(ReadFileBytes(VerifiedUninstallerCopy()) == shipped);
        std::string digest;
        ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKeyA, kUninstallerDigestValue, digest));
        EXPECT_EQ(DigestOf(shipped), digest);
        std::string recordDigest;
        ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKeyA, kRecordDigestValue, recordDigest));
        EXPECT_EQ(DigestOf(ReadFileBytes(dir + L"\\uninstall.xml")), recordDigest);

        const std::wstring marker = scenario.Root() + L"\\marker-started.txt";
        scenario.SetVariable(L"VARNU_FAKE_UNINST_MARKER", marker);
        const InstallerRun update = scenario.Run(SampleInstaller(), L"-update");
        ASSERT_TRUE(update.started);
        EXPECT_EQ(0u, update.exitCode);
        ASSERT_TRUE(scenario.WaitForSampleStart());
        EXPECT_FALSE(FileExists(marker)) << "the swapped uninstaller was started";
        EXPECT_EQ(0u, CountLinesStartingWith(update.lines, L"[err"));
        // The shipped uninstaller is in place again, and its digest is the one kept.
        EXPECT_TRUE(ReadFileBytes(dir + L"\\uninst.exe") == shipped);
        ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKeyA, kUninstallerDigestValue, digest));
        EXPECT_EQ(DigestOf(shipped), digest);
        EXPECT_EQ((std::vector<std::wstring>{L"", L"-update"}), scenario.Launches());
        scenario.StopSampleApps();
    }
}
