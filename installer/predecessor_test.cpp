// Shutting down a previous installation: fixture uninstallers placed as the verified copy
// in the administrators-only folder and as uninst.exe in a scratch installation folder,
// with a digest recorded under HKLM as the installer records the uninstaller it placed,
// and a running "Varnu.exe". These cases wait for
// real (5, 10 and 30 seconds), so there are only as many as the waiting rules need.
#include "installer/predecessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/admin_folder.h"
#include "common/context.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/process.h"
#include "common/product.h"
#include "common/sha256.h"
#include "common/text.h"
#include "tests/support/test_support.h"

namespace {

constexpr DWORD kFinishedOnItsOwn = 7;  // the helpers' exit code; termination gives 0

// Opens the process whose executable is path once it is listed (up to 20 s, or until
// stop is set); null when it never appears.
HANDLE OpenListedProcess(const std::wstring& path, const std::atomic<bool>& stop) {
    for (int i = 0; i < 1000 && !stop; ++i) {
        const DWORD id = FindProcessByPath(path.c_str());
        if (id != 0) return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, id);
        Sleep(20);
    }
    return nullptr;
}

DWORD ExitCodeAfterEnd(HANDLE process) {
    if (WaitForSingleObject(process, 15000) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process, &code);
    return code;
}

// Records under the uninstall key the digest of file, as the installer does for the
// uninst.exe it placed; an empty path removes the key.
void RecordUninstallerDigest(const std::wstring& file) {
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kUninstallKeyA, KEY_WOW64_32KEY, 0);
    if (file.empty()) return;
    ScopedHandle opened(OpenFileLocked(file.c_str()));
    unsigned char digest[32];
    ASSERT_TRUE(opened.Valid() && Sha256File(opened.Get(), digest));
    const std::string hex = WideToAnsi(DigestHex(digest));
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kUninstallKeyA, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                              nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key.Get(), kUninstallerDigestValue, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(hex.c_str()), static_cast<DWORD>(hex.size() + 1)),
              ERROR_SUCCESS);
}

// Places exe as the verified copy of the test process's user; gives its path. An empty
// exe removes the copy.
std::wstring PlaceCopy(const std::wstring& exe) {
    std::wstring folder;
    EXPECT_EQ(OpenAdministratorsFolder(InstallationUserSid(), true, &folder), 1);
    const std::wstring copy = folder + L"\\uninst.exe";
    DeleteFileW(copy.c_str());
    if (!exe.empty()) {
        EXPECT_TRUE(CopyFileW(exe.c_str(), copy.c_str(), FALSE));
    }
    return copy;
}

class PredecessorShutdown : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTestDir(L"predecessor");
        installContext.installDir = dir_;
        application_ = dir_ + L"\\Varnu.exe";
        ASSERT_TRUE(CopyFileW(TestHelper(L"sleeper.exe").c_str(), application_.c_str(), FALSE));
        application_process_.Reset(StartProcess(L"\"" + application_ + L"\""));
        ASSERT_TRUE(application_process_.Valid());
        std::atomic<bool> never{false};
        // Listed, so that a termination by path would find it.
        ScopedHandle listed(OpenListedProcess(application_, never));
        ASSERT_TRUE(listed.Valid());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_HOLD_MS", nullptr);
        SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_MARKER", nullptr);
        SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_DELAY_MS", nullptr);
        RecordUninstallerDigest(L"");
        PlaceCopy(L"");
        if (application_process_.Valid()) TerminateProcess(application_process_.Get(), 99);
        if (uninstaller_process_.Valid()) TerminateProcess(uninstaller_process_.Get(), 99);
    }
    std::wstring dir_;
    std::wstring application_;
    ScopedHandle application_process_;
    ScopedHandle uninstaller_process_;
};

TEST_F(PredecessorShutdown, WithoutUninstallerThereIsNoPredecessor) {
    EXPECT_FALSE(HasPredecessor());
    EXPECT_EQ(WaitForSingleObject(application_process_.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(PredecessorShutdown, StoppingTheApplicationWaitsUntilItHasEnded) {
    EXPECT_EQ(1, StopApplication());
    // Ended, not merely told to: its files are free once the call returns.
    EXPECT_EQ(WaitForSingleObject(application_process_.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(application_process_.Get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(DeleteFileW(application_.c_str()));
}

// The uninstaller is followed through its process, whatever it does with the mutex:
// a slow start is waited for, an early end is seen at once, and only one that still
// works after 30 s is terminated.
TEST_F(PredecessorShutdown, FollowsTheUninstallerByItsProcessWithinThirtySeconds) {
    struct Case {
        const wchar_t* delayMs;  // before it takes "Installer"
        const wchar_t* holdMs;   // null: it never creates "Installer" and runs 20 s
        DWORD uninstallerExit;
        DWORD atLeastMs;
        DWORD belowMs;
    } cases[] = {
        {L"7000", L"1000", kFinishedOnItsOwn, 8000, 30000},  // slower than any polling
        {nullptr, L"0", kFinishedOnItsOwn, 0, 5000},         // done at once: no idle wait
        {nullptr, nullptr, kFinishedOnItsOwn, 20000, 30000}, // no mutex at all
        {nullptr, L"40000", 0, 30000, 40000},                // still at work at 30 s: terminated
    };
    ASSERT_TRUE(CopyFileW(TestHelper(L"fake_uninst.exe").c_str(), (dir_ + L"\\uninst.exe").c_str(), FALSE));
    const std::wstring copy = PlaceCopy(TestHelper(L"fake_uninst.exe"));
    RecordUninstallerDigest(copy);
    ASSERT_TRUE(HasPredecessor());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << (c.delayMs ? c.delayMs : L"none") << " hold "
                                        << (c.holdMs ? c.holdMs : L"none"));
        SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_DELAY_MS", c.delayMs);
        SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_HOLD_MS", c.holdMs);
        std::atomic<bool> done{false};
        int result = -1;
        DWORD spent = 0;
        std::thread worker([&] {
            const DWORD start = GetTickCount();
            result = RunPredecessorUninstaller();
            spent = GetTickCount() - start;
            done = true;
        });
        uninstaller_process_.Reset(OpenListedProcess(copy, done));
        worker.join();

        EXPECT_EQ(result, 1);
        EXPECT_GE(spent, c.atLeastMs);
        EXPECT_LT(spent, c.belowMs);
        if (uninstaller_process_.Valid()) {
            // Gone when the call returned: nothing of it can act on the new installation.
            EXPECT_EQ(WaitForSingleObject(uninstaller_process_.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
            EXPECT_EQ(ExitCodeAfterEnd(uninstaller_process_.Get()), c.uninstallerExit);
        }
        uninstaller_process_.Reset();
    }
    // The running application is no business of the uninstaller's step.
    EXPECT_EQ(WaitForSingleObject(application_process_.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// The uninst.exe in the installation folder is never started, even with the recorded
// digest: only a verified copy is. Without one (an installation made before the copy was
// kept), with a copy whose digest is not the recorded one, or with none recorded (made
// before digests were kept), the installer removes the recorded files itself, by the
// uninstaller's containment rules. A missing copy or digest is no failure and says so
// without an error line.
TEST_F(PredecessorShutdown, UntrustedUninstallerIsNeverStartedAndTheRecordedFilesGo) {
    enum Digest { kNone, kOfTheInstalledFile, kOfAnother };
    const struct {
        const char* name;
        Digest digest;
        bool copy;  // a copy of the fake uninstaller in the administrators' folder
        const wchar_t* line;
        bool lineNamesCopy;
        bool madeReady;  // checked beside the unpacking first: the line still comes in its place
    } cases[] = {
        {"no digest recorded", kNone, true, L"[Info] 卸载程序没有校验记录,由安装程序删除原有文件", false, false},
        {"no verified copy", kOfTheInstalledFile, false, L"[Info] 卸载程序没有校验过的副本,由安装程序删除原有文件",
         false, false},
        {"swapped copy", kOfAnother, true, L"[err] 卸载程序校验不符", true, false},
        {"no digest recorded, made ready", kNone, true, L"[Info] 卸载程序没有校验记录,由安装程序删除原有文件", false,
         true},
        {"no verified copy, made ready", kOfTheInstalledFile, false,
         L"[Info] 卸载程序没有校验过的副本,由安装程序删除原有文件", false, true},
        {"swapped copy, made ready", kOfAnother, true, L"[err] 卸载程序校验不符", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!application_process_.Valid()) {
            ASSERT_TRUE(CopyFileW(TestHelper(L"sleeper.exe").c_str(), application_.c_str(), FALSE));
            application_process_.Reset(StartProcess(L"\"" + application_ + L"\""));
            std::atomic<bool> never{false};
            ScopedHandle listed(OpenListedProcess(application_, never));
            ASSERT_TRUE(listed.Valid());
        }
        const std::wstring uninstaller = dir_ + L"\\uninst.exe";
        const std::wstring marker = dir_ + L"\\..\\marker.txt";
        DeleteFileW(marker.c_str());
        ASSERT_TRUE(CopyFileW(TestHelper(L"fake_uninst.exe").c_str(), uninstaller.c_str(), FALSE));
        const std::wstring copy = PlaceCopy(c.copy ? TestHelper(L"fake_uninst.exe") : L"");
        RecordUninstallerDigest(c.digest == kNone ? L"" : c.digest == kOfAnother ? TestHelper(L"sleeper.exe") : uninstaller);
        SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_MARKER", marker.c_str());
        CreateDirectoryW((dir_ + L"\\Skin").c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(dir_ + L"\\Skin\\menu.xml", "menu"));
        ASSERT_TRUE(WriteFileBytes(dir_ + L"\\mine.txt", "the user's"));
        ASSERT_TRUE(WriteFileBytes(dir_ + L"\\..\\outside.txt", "keep"));
        ASSERT_TRUE(WriteFileBytes(dir_ + L"\\uninstall.xml",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Paths>\r\n"
                                   "    <File name=\"Varnu.exe\" />\r\n    <File name=\"uninst.exe\" />\r\n"
                                   "    <File name=\"Skin\\menu.xml\" />\r\n    <File name=\"..\\outside.txt\" />\r\n"
                                   "</Paths>\r\n"));

        if (c.madeReady) PrepareUninstaller();
        std::vector<std::wstring> lines;
        SetLogCapture(&lines);
        EXPECT_EQ(1, StopApplication());
        EXPECT_EQ(1, RunPredecessorUninstaller());
        SetLogCapture(nullptr);

        EXPECT_FALSE(FileExists(marker)) << "the uninstaller was started";
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.line + (c.lineNamesCopy ? copy : uninstaller));
        EXPECT_EQ(ExitCodeAfterEnd(application_process_.Get()), 0u);
        application_process_.Reset();
        for (const std::wstring& gone : {uninstaller, dir_ + L"\\Skin", application_}) {
            EXPECT_FALSE(FileExists(gone)) << gone;
        }
        for (const std::wstring& kept : {dir_ + L"\\mine.txt", dir_ + L"\\..\\outside.txt"}) {
            EXPECT_TRUE(FileExists(kept)) << kept;
        }
    }
}

// An uninstaller made ready while the archive unpacks is started, suspended, before the
// installation is set aside: it must run nothing until the run resumes it, and a run that
// stops before then ends it unrun.
TEST_F(PredecessorShutdown, AnUninstallerMadeReadyRunsOnlyOnceResumed) {
    const std::wstring marker = dir_ + L"\\..\\ready-marker.txt";
    ASSERT_TRUE(CopyFileW(TestHelper(L"fake_uninst.exe").c_str(), (dir_ + L"\\uninst.exe").c_str(), FALSE));
    const std::wstring uninstaller = PlaceCopy(TestHelper(L"fake_uninst.exe"));
    RecordUninstallerDigest(uninstaller);
    SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_MARKER", marker.c_str());
    SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_HOLD_MS", L"0");
    for (const bool resumed : {true, false}) {
        SCOPED_TRACE(resumed ? "resumed" : "discarded");
        DeleteFileW(marker.c_str());
        PrepareUninstaller();
        Sleep(1000);
        uninstaller_process_.Reset(OpenProcessByImage(uninstaller));
        ASSERT_TRUE(uninstaller_process_.Valid()) << "not made ready";
        EXPECT_FALSE(FileExists(marker)) << "it ran before it was resumed";
        if (resumed) {
            EXPECT_EQ(1, RunPredecessorUninstaller());
            // Silent, marked as an update's, and told the installation folder it does not
            // lie in.
            EXPECT_EQ(ReadFileBytes(marker), WideToUtf8(L"uninst.exe /S -update _?=" + dir_));
            EXPECT_EQ(ExitCodeAfterEnd(uninstaller_process_.Get()), kFinishedOnItsOwn);
        } else {
            DiscardPreparedUninstaller();
            EXPECT_EQ(WaitForSingleObject(uninstaller_process_.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
            EXPECT_FALSE(FileExists(marker));
        }
        uninstaller_process_.Reset();
    }
    DeleteFileW(marker.c_str());
}

}  // namespace
