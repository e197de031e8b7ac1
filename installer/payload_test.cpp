#include "installer/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/context.h"
#include "common/log.h"
#include "tests/support/test_support.h"

namespace {

bool IsEmptyFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    bool empty = true;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..") empty = false;
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    return empty;
}

}  // namespace

// This test program carries no payload resource, so every run below ends in cleanup.
TEST(ExtractPayload, WithoutAPayloadCleansUpAndFails) {
    const std::wstring temp = MakeTestDir(L"payload");
    installContext.tempDir = temp;
    ASSERT_TRUE(WriteFileBytes(temp + L"\\keep.txt", "x"));
    std::vector<std::wstring> lines;
    SetLogCapture(&lines);
    EXPECT_EQ(0, ExtractPayload());
    SetLogCapture(nullptr);
    EXPECT_EQ(std::vector<std::wstring>{L"[Info] 清空临时文件"}, lines);
    EXPECT_FALSE(FileExists(temp + L"\\bin"));  // made for the archive, removed again
    EXPECT_TRUE(FileExists(temp + L"\\keep.txt"));
}

TEST(ExtractPayload, ATemporaryFolderTooLongForThePathBuffersIsNeverCut) {
    const std::wstring temp = MakeTestDir(L"payload-long");
    for (size_t extra : {250u, 260u, 1000u}) {
        // A cut path would name a folder inside temp; nothing may appear there.
        const std::wstring longTemp = temp + L"\\" + std::wstring(extra, L't');
        installContext.tempDir = longTemp;
        std::vector<std::wstring> lines;
        SetLogCapture(&lines);
        EXPECT_EQ(0, ExtractPayload()) << extra;
        SetLogCapture(nullptr);
        EXPECT_EQ(std::vector<std::wstring>{L"[Info] 清空临时文件"}, lines) << extra;
        EXPECT_TRUE(IsEmptyFolder(temp)) << extra;
    }
}
