/*
 * Checks that both version readers, one given a path and one given bytes in memory, agree on the
 * same helper programs. Each table row starts from a buffer holding a marker text, so a failing
 * call must both return 0 and leave that text alone.
 */
#include "common/version.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/text.h"
#include "tests/support/test_support.h"

// The 65535 row fills a whole 16-bit part: read as signed, it would print as -1.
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

// The same records read from the bytes of the images, and damaged images refused.
TEST(GetImageVersionText, ReadsTheFixedVersionFromTheBytes) {
    const std::string versioned = ReadFileBytes(TestHelper(L"version_1_2_0_15.exe"));
    // Stops here on an unreadable helper, since the edits below index into these bytes.
    ASSERT_FALSE(versioned.empty());
    std::string noSignature = versioned;
    const size_t fixed = noSignature.find(std::string("\xBD\x04\xEF\xFE", 4));
    ASSERT_NE(std::string::npos, fixed);
    // One changed byte is enough to stop the four-byte mark from matching; the rest of the image
    // stays intact.
    noSignature[fixed] = 0;
    std::string badHeaderOffset = versioned;
    badHeaderOffset[0x3C] = static_cast<char>(0xF0);
    // The top byte of a little-endian 32-bit offset: it becomes at least 0x7F000000, far past the
    // image yet still positive if read as signed.
    badHeaderOffset[0x3F] = 0x7F;
    const struct {
        const char* name;
        // Held by value, so the temporaries in the rows live as long as the table.
        std::string bytes;
        int result;
        const char* text;
    } cases[] = {
        {"versioned", versioned, 1, "1.2.0.15"},
        {"high half", ReadFileBytes(TestHelper(L"version_65535_1_2_3.exe")), 1, "65535.1.2.3"},
        {"no version resource", ReadFileBytes(TestHelper(L"no_version.exe")), 0, "untouched"},
        {"fixed record damaged", noSignature, 0, "untouched"},
        {"headers elsewhere", badHeaderOffset, 0, "untouched"},
        {"cut before the resources", versioned.substr(0, 1024), 0, "untouched"},
        {"cut inside the record", versioned.substr(0, fixed + 8), 0, "untouched"},
        {"empty", std::string(), 0, "untouched"},
    };
    for (const auto& c : cases) {
        char buffer[260];
        std::strcpy(buffer, "untouched");
        // The size passed is that of the shortened copy: the cut at fixed + 8 keeps the four-byte
        // mark and only four bytes after it.
        EXPECT_EQ(c.result, GetImageVersionText(c.bytes.data(), c.bytes.size(), buffer)) << c.name;
        EXPECT_STREQ(c.text, buffer) << c.name;
    }
}
