/*
 * Runs the folder chain functions on real directories below a fresh test root and looks at the
 * disk afterwards. The first two tests cover creating missing levels and leaving them missing. The
 * last one plants links to a folder outside the root and checks that they become real folders
 * while their target stays untouched.
 */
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
    // Lists the levels in between too, not just the ends of the three paths.
    for (const wchar_t* folder : {L"a", L"a\\b", L"a\\b\\c", L"d", L"d\\e", L"d\\e\\f", L"g", L"g\\h"}) {
        EXPECT_TRUE(IsDirectory(root + L"\\" + folder)) << std::wstring(folder).c_str();
    }
    // Existing folders and files are left as they are.
    ASSERT_TRUE(WriteFileBytes(root + L"\\a\\b\\keep.txt", "keep"));
    ASSERT_TRUE(WriteFileBytes(root + L"\\file", "plain file"));
    EnsureDirectoryChain((root + L"\\a\\b\\c").c_str(), root.size());
    // "file" exists, so it is left alone; creating "x" below a plain file fails, and that failure
    // is ignored.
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
    // The root length ends at "trusted", and only longer prefixes have their links replaced. So
    // "trusted" stays a link, "linked" becomes a real folder, and "sub" is then made inside it
    // rather than in "outside".
    EnsureDirectoryChain((base + L"\\trusted\\linked\\sub").c_str(), (base + L"\\trusted").size());
    EXPECT_TRUE(IsLink((base + L"\\trusted").c_str()));
    EXPECT_FALSE(IsLink((root + L"\\linked").c_str()));
    EXPECT_TRUE(IsDirectory(root + L"\\linked\\sub"));
    EXPECT_FALSE(FileExists(outside + L"\\sub"));
    EXPECT_TRUE(IsDirectory(outside));

    ASSERT_TRUE(MakeFolderLink(root + L"\\folder", outside));
    // The trailing separator makes the walk visit the folder without it first, and that is where
    // the link is replaced.
    ReplaceLinkedFolders((root + L"\\folder\\").c_str(), root.size());
    EXPECT_TRUE(IsDirectory(root + L"\\folder"));
    EXPECT_FALSE(IsLink((root + L"\\folder").c_str()));
    // Removing a link must not remove the folder it points to.
    EXPECT_TRUE(IsDirectory(outside));
}

}  // namespace
