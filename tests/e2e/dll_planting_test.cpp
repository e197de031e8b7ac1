// System DLLs that are not Known DLLs (version.dll, iphlpapi.dll) planted beside the
// installer, as in a download folder, must never be used by it. Wine loads a DLL beside
// the program only when its load order puts native first, so these scenarios run with
// "version,iphlpapi=n,b" in WINEDLLOVERRIDES (set for the whole test process: Wine
// ignores the variable in the block a parent passes). The control program, which
// imports both statically, shows that a planted copy is then really loaded and called.
//
// Wine's own user32 imports version.dll (on Windows user32 is a Known DLL whose
// dependencies come from the system folder), so under Wine every program that uses
// user32 loads a planted version.dll before its first line, and Wine's own DLLs call
// it; for version.dll only the calls made by the program's own code are checked.
#include "tests/e2e/harness.h"
#include "common/text.h"
#include "tests/support/test_support.h"

namespace {
enum class Expect { kNo, kYes, kNotChecked };
}

TEST(DllPlanting, PlantedSystemDllsAreUsedOnlyByAStaticImporter) {
    const struct {
        const wchar_t* name;
        const wchar_t* program;
        const wchar_t* canary;
        const wchar_t* dllName;
        Expect loaded;
        bool called;
    } cases[] = {
        {L"e2e-planting-control-version", L"VARNU_SYSTEM_DLL_IMPORTER", L"VARNU_VERSION_CANARY", L"version.dll",
         Expect::kYes, true},
        {L"e2e-planting-control-iphlpapi", L"VARNU_SYSTEM_DLL_IMPORTER", L"VARNU_IPHLPAPI_CANARY", L"iphlpapi.dll",
         Expect::kYes, true},
        {L"e2e-planting-setup-version", L"VARNU_SETUP", L"VARNU_VERSION_CANARY", L"version.dll",
         Expect::kNotChecked, false},
        {L"e2e-planting-setup-iphlpapi", L"VARNU_SETUP", L"VARNU_IPHLPAPI_CANARY", L"iphlpapi.dll", Expect::kNo,
         false},
    };
    wchar_t overrides[4096] = {};
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 4096);
    ASSERT_NE(nullptr, wcsstr(overrides, L"version,iphlpapi=n,b"))
        << "run with VARNU_DLLOVERRIDES=version,iphlpapi=n,b";
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        Scenario scenario(c.name);
        const std::wstring program = ProgramFromEnvironment(c.program);
        ASSERT_NE(std::wstring::npos, program.find_last_of(L'\\'));
        const std::wstring download = scenario.Root() + L"\\download";
        ASSERT_TRUE(CreateDirectoryW(download.c_str(), nullptr));
        const std::wstring planted = download + program.substr(program.find_last_of(L'\\'));
        ASSERT_TRUE(CopyFileTo(program, planted));
        ASSERT_TRUE(CopyFileTo(ProgramFromEnvironment(c.canary), download + L"\\" + c.dllName));

        const InstallerRun run = scenario.Run(planted);
        ASSERT_TRUE(run.started);
        const std::wstring loaded = download + L"\\canary-loaded.txt";
        const std::wstring called = download + L"\\canary-called.txt";
        if (c.loaded != Expect::kNotChecked) {
            EXPECT_EQ(c.loaded == Expect::kYes, FileExists(loaded)) << "loaded by: " << ReadFileBytes(loaded);
        }
        EXPECT_EQ(c.called, FileExists(called)) << "called by: " << ReadFileBytes(called);
    }
}
