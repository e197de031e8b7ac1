// What a user's program can forge while the elevated run reads its payload: the
// installer's file (renamed aside and replaced while the image runs), an archive put in
// the staging folder, the unpacked Install.xml rewritten. The run reads the archive and
// the manifest from its own image, so none of these reaches HKLM or the recorded digest.
#include <windows.h>

#include <string>
#include <vector>

#include "common/product.h"
#include "common/sha256.h"
#include "common/text.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

// The value every forgery adds under HKLM through its manifest (tests/e2e/craft_payload.py).
constexpr char kProbeKey[] = "Software\\VarnuSwapProbe";
constexpr char kProbeValue[] = "Crafted";

std::string DigestOf(const std::string& bytes) {
    unsigned char digest[32];
    return Sha256Bytes(bytes.data(), bytes.size(), digest) ? WideToUtf8(DigestHex(digest)) : std::string();
}

std::wstring Forgery(const wchar_t* name) { return ProgramFromEnvironment(L"VARNU_CRAFTED_DIR") + L"\\" + name; }

}  // namespace

class PayloadSwap : public SampleInstallationTest {
protected:
    void SetUp() override {
        SampleInstallationTest::SetUp();
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, kProbeKey);
    }
    void TearDown() override {
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, kProbeKey);
        SampleInstallationTest::TearDown();
    }
};

// Each forgery is put in place during the run, at least once; the run installs the
// shipped payload as if nothing had happened.
TEST_F(PayloadSwap, ForgeriesBesideTheRunReachNeitherHklmNorTheRecordedDigest) {
    const struct {
        const wchar_t* scenario;
        const wchar_t* what;         // swap_payload's mode
        const wchar_t* replacement;  // in the forgery folder
    } cases[] = {
        {L"e2e-swap-installer", L"installer", L"CraftedSetup.exe"},
        {L"e2e-swap-archive", L"archive", L"Varnu.zip"},
        {L"e2e-swap-manifest", L"manifest", L"Install.xml"},
    };
    const std::string shipped = ReadFileBytes(ProgramFromEnvironment(L"VARNU_SAMPLE_UNINST"));
    ASSERT_FALSE(shipped.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.scenario));
        RemoveSystemIntegration();
        Scenario scenario(c.scenario);
        // The installer runs from a folder of the user's, where it can be renamed.
        const std::wstring setup = scenario.Root() + L"\\Download\\VarnuSetup.exe";
        ASSERT_TRUE(CreateDirectoryW((scenario.Root() + L"\\Download").c_str(), nullptr));
        ASSERT_TRUE(CopyFileTo(ProgramFromEnvironment(L"VARNU_SETUP"), setup));
        const std::wstring report = scenario.Root() + L"\\swap-report.txt";

        HelperProcess forger;
        ASSERT_TRUE(forger.Start(TestHelper(L"swap_payload.exe"),
                                 std::wstring(c.what) + L" \"" + Forgery(c.replacement) + L"\" \"" + setup + L"\" \"" +
                                     scenario.TempDir() + L"\" \"" + report + L"\"",
                                 std::wstring(L"varnu-") + c.scenario));
        const InstallerRun run = scenario.Run(setup);
        ASSERT_TRUE(run.started);
        const bool appStarted = scenario.WaitForSampleStart();
        forger.Stop();

        const std::string swaps = ReadFileBytes(report);
        EXPECT_FALSE(swaps.empty() || swaps == "0") << "the forgery was never put in place: " << swaps;
        std::string probe;
        EXPECT_FALSE(ReadRegistryString(HKEY_LOCAL_MACHINE, kProbeKey, kProbeValue, probe));
        std::string digest;
        EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKeyA, kUninstallerDigestValue, digest));
        EXPECT_EQ(DigestOf(shipped), digest);
        // As a run without a forger ends.
        EXPECT_EQ(0u, run.exitCode);
        for (const std::wstring& line : run.lines) EXPECT_NE(0u, line.rfind(L"[err", 0)) << WideToUtf8(line);
        EXPECT_TRUE(appStarted);
        EXPECT_TRUE(ReadFileBytes(scenario.InstallDir() + L"\\uninst.exe") == shipped);
        EXPECT_EQ(std::vector<std::wstring>{L""}, scenario.Launches());
    }
}
