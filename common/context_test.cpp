/*
 * Checks how InitContextPaths turns the environment into directories, by setting variables,
 * calling it and reading the global installContext. A guard object puts each variable back at the
 * end of its scope, but installContext keeps the last values, so each test calls InitContextPaths
 * itself.
 */
#include "common/context.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t old[32768];
        const DWORD n = GetEnvironmentVariableW(name, old, 32768);
        // A variable set to empty text also gives 0, so it counts as unset and is removed
        // afterwards.
        had_ = n > 0 && n < 32768;
        if (had_) old_ = old;
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::wstring old_;
    bool had_ = false;
};

}  // namespace

TEST(InitContextPaths, DerivesTheDirectoriesFromAppDataAndTheTemporaryPath) {
    ScopedEnvironment appData(L"APPDATA", L"C:\\Users\\u\\AppData\\Roaming");
    ScopedEnvironment tmp(L"TMP", L"C:\\Temp\\x");
    InitContextPaths();
    EXPECT_EQ(L"C:\\Users\\u\\AppData\\Roaming\\Varnu", installContext.installDir);
    EXPECT_EQ(installContext.installDir, installContext.userDataDir);
    EXPECT_EQ(L"C:\\Temp\\x", installContext.tempDir);  // no trailing separator
}

TEST(InitContextPaths, UnsetAppDataGivesTheRootOfTheCurrentDrive) {
    ScopedEnvironment appData(L"APPDATA", nullptr);
    InitContextPaths();
    EXPECT_EQ(L"\\Varnu", installContext.installDir);
    EXPECT_EQ(L"\\Varnu", installContext.userDataDir);
}

TEST(InitContextPaths, LongValuesAreKeptWholeNeverCut) {
    // Lengths on both sides of the 260-character first buffer: 259 still fits with its terminator,
    // 260 needs the second read.
    for (size_t length : {258u, 259u, 260u, 261u, 1000u}) {
        const std::wstring value = L"C:\\" + std::wstring(length - 3, L'a');
        ScopedEnvironment appData(L"APPDATA", value.c_str());
        InitContextPaths();
        EXPECT_EQ(value + L"\\Varnu", installContext.installDir) << length;
    }
}
