#include "common/version.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/text.h"
#include "tests/support/test_support.h"

TEST(GetFileVersionText, ReadsTheFixedVersionOfAFile) {
    const struct {
        const wchar_t* file;
        int result;
        const char* text;  // "untouched": the buffer keeps what it held
    } cases[] = {
        {L"version_1_2_0_15.exe", 1, "1.2.0.15"},
        {L"version_65535_1_2_3.exe", 1, "65535.1.2.3"},
        {L"no_version.exe", 0, "untouched"},
        {L"no_such_file.exe", 0, "untouched"},
    };
    for (const auto& c : cases) {
        const std::string path = WideToAnsi(TestHelper(c.file));
        char buffer[260];
        std::strcpy(buffer, "untouched");
        EXPECT_EQ(GetFileVersionText(path.c_str(), buffer), c.result) << path;
        EXPECT_STREQ(buffer, c.text) << path;
    }
}
