// The uninstaller's command line.
#include "app/uninst/input_checks.h"

#include <gtest/gtest.h>

namespace {

TEST(HasSilentSwitch, FindsSlashSAsAWholeArgument) {
    struct Case {
        const wchar_t* line;
        bool silent;
    } cases[] = {
        {L"uninst.exe /S", true},
        {L"\"C:\\Program Files\\Varnu\\uninst.exe\" /S", true},
        {L"uninst.exe -x /S", true},
        {L"\"C:\\a /S\\uninst.exe\"", false},  // inside the program name
        {L"uninst.exe", false},
        {L"uninst.exe /s", false},
        {L"uninst.exe /Silent", false},
        {L"uninst.exe \"/S \"", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line);
        EXPECT_EQ(HasSilentSwitch(c.line), c.silent);
    }
}

TEST(FindLogSwitch, TakesTheArgumentAfterLog) {
    struct Case {
        const wchar_t* line;
        const wchar_t* log;  // null: none
    } cases[] = {
        {L"uninst.exe /S -log \"C:\\My Logs\\uninstall.log\"", L"C:\\My Logs\\uninstall.log"},
        {L"uninst.exe -log C:\\u.log /S", L"C:\\u.log"},
        {L"\"C:\\-log\\uninst.exe\" /S", nullptr},  // inside the program name
        {L"uninst.exe /S -log", nullptr},
        {L"uninst.exe -log /S", nullptr},
        {L"uninst.exe -log \"\" /S", nullptr},
        {L"uninst.exe -LOG C:\\u.log", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line);
        std::wstring path = L"unchanged";
        EXPECT_EQ(FindLogSwitch(c.line, &path), c.log != nullptr);
        EXPECT_EQ(path, c.log != nullptr ? c.log : L"unchanged");
    }
}

}  // namespace
