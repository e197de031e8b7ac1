// The harness itself: the environment a run gets, exit codes, line order checks.
#include "tests/e2e/harness.h"

#include "tests/support/test_support.h"

TEST(Harness, RunGivesTheScenarioEnvironmentAndExitCode) {
    Scenario scenario(L"e2e-harness");
    scenario.SetVariable(L"VARNU_PROBE", L"1");
    scenario.SetVariable(L"tmp", scenario.TempDir());  // a name in other case replaces, not duplicates
    const InstallerRun run =
        scenario.Run(TestHelper(L"print_environment.exe"), L"APPDATA TMP TEMP VARNU_PROBE");
    // Stops here if the helper never started, since the exit code and lines checked below would
    // then say nothing about it.
    ASSERT_TRUE(run.started);
    EXPECT_EQ(3u, run.exitCode);
    const std::vector<std::wstring> expected = {
        L"APPDATA=" + scenario.AppData(),
        L"TMP=" + scenario.TempDir(),
        L"TEMP=" + scenario.TempDir(),
        L"VARNU_PROBE=1",
        L"GetTempPathW=" + scenario.TempDir() + L"\\",
    };
    // Whole vectors are compared, so an extra, missing or reordered line fails too.
    EXPECT_EQ(expected, run.lines);
    EXPECT_TRUE(IsDirectory(scenario.AppData()));
    // ListFiles leaves out folders, so the scenario's own AppData and Temp do not count.
    EXPECT_TRUE(ListFiles(scenario.Root()).empty());
}

TEST(Harness, RunReportsAProgramThatCannotStart) {
    Scenario scenario(L"e2e-harness-missing");
    // The scenario folder starts fresh and nothing puts missing.exe there, so the start itself
    // must fail.
    const InstallerRun run = scenario.Run(scenario.Root() + L"\\missing.exe");
    EXPECT_FALSE(run.started);
}

TEST(Harness, HasLinesInOrder) {
    const std::vector<std::wstring> lines = {L"a", L"x", L"b", L"c", L"b"};
    const struct {
        std::vector<std::wstring> expected;
        bool found;
    } cases[] = {
        {{}, true},
        {{L"a", L"b", L"c"}, true},
        {{L"b", L"b"}, true},
        {{L"c", L"a"}, false},
        {{L"a", L"a"}, false},
        {{L"d"}, false},
    };
    // Each expected line needs a later match than the one before: b, b matches at indexes 2 and 4,
    // but a, a fails because the single a cannot serve twice.
    for (const auto& c : cases) EXPECT_EQ(c.found, static_cast<bool>(HasLinesInOrder(lines, c.expected)));
}
