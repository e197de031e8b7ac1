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
    EXPECT_EQ((std::vector<std::wstring>{L"[err] 写入安装包失败" + temp + L"\\bin\\Varnu.zip,未改动原有安装",
                                         L"[Info] 清空临时文件"}),
              lines);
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
        ASSERT_EQ(2u, lines.size()) << extra;
        EXPECT_EQ(0u, lines[0].find(L"[err=206] 文件错误")) << extra;
        EXPECT_EQ(L"[Info] 清空临时文件", lines[1]) << extra;
        EXPECT_TRUE(IsEmptyFolder(temp)) << extra;
    }
}

// Staging starts from a folder this run made: whatever the user left under the name goes
// first, a file named bin included. This test program has no payload, so the run ends
// after the archive write; the folder's fate shows what the cleaning did.
TEST(ExtractPayload, StagingStartsFromAFreshProtectedFolder) {
    const std::wstring temp = MakeTestDir(L"payload-fresh");
    installContext.tempDir = temp;
    const std::wstring bin = temp + L"\\bin";
    for (bool asFile : {true, false}) {
        if (asFile) {
            ASSERT_TRUE(WriteFileBytes(bin, "a file named bin"));
        } else {
            ASSERT_TRUE(CreateDirectoryW(bin.c_str(), nullptr));
            ASSERT_TRUE(CreateDirectoryW((bin + L"\\Varnu").c_str(), nullptr));
            ASSERT_TRUE(CreateDirectoryW((bin + L"\\Varnu\\.hidden").c_str(), nullptr));
            ASSERT_TRUE(WriteFileBytes(bin + L"\\Varnu\\version.dll", "planted"));
            ASSERT_TRUE(WriteFileBytes(bin + L"\\Varnu\\.hidden\\x.exe", "planted"));
        }
        std::vector<std::wstring> lines;
        SetLogCapture(&lines);
        EXPECT_EQ(0, ExtractPayload());
        SetLogCapture(nullptr);
        // The write failed on a fresh folder: the planted content was gone before it.
        EXPECT_EQ(0u, lines[0].find(L"[err] 写入安装包失败")) << asFile;
        EXPECT_FALSE(FileExists(bin)) << asFile;
    }
}

TEST(ExtractPayload, StagingHeldOpenByTheUserFailsTheRun) {
    const std::wstring temp = MakeTestDir(L"payload-held");
    installContext.tempDir = temp;
    const std::wstring planted = temp + L"\\bin\\Varnu\\Varnu.exe";
    ASSERT_TRUE(CreateDirectoryW((temp + L"\\bin").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((temp + L"\\bin\\Varnu").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(planted, "planted"));
    HANDLE held = CreateFileW(planted.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    std::vector<std::wstring> lines;
    SetLogCapture(&lines);
    EXPECT_EQ(0, ExtractPayload());
    SetLogCapture(nullptr);
    CloseHandle(held);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(L"[err] 无法清空临时目录" + temp + L"\\bin,未改动原有安装", lines[0]);
}
