#include "installer/payload.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/log.h"
#include "common/text.h"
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

// The run's staging folder, as a line names it: <temp>\Varnu-<8 hex digits>.
bool IsStagingFolderOf(const std::wstring& temp, const std::wstring& folder) {
    const std::wstring prefix = temp + L"\\Varnu-";
    if (folder.size() != prefix.size() + 8 || folder.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < folder.size(); ++i) {
        if (!iswxdigit(folder[i])) return false;
    }
    return true;
}

}  // namespace

// This test program carries no payload resource, so every run below ends in cleanup:
// the staging folder was made for the unpacking and is removed again, and nothing that
// was in the temporary folder before (another program's bin, uninst.exe) is touched.
TEST(ExtractPayload, WithoutAPayloadRemovesOnlyItsOwnStagingFolder) {
    const std::wstring temp = MakeTestDir(L"payload");
    installContext.tempDir = temp;
    for (const wchar_t* name : {L"keep.txt", L"uninst.exe", L"Varnu.zip"}) {
        ASSERT_TRUE(WriteFileBytes(temp + L"\\" + name, "another program's"));
    }
    ASSERT_TRUE(CreateDirectoryW((temp + L"\\bin").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(temp + L"\\bin\\tool.dll", "another program's"));
    std::vector<std::wstring> lines;
    SetLogCapture(&lines);
    EXPECT_EQ(0, ExtractPayload());
    SetLogCapture(nullptr);
    ASSERT_EQ(2u, lines.size());
    const std::wstring head = L"[err] 写入安装包失败";
    const std::wstring tail = L"\\Varnu.zip,未改动原有安装";
    ASSERT_EQ(0u, lines[0].find(head));
    ASSERT_GT(lines[0].size(), head.size() + tail.size());
    ASSERT_EQ(lines[0].size() - tail.size(), lines[0].rfind(tail));
    const std::wstring staging = lines[0].substr(head.size(), lines[0].size() - head.size() - tail.size());
    EXPECT_TRUE(IsStagingFolderOf(temp, staging)) << WideToUtf8(staging);
    EXPECT_EQ(L"[Info] 清空临时文件", lines[1]);
    EXPECT_FALSE(FileExists(staging));  // made for the unpacking, removed again
    EXPECT_TRUE(installContext.stagingDir.empty());
    for (const wchar_t* name : {L"keep.txt", L"uninst.exe", L"Varnu.zip", L"bin\\tool.dll"}) {
        EXPECT_EQ("another program's", ReadFileBytes(temp + L"\\" + name)) << WideToUtf8(name);
    }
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

// What the user keeps under the old fixed name is neither cleared nor in the way: a file
// named bin, a bin folder with a file held open in it. The run fails here only because
// this program has no payload to find.
TEST(ExtractPayload, NothingInTheTemporaryFolderIsInTheWay) {
    const std::wstring temp = MakeTestDir(L"payload-held");
    installContext.tempDir = temp;
    for (bool asFile : {true, false}) {
        SCOPED_TRACE(asFile ? "a file named bin" : "a bin folder held open");
        const std::wstring bin = temp + L"\\bin";
        RemoveTestTree(bin);
        DeleteFileW(bin.c_str());
        HANDLE held = INVALID_HANDLE_VALUE;
        if (asFile) {
            ASSERT_TRUE(WriteFileBytes(bin, "a file named bin"));
        } else {
            ASSERT_TRUE(CreateDirectoryW(bin.c_str(), nullptr));
            ASSERT_TRUE(CreateDirectoryW((bin + L"\\Varnu").c_str(), nullptr));
            ASSERT_TRUE(WriteFileBytes(bin + L"\\Varnu\\Varnu.exe", "planted"));
            held = CreateFileW((bin + L"\\Varnu\\Varnu.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, held);
        }
        std::vector<std::wstring> lines;
        SetLogCapture(&lines);
        EXPECT_EQ(0, ExtractPayload());
        SetLogCapture(nullptr);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(0u, lines[0].find(L"[err] 写入安装包失败"));
        if (asFile) {
            EXPECT_EQ("a file named bin", ReadFileBytes(bin));
        } else {
            EXPECT_EQ("planted", ReadFileBytes(bin + L"\\Varnu\\Varnu.exe"));
        }
    }
}
