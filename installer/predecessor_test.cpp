// Shutting down a previous installation: fixture uninstallers copied as uninst.exe into
// a scratch installation folder, with their digest recorded under HKLM as the installer
// records the uninstaller it placed, and a running "Varnu.exe". These cases wait for
// real (5, 10 and 30 seconds), so there are only as many as the waiting rules need.
#include "installer/predecessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
        RecordUninstallerDigest(L"");
        if (application_process_.Valid()) TerminateProcess(application_process_.Get(), 99);
        if (uninstaller_process_.Valid()) TerminateProcess(uninstaller_process_.Get(), 99);
        installerMutex = nullptr;
    }
    std::wstring dir_;
    std::wstring application_;
    ScopedHandle application_process_;
    ScopedHandle uninstaller_process_;
};

TEST_F(PredecessorShutdown, WithoutUninstallerNothingIsStartedOrTerminated) {
    ShutdownPredecessor();
    EXPECT_EQ(installerMutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(application_process_.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(PredecessorShutdown, WaitsForTheUninstallerWithinItsLimitsThenStopsTheApplication) {
    struct Case {
        const wchar_t* holdMs;  // null: the uninstaller never creates "Installer"
        bool mutexOpened;
        DWORD uninstallerExit;
    } cases[] = {
        {nullptr, false, 0},                // terminated after the open attempts (~5 s)
        {L"10000", true, kFinishedOnItsOwn},  // released after 10 s: waited for
        {L"40000", true, 0},                // still held at 30 s: terminated
    };
    ASSERT_TRUE(CopyFileW(TestHelper(L"fake_uninst.exe").c_str(), (dir_ + L"\\uninst.exe").c_str(), FALSE));
    RecordUninstallerDigest(dir_ + L"\\uninst.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hold " << (c.holdMs ? c.holdMs : L"none"));
        if (!application_process_.Valid()) {
            application_process_.Reset(StartProcess(L"\"" + application_ + L"\""));
            std::atomic<bool> never{false};
            ScopedHandle listed(OpenListedProcess(application_, never));
            ASSERT_TRUE(listed.Valid());
        }
        SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_HOLD_MS", c.holdMs);

        // The worker's part: the shutdown, then releasing the mutex its wait acquired.
        std::atomic<bool> done{false};
        bool opened = false;
        DWORD ownedAtReturn = WAIT_FAILED;
        std::thread worker([&] {
            installerMutex = nullptr;
            ShutdownPredecessor();
            opened = installerMutex != nullptr;
            if (opened) {
                ownedAtReturn = WaitForSingleObject(installerMutex, 0);
                if (ownedAtReturn == WAIT_OBJECT_0 || ownedAtReturn == WAIT_ABANDONED) ReleaseMutex(installerMutex);
                ReleaseMutex(installerMutex);
                CloseHandle(installerMutex);
                installerMutex = nullptr;
            }
            done = true;
        });
        uninstaller_process_.Reset(OpenListedProcess(dir_ + L"\\uninst.exe", done));
        worker.join();

        ASSERT_TRUE(uninstaller_process_.Valid()) << "the uninstaller was never seen running";
        EXPECT_EQ(opened, c.mutexOpened);
        if (c.uninstallerExit == kFinishedOnItsOwn) {
            // The wait ended because the uninstaller released the mutex to this thread.
            EXPECT_EQ(ownedAtReturn, static_cast<DWORD>(WAIT_OBJECT_0));
        }
        EXPECT_EQ(ExitCodeAfterEnd(uninstaller_process_.Get()), c.uninstallerExit);
        EXPECT_EQ(ExitCodeAfterEnd(application_process_.Get()), 0u);
        uninstaller_process_.Reset();
        application_process_.Reset();
    }
}

// An uninstaller whose digest is not the recorded one, or with none recorded (an
// installation made before digests were kept), is never started: the installer removes
// the recorded files itself, by the uninstaller's containment rules, and still stops
// the application.
TEST_F(PredecessorShutdown, UntrustedUninstallerIsNeverStartedAndTheRecordedFilesGo) {
    const struct {
        const char* name;
        bool recordOtherDigest;  // false: no digest recorded
        const wchar_t* line;
    } cases[] = {
        {"no digest recorded", false, L"[err] 卸载程序没有校验记录"},
        {"swapped uninstaller", true, L"[err] 卸载程序校验不符"},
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
        RecordUninstallerDigest(c.recordOtherDigest ? TestHelper(L"sleeper.exe") : L"");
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

        std::vector<std::wstring> lines;
        SetLogCapture(&lines);
        installerMutex = nullptr;
        ShutdownPredecessor();
        SetLogCapture(nullptr);

        EXPECT_EQ(installerMutex, nullptr);
        EXPECT_FALSE(FileExists(marker)) << "the uninstaller was started";
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.line + uninstaller);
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

}  // namespace
