// Finding and terminating processes by their whole executable path: copies of a program
// that only runs, under this installation's names and under names that merely contain
// them.
#include "common/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "tests/support/test_support.h"

namespace {

// The refused rows are the ones a substring or file-name search would accept: "NotVarnu.exe" ends
// in "Varnu.exe", "Varnu.exe.old" starts with the whole path, and a bare "Varnu.exe" is the tail
// of the image. Two empty strings are equal, yet must not match, because an empty image names no
// process.
TEST(IsImagePath, MatchesOnlyTheWholePathInAnyCase) {
    const struct {
        const wchar_t* image;
        const wchar_t* path;
        bool matches;
    } cases[] = {
        {L"C:\\Users\\A\\Varnu\\Varnu.exe", L"C:\\Users\\A\\Varnu\\Varnu.exe", true},
        {L"c:\\users\\a\\varnu\\VARNU.EXE", L"C:\\Users\\A\\Varnu\\Varnu.exe", true},
        {L"C:\\Users\\A\\Varnu\\Varnu.exe", L"C:\\Users\\A\\Varnu\\\\Varnu.exe", true},
        {L"C:\\Other\\NotVarnu.exe", L"C:\\Other\\Varnu.exe", false},
        {L"C:\\Other\\Varnu.exe", L"C:\\Users\\A\\Varnu\\Varnu.exe", false},
        {L"C:\\Other\\OtherVendor_uninst.exe", L"C:\\Other\\uninst.exe", false},
        {L"C:\\Users\\A\\Varnu\\Varnu.exe.old", L"C:\\Users\\A\\Varnu\\Varnu.exe", false},
        {L"C:\\Users\\A\\Varnu\\Varnu.exe", L"Varnu.exe", false},
        {L"", L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image << " / " << c.path);
        EXPECT_EQ(IsImagePath(c.image, c.path), c.matches);
    }
}

// Starts six processes from five executables, terminates by two paths, then checks through the
// kept handles that exactly the three expected ones ended.
TEST(TerminateProcessByPath, EndsEveryCopyOfThatExecutableAndNothingElse) {
    const std::wstring root = MakeTestDir(L"process-exact");
    const std::wstring inst = root + L"\\Varnu";
    const std::wstring other = root + L"\\Other";
    CreateDirectoryW(inst.c_str(), nullptr);
    CreateDirectoryW(other.c_str(), nullptr);
    const std::wstring application = inst + L"\\Varnu.exe";
    const std::wstring uninstaller = inst + L"\\uninst.exe";
    const struct {
        std::wstring path;
        bool stopped;  // by the two terminations below
    } programs[] = {
        {application, true},
        {application, true},  // a second copy of the same executable
        {uninstaller, true},
        {other + L"\\NotVarnu.exe", false},
        {other + L"\\OtherVendor_uninst.exe", false},
        {inst + L"\\Varnu.exe.bak", false},
    };
    // One handle per row of programs, at the same index. Holding them keeps each process object
    // valid after its process ends, so the waits below cannot hit a reused identifier.
    std::vector<ScopedHandle> running(sizeof(programs) / sizeof(programs[0]));
    for (size_t i = 0; i < running.size(); ++i) {
        // TRUE makes the copy fail when the file exists. That happens for the second application
        // row, which then starts the same executable again; a copy that is really missing shows up
        // in the assertion on the start.
        CopyFileW(TestHelper(L"sleeper.exe").c_str(), programs[i].path.c_str(), TRUE);
        running[i].Reset(StartProcess(L"\"" + programs[i].path + L"\" 60000"));
        ASSERT_TRUE(running[i].Valid()) << programs[i].path;
    }
    // Listed once started.
    for (int i = 0; i < 500 && FindProcessesByPath(application.c_str()).size() < 2; ++i) Sleep(20);
    // The loop above polls for up to about 10 seconds (500 times 20 ms). Without both copies
    // listed, the count of 2 expected below would be meaningless, so the test stops here.
    ASSERT_EQ(FindProcessesByPath(application.c_str()).size(), 2u);
    // Same file name in another folder, where no such program was started: the folder must count
    // too.
    EXPECT_EQ(FindProcessesByPath((other + L"\\Varnu.exe").c_str()).size(), 0u);

    // The result counts the successful terminations, so both copies must be included.
    EXPECT_EQ(TerminateProcessByPath(application.c_str()), 2);
    EXPECT_EQ(TerminateProcessByPath(uninstaller.c_str()), 1);
    for (size_t i = 0; i < running.size(); ++i) {
        SCOPED_TRACE(testing::Message() << programs[i].path);
        // Termination completes asynchronously and TerminateProcessByPath does not wait, so the
        // stopped ones get up to 10 seconds. For the others a wait of 0 only asks for the state: a
        // timeout means still running.
        const DWORD wait = WaitForSingleObject(running[i].Get(), programs[i].stopped ? 10000 : 0);
        EXPECT_EQ(wait, programs[i].stopped ? static_cast<DWORD>(WAIT_OBJECT_0) : static_cast<DWORD>(WAIT_TIMEOUT));
        // Ends the survivors and waits for them, so that no helper outlives the test or keeps its
        // executable in use. For a process already ended the call fails, which does no harm.
        TerminateProcess(running[i].Get(), 99);
        WaitForSingleObject(running[i].Get(), 10000);
    }
}

}  // namespace
