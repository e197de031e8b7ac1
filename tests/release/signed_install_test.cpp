// The signed installer installs like the unsigned one; the installed Varnu.exe and
// uninst.exe are copied out so that the calling script can verify their signatures.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "tests/e2e/harness.h"

TEST(SignedInstall, InstallsAndLeavesTheProgramsForVerification) {
    RemoveSystemIntegration();
    CreateQuickLaunchFolder();
    const std::wstring setup = ProgramFromEnvironment(L"VARNU_SETUP_SIGNED");
    const std::wstring out = ProgramFromEnvironment(L"VARNU_SIGNED_INSTALLED_OUT");
    ASSERT_FALSE(setup.empty());
    ASSERT_FALSE(out.empty());
    {
        Scenario scenario(L"release-signed");
        const InstallerRun run = scenario.Run(setup);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_TRUE(scenario.WaitForSampleStart());
        for (const wchar_t* name : {L"Varnu.exe", L"uninst.exe"}) {
            const std::wstring installed = scenario.InstallDir() + L"\\" + name;
            EXPECT_TRUE(CopyFileTo(installed, out + L"\\" + name)) << WideToUtf8(installed);
        }
    }
    RemoveSystemIntegration();
}
