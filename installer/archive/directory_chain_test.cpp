#include "directory_chain.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "tests/support/test_support.h"

namespace {

TEST(EnsureDirectoryChain, CreatesEveryMissingLevel) {
    const std::wstring root = MakeTestDir(L"chain_create");
    const std::vector<std::wstring> paths = {
        root + L"\\a\\b\\c",        // whole path is a folder
        root + L"\\d/e\\f/",        // mixed separators, trailing one
        root + L"\\g\\h\\",
    };
    for (const std::wstring& path : paths) EnsureDirectoryChain(path.c_str(), root.size());
    for (const wchar_t* folder : {L"a", L"a\\b", L"a\\b\\c", L"d", L"d\\e", L"d\\e\\f", L"g", L"g\\h"}) {
        EXPECT_TRUE(IsDirectory(root + L"\\" + folder)) << std::wstring(folder).c_str();
    }
    // Existing folders and files are left as they are.
    ASSERT_TRUE(WriteFileBytes(root + L"\\a\\b\\keep.txt", "keep"));
    ASSERT_TRUE(WriteFileBytes(root + L"\\file", "plain file"));
    EnsureDirectoryChain((root + L"\\a\\b\\c").c_str(), root.size());
    EnsureDirectoryChain((root + L"\\file\\x").c_str(), root.size());
    EXPECT_EQ("keep", ReadFileBytes(root + L"\\a\\b\\keep.txt"));
    EXPECT_EQ("plain file", ReadFileBytes(root + L"\\file"));
    EXPECT_FALSE(IsDirectory(root + L"\\file\\x"));
}

TEST(ReplaceLinkedFolders, CreatesNothingMissing) {
    const std::wstring root = MakeTestDir(L"chain_replace");
    ReplaceLinkedFolders((root + L"\\a\\b").c_str(), root.size());
    EXPECT_FALSE(FileExists(root + L"\\a"));
}

// A junction at link pointing to target; false when the platform cannot make one.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + target;
    const size_t nameBytes = (substitute.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> data(8 + 8 + nameBytes + sizeof(wchar_t));
    auto put16 = [&](size_t at, size_t value) {
        data[at] = static_cast<unsigned char>(value);
        data[at + 1] = static_cast<unsigned char>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(data.data(), &tag, 4);
    put16(4, data.size() - 8);                                      // data length
    put16(8, 0);                                                    // substitute name offset
    put16(10, substitute.size() * sizeof(wchar_t));                 // and length
    put16(12, nameBytes);                                           // print name offset
    put16(14, 0);                                                   // and length
    memcpy(data.data() + 16, substitute.c_str(), nameBytes);
    DWORD returned = 0;
    const BOOL set = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                     nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
    if (!set) RemoveDirectoryW(link.c_str());
    return set && IsReparsePoint(link.c_str());
}

bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    if (MakeJunction(link, target)) return true;
    CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */);
    return IsReparsePoint(link.c_str());
}

TEST(EnsureDirectoryChain, ReplacesLinksBelowTheRootOnly) {
    const std::wstring base = MakeTestDir(L"chain_links");
    const std::wstring outside = base + L"\\outside";
    const std::wstring root = base + L"\\root";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    if (!MakeFolderLink(root + L"\\linked", outside)) {
        GTEST_SKIP() << "this platform makes neither junctions nor symbolic links";
    }
    // A link above the root is the caller's choice and is used as it is.
    ASSERT_TRUE(MakeFolderLink(base + L"\\trusted", root));
    EnsureDirectoryChain((base + L"\\trusted\\linked\\sub").c_str(), (base + L"\\trusted").size());
    EXPECT_TRUE(IsReparsePoint((base + L"\\trusted").c_str()));
    EXPECT_FALSE(IsReparsePoint((root + L"\\linked").c_str()));
    EXPECT_TRUE(IsDirectory(root + L"\\linked\\sub"));
    EXPECT_FALSE(FileExists(outside + L"\\sub"));
    EXPECT_TRUE(IsDirectory(outside));

    ASSERT_TRUE(MakeFolderLink(root + L"\\folder", outside));
    ReplaceLinkedFolders((root + L"\\folder\\").c_str(), root.size());
    EXPECT_TRUE(IsDirectory(root + L"\\folder"));
    EXPECT_FALSE(IsReparsePoint((root + L"\\folder").c_str()));
    EXPECT_TRUE(IsDirectory(outside));
}

}  // namespace
