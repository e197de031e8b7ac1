/*
 * Calls the table of file functions directly, in the way minizip would, on a file whose byte at
 * each offset can be computed. One test runs a chain of seeks and reads over a single stream and
 * checks position, count, content and error state after each. The other checks which opens are
 * refused and what sharing an open stream allows.
 */
#include "buffered_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "installer/archive/test_fixtures.h"

namespace {

// 3 * 65536 = 196608, which leaves 3392 bytes for the last, partly filled buffer.
constexpr unsigned kFileBytes = 200000;  // three buffers and a part

// The pattern repeats every 251 bytes, which does not divide the buffer size. Data taken from the
// wrong buffer therefore differs: offset 0 gives 3, offset 65536 gives 178.
unsigned char Expected(unsigned long long at) { return static_cast<unsigned char>((at * 7 + 3) % 251); }

class BufferedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = MakeTestDir(L"buffered_file") + L"\\data.bin";
        std::string bytes(kFileBytes, '\0');
        for (unsigned i = 0; i < kFileBytes; ++i) bytes[i] = static_cast<char>(Expected(i));
        ASSERT_TRUE(WriteFileBytes(path_, bytes));
        FillBufferedFileFunctions(&functions_);
    }
    voidpf Open(int mode = ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING) {
        return functions_.zopen64_file(functions_.opaque, path_.c_str(), mode);
    }

    std::wstring path_;
    zlib_filefunc64_def functions_ = {};
};

TEST_F(BufferedFileTest, ReadsWhatTheFileHoldsWhereverTheyStartAndEnd) {
    // The steps share one stream, so their order matters: a SEEK_CUR row counts from where the row
    // before it ended. After 70000 bytes from 1000, an offset of 5 leads to 71005.
    struct Step {
        int origin;
        long long offset;
        unsigned bytes;
        unsigned long long at;  // where the read starts
        unsigned expected;      // bytes the read gives
    };
    const Step steps[] = {
        {ZLIB_FILEFUNC_SEEK_SET, 0, 4, 0, 4},               // a few bytes, as a record is read
        {ZLIB_FILEFUNC_SEEK_CUR, 0, 46, 4, 46},             // on from there, inside the buffer
        {ZLIB_FILEFUNC_SEEK_SET, 65530, 12, 65530, 12},     // across the end of the first buffer
        {ZLIB_FILEFUNC_SEEK_SET, 10, 16384, 10, 16384},     // back before the buffer
        {ZLIB_FILEFUNC_SEEK_SET, 1000, 70000, 1000, 70000}, // larger than the buffer
        {ZLIB_FILEFUNC_SEEK_CUR, 5, 100, 71005, 100},
        {ZLIB_FILEFUNC_SEEK_END, 0, 10, kFileBytes, 0},     // at the end: nothing
        {ZLIB_FILEFUNC_SEEK_SET, kFileBytes - 5, 100, kFileBytes - 5, 5},
        {ZLIB_FILEFUNC_SEEK_SET, kFileBytes + 100, 10, kFileBytes + 100, 0},
        {ZLIB_FILEFUNC_SEEK_SET, kFileBytes - 70000, 80000, kFileBytes - 70000, 70000},
    };
    voidpf stream = Open();
    ASSERT_NE(nullptr, stream);
    for (const Step& step : steps) {
        const std::string label = std::to_string(step.at) + "+" + std::to_string(step.bytes);
        ASSERT_EQ(0, functions_.zseek64_file(functions_.opaque, stream, step.offset, step.origin)) << label;
        EXPECT_EQ(step.at, functions_.ztell64_file(functions_.opaque, stream)) << label;
        std::vector<unsigned char> buffer(step.bytes);
        EXPECT_EQ(step.expected, functions_.zread_file(functions_.opaque, stream, buffer.data(), step.bytes)) << label;
        for (unsigned i = 0; i < step.expected; ++i) {
            if (buffer[i] != Expected(step.at + i)) {
                ADD_FAILURE() << label << " differs at " << i;
                // One report per step is enough; a shifted read would otherwise log thousands of
                // bytes.
                break;
            }
        }
        // The position moves by the bytes delivered, not by those asked for: 100 bytes wanted at
        // 199995 end at 200000.
        EXPECT_EQ(step.at + step.expected, functions_.ztell64_file(functions_.opaque, stream)) << label;
        EXPECT_EQ(0, functions_.zerror_file(functions_.opaque, stream)) << label;
    }
    // 7 is none of the three origins. The call fails by its return value alone.
    EXPECT_EQ(-1, functions_.zseek64_file(functions_.opaque, stream, 0, 7));
    // The error state was clear after every step above, so the refused write is what sets it.
    // Closing must still succeed afterwards.
    EXPECT_EQ(0u, functions_.zwrite_file(functions_.opaque, stream, "x", 1));
    EXPECT_NE(0, functions_.zerror_file(functions_.opaque, stream));
    EXPECT_EQ(0, functions_.zclose_file(functions_.opaque, stream));
}

TEST_F(BufferedFileTest, OpensExistingFilesForReadingOnly) {
    EXPECT_EQ(nullptr, Open(ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_CREATE));
    EXPECT_EQ(nullptr, functions_.zopen64_file(functions_.opaque, (path_ + L".missing").c_str(),
                                               ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING));
    EXPECT_EQ(nullptr, functions_.zopen64_file(functions_.opaque, nullptr, ZLIB_FILEFUNC_MODE_READ));
    // Shared for reading while open: another reader may open it, nobody may write it.
    voidpf stream = Open();
    ASSERT_NE(nullptr, stream);
    voidpf second = Open();
    EXPECT_NE(nullptr, second);
    // The sharing flags here tolerate the open readers, so the refusal can only come from the
    // streams, which do not share for writing.
    HANDLE writer = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    if (second != nullptr) functions_.zclose_file(functions_.opaque, second);
    functions_.zclose_file(functions_.opaque, stream);
}

}  // namespace
