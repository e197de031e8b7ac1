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

}  // namespace
