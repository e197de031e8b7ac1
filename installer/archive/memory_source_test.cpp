#include "memory_source.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "tests/support/test_support.h"

namespace {

constexpr unsigned kSpanBytes = 3 * kLetGoBytes + 200000;  // pages let go three times, and a part

unsigned char Expected(unsigned long long at) { return static_cast<unsigned char>((at * 7 + 3) % 251); }

class MemorySourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        bytes_.resize(kSpanBytes);
        for (unsigned i = 0; i < kSpanBytes; ++i) bytes_[i] = Expected(i);
        span_.data = bytes_.data();
        span_.size = bytes_.size();
        FillMemoryFunctions(&functions_);
    }
    voidpf Open(const MemorySpan* span, int mode = ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING) {
        return functions_.zopen64_file(functions_.opaque, span, mode);
    }
    // Reads bytes at at through stream and checks them against the span.
    void ExpectRead(voidpf stream, uint64_t at, unsigned bytes, unsigned expected, const std::string& label) {
        ASSERT_EQ(0, functions_.zseek64_file(functions_.opaque, stream, at, ZLIB_FILEFUNC_SEEK_SET)) << label;
        std::vector<unsigned char> buffer(bytes);
        EXPECT_EQ(expected, functions_.zread_file(functions_.opaque, stream, buffer.data(), bytes)) << label;
        for (unsigned i = 0; i < expected; ++i) {
            if (buffer[i] != Expected(at + i)) {
                ADD_FAILURE() << label << " differs at " << i;
                break;
            }
        }
    }

    std::vector<unsigned char> bytes_;
    MemorySpan span_;
    zlib_filefunc64_def functions_ = {};
};

TEST_F(MemorySourceTest, ReadsWhatTheSpanHoldsWhereverTheyStartAndEnd) {
    struct Step {
        int origin;
        long long offset;
        unsigned bytes;
        unsigned long long at;  // where the read starts
        unsigned expected;      // bytes the read gives
    };
    const Step steps[] = {
        {ZLIB_FILEFUNC_SEEK_SET, 0, 4, 0, 4},  // a few bytes, as a record is read
        {ZLIB_FILEFUNC_SEEK_CUR, 0, 46, 4, 46},
        {ZLIB_FILEFUNC_SEEK_SET, 10, 16384, 10, 16384},  // back
        {ZLIB_FILEFUNC_SEEK_SET, 1000, 70000, 1000, 70000},
        {ZLIB_FILEFUNC_SEEK_CUR, 5, 100, 71005, 100},
        {ZLIB_FILEFUNC_SEEK_END, 0, 10, kSpanBytes, 0},  // at the end: nothing
        {ZLIB_FILEFUNC_SEEK_SET, kSpanBytes - 5, 100, kSpanBytes - 5, 5},
        {ZLIB_FILEFUNC_SEEK_SET, kSpanBytes + 100, 10, kSpanBytes + 100, 0},
        {ZLIB_FILEFUNC_SEEK_SET, kSpanBytes - 70000, 80000, kSpanBytes - 70000, 70000},
    };
    voidpf stream = Open(&span_);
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
                break;
            }
        }
        EXPECT_EQ(step.at + step.expected, functions_.ztell64_file(functions_.opaque, stream)) << label;
        EXPECT_EQ(0, functions_.zerror_file(functions_.opaque, stream)) << label;
    }
    EXPECT_EQ(-1, functions_.zseek64_file(functions_.opaque, stream, 0, 7));
    EXPECT_EQ(0u, functions_.zwrite_file(functions_.opaque, stream, "x", 1));
    EXPECT_NE(0, functions_.zerror_file(functions_.opaque, stream));
    EXPECT_EQ(0, functions_.zclose_file(functions_.opaque, stream));
}

// Pages a stream has read through leave the working set; the bytes are still there for
// any read that comes back to them, this stream's or another's.
TEST_F(MemorySourceTest, BytesReadThroughStayReadable) {
    voidpf first = Open(&span_);
    voidpf second = Open(&span_);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(0, functions_.zseek64_file(functions_.opaque, first, 3, ZLIB_FILEFUNC_SEEK_SET));
    std::vector<unsigned char> chunk(16384);
    for (uint64_t at = 3; at + chunk.size() <= kSpanBytes; at += chunk.size()) {
        ASSERT_EQ(chunk.size(), functions_.zread_file(functions_.opaque, first, chunk.data(), chunk.size()));
        ASSERT_EQ(Expected(at), chunk[0]) << at;
        ASSERT_EQ(Expected(at + chunk.size() - 1), chunk.back()) << at;
    }
    ExpectRead(second, 0, kSpanBytes, kSpanBytes, "second stream, whole span");
    ExpectRead(first, 4096, 100000, 100000, "first stream, back at the start");
    EXPECT_EQ(0, functions_.zclose_file(functions_.opaque, first));
    ExpectRead(second, kLetGoBytes - 10, 20, 20, "after the first stream closed");
    EXPECT_EQ(0, functions_.zclose_file(functions_.opaque, second));
}

// Whether the page holding address is in the process's working set.
bool InWorkingSet(const void* address) {
    PSAPI_WORKING_SET_EX_INFORMATION info = {};
    info.VirtualAddress = const_cast<void*>(address);
    if (!K32QueryWorkingSetEx(GetCurrentProcess(), &info, sizeof(info))) return true;
    return info.VirtualAttributes.Valid != 0;
}

// Reading on through a span lets its pages go behind the reader, a megabyte at a time;
// the pages of the last stretch go when the stream closes.
TEST_F(MemorySourceTest, PagesReadThroughLeaveTheWorkingSet) {
    // Wine's VirtualUnlock only unlocks: the pages stay resident.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine keeps pages that are not locked in the working set";
    }
    const size_t middle = kLetGoBytes / 2;  // inside the first stretch let go
    const size_t last = kSpanBytes - 100000;  // inside the last stretch
    voidpf stream = Open(&span_);
    ASSERT_NE(nullptr, stream);
    std::vector<unsigned char> chunk(16384);
    for (uint64_t at = 0; at < kSpanBytes;) {
        const uLong read = functions_.zread_file(functions_.opaque, stream, chunk.data(), chunk.size());
        ASSERT_GT(read, 0u);
        at += read;
    }
    EXPECT_FALSE(InWorkingSet(bytes_.data() + middle));
    EXPECT_TRUE(InWorkingSet(bytes_.data() + last));
    EXPECT_EQ(0, functions_.zclose_file(functions_.opaque, stream));
    EXPECT_FALSE(InWorkingSet(bytes_.data() + last));
}

// The part before fileEnd comes from the file, whichever way the reads go: forwards, and
// backwards a kilobyte at a time from fileEnd down (as minizip looks for the end records),
// across the buffer's edges and down to the first byte. The span's own bytes there differ,
// so a byte that came from memory instead would show.
TEST_F(MemorySourceTest, ReadsBeforeTheFileEndComeFromTheFileInEitherDirection) {
    const std::wstring path = MakeTestDir(L"memory_source_file") + L"\\archive.bin";
    const uint64_t fileOffset = 4096;  // where the span's bytes start in the file
    const uint64_t fileEnd = 3 * kFileReadBytes + 700;
    {
        std::string content(fileOffset, '\0');
        for (uint64_t i = 0; i < fileEnd; ++i) content += static_cast<char>(Expected(i));
        ASSERT_TRUE(WriteFileBytes(path, content));
    }
    for (uint64_t i = 0; i < fileEnd; ++i) bytes_[i] = static_cast<unsigned char>(~Expected(i));
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.Valid());
    MemorySpan span = span_;
    span.file = file.Get();
    span.fileOffset = fileOffset;
    span.fileEnd = fileEnd;
    voidpf stream = Open(&span);
    ASSERT_NE(nullptr, stream);
    ExpectRead(stream, 10, 30, 30, "forwards, a header");
    ExpectRead(stream, kFileReadBytes - 100, 300, 300, "forwards, across the buffer's end");
    for (uint64_t at = fileEnd - 22;; at = at > 1024 ? at - 1024 : 0) {
        ExpectRead(stream, at, 1046, 1046, "backwards from " + std::to_string(at));
        if (at == 0) break;
    }
    ExpectRead(stream, fileEnd - 100, 400, 400, "across the file's end into memory's");
    EXPECT_EQ(0, functions_.zclose_file(functions_.opaque, stream));
}

TEST_F(MemorySourceTest, OpensSpansForReadingOnly) {
    EXPECT_EQ(nullptr, Open(&span_, ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_CREATE));
    EXPECT_EQ(nullptr, Open(nullptr));
    const MemorySpan none;
    EXPECT_EQ(nullptr, Open(&none));
}

}  // namespace
