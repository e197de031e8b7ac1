#include "installer/staging.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/context.h"
#include "common/log.h"
#include "common/path_compare.h"
#include "installer/transaction.h"
#include "tests/support/test_support.h"

namespace {

// Builds a manifest item directly, without parsing a manifest. The test pushes it into a
// FileEntryList, which then owns it.
std::unique_ptr<FileEntry> MakeEntry(const std::wstring& source, const std::wstring& dest, int overwrite) {
    auto entry = std::make_unique<FileEntry>();
    CopyText(entry->sourcePath, source.c_str());
    CopyText(entry->destPath, dest.c_str());
    entry->overwrite = overwrite;
    return entry;
}

// Scratch layout: <root>\<temp>\Varnu-0123abcd\Varnu (the unpacked product), <root>\install, <root>\data.
class StagingTest : public ::testing::Test {
protected:
    // The order matters: the context is saved before anything changes it, root_ must exist before
    // UseTempDir builds on it, and Install() reads installDir, so the aside folder is set after
    // that. The transaction is global and is emptied here, or the counts of set-aside and placed
    // files would include those of an earlier test.
    void SetUp() override {
        saved_ = installContext;
        root_ = MakeTestDir(L"staging");
        UseTempDir(L"tmp");
        installContext.installDir = root_ + L"\\install";
        installContext.userDataDir = root_ + L"\\data";
        CreateDirectoryW(installContext.installDir.c_str(), nullptr);
        CreateDirectoryW(installContext.userDataDir.c_str(), nullptr);
        installTransaction = InstallTransaction();
        installTransaction.asideDir = Install(L".aside");
        SetLogCapture(&lines_);
    }
    // The capture goes first because it points at lines_, a member that dies with the fixture. The
    // transaction is emptied before the tree is removed, so that no open journal stands in the way
    // of deleting it.
    void TearDown() override {
        SetLogCapture(nullptr);
        installTransaction = InstallTransaction();  // lets go of its journal
        installContext = saved_;
        RemoveTestTree(root_);
    }

    // Sets the context and product_ together, so Product() and the code under test agree on the
    // staged folder. A test may call it again to change the temporary path, but before it builds
    // any path with Product(). CreateDirectoryW makes one level at a time, hence the outer folder
    // first.
    void UseTempDir(const std::wstring& name) {
        // Staged paths come from the run's staging folder, never from tempDir itself.
        installContext.tempDir = root_ + L"\\" + name;
        installContext.stagingDir = installContext.tempDir + L"\\Varnu-0123abcd";
        product_ = installContext.stagingDir + L"\\Varnu";
        CreateDirectoryW(installContext.tempDir.c_str(), nullptr);
        CreateDirectoryW(installContext.stagingDir.c_str(), nullptr);
        CreateDirectoryW(product_.c_str(), nullptr);
    }
    std::wstring Product(const std::wstring& relative) const { return product_ + L"\\" + relative; }
    // Reads the context at each call, so a test that changes installDir gets paths below the new
    // folder.
    std::wstring Install(const std::wstring& relative) const {
        return installContext.installDir + L"\\" + relative;
    }
    std::wstring Data(const std::wstring& relative) const {
        return installContext.userDataDir + L"\\" + relative;
    }
    // A failed ASSERT here ends this helper only: the test is marked failed but runs on. The
    // message narrows the path character by character, which is readable for plain ASCII names
    // only.
    void Write(const std::wstring& path, const std::string& bytes) {
        ASSERT_TRUE(CreateParentDirectoriesForTest(path));
        ASSERT_TRUE(WriteFileBytes(path, bytes)) << std::string(path.begin(), path.end());
    }
    // Starts at index 3 to step over the drive root: for C:\t\a.txt the first backslash found is
    // the one after t, so C:\t is made and the file name is left alone. Results are ignored
    // because a folder that already exists counts as a failure too; a folder really missing shows
    // when the file is written.
    static bool CreateParentDirectoriesForTest(const std::wstring& path) {
        for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        }
        return true;
    }

    InstallContext saved_;
    std::wstring root_;
    std::wstring product_;
    std::vector<std::wstring> lines_;
};

}  // namespace

TEST_F(StagingTest, ManifestItemsFollowTheirOverwriteRule) {
    Write(Product(L"a.ini"), "new a");
    Write(Product(L"b.ini"), "new b");
    Write(Product(L"c.ini"), "new c");
    Write(Data(L"a.ini"), "user a");
    Write(Data(L"b.ini"), "user b");
    FileEntryList entries;
    entries.push_back(MakeEntry(Product(L"a.ini"), Data(L"a.ini"), 1));            // replaced
    entries.push_back(MakeEntry(Product(L"b.ini"), Data(L"b.ini"), 0));            // the user's: kept
    entries.push_back(MakeEntry(Product(L"c.ini"), Data(L"sub\\c.ini"), 0));       // missing: created
    entries.push_back(MakeEntry(Product(L"missing.ini"), Data(L"d.ini"), 1));      // not in the archive

    InstalledFileList installed;
    EXPECT_EQ(1, CopyManifestFiles(entries, installed));
    EXPECT_EQ(0, installTransaction.failed);  // an item without its file is no file of the installation

    EXPECT_EQ("new a", ReadFileBytes(Data(L"a.ini")));
    // What was replaced is kept aside until the run ends.
    ASSERT_EQ(1u, installTransaction.files.size());
    // Only a.ini both existed and had overwrite 1, so it is the one file with something to keep.
    EXPECT_EQ(Data(L"a.ini"), installTransaction.files[0].original);
    EXPECT_EQ("user a", ReadFileBytes(installTransaction.files[0].aside));
    EXPECT_EQ((std::vector<std::wstring>{Data(L"a.ini"), Data(L"sub\\c.ini")}), installTransaction.placed);
    EXPECT_EQ("user b", ReadFileBytes(Data(L"b.ini")));
    EXPECT_EQ("new c", ReadFileBytes(Data(L"sub\\c.ini")));
    EXPECT_FALSE(FileExists(Data(L"d.ini")));
    // Only items that replace are recorded, whether or not their copy succeeded.
    EXPECT_EQ((InstalledFileList{Data(L"a.ini"), Data(L"d.ini")}), installed);
    // The destination is logged for each item, even for b.ini, which was kept, and d.ini, which
    // had no source. The deletion line comes only where an old file stood, and both it and the
    // missing-file line precede their item's own line.
    EXPECT_EQ((std::vector<std::wstring>{L"[Info] 删除文件" + Data(L"a.ini"), Data(L"a.ini"), Data(L"b.ini"),
                                         Data(L"sub\\c.ini"), L"[err] 文件不存在" + Product(L"missing.ini"),
                                         Data(L"d.ini")}),
              lines_);
}

TEST_F(StagingTest, ADestinationInUseIsMovedAsideAndReplaced) {
    // A running program's file cannot be deleted but can be renamed: it goes into the
    // set-aside folder, from where a rollback would bring it back.
    const std::wstring running = Data(L"tool.exe");
    // The helper program itself is copied to the destination and started from there, so the file
    // to be replaced is the image of a live process.
    ASSERT_TRUE(CopyFileW(TestHelper(L"hold_file.exe").c_str(), running.c_str(), FALSE));
    Write(root_ + L"\\held-by-tool.txt", "x");
    Write(Product(L"tool.exe"), "new tool");
    HelperProcess tool;
    ASSERT_TRUE(tool.Start(running, L"\"" + root_ + L"\\held-by-tool.txt\"", L"varnu-staging-running"));
    // Checks the premise: if the file could simply be deleted, the test would not reach the case
    // it is about.
    ASSERT_FALSE(DeleteFileW(running.c_str()));

    FileEntryList entries;
    entries.push_back(MakeEntry(Product(L"tool.exe"), running, 1));
    InstalledFileList installed;
    EXPECT_EQ(1, CopyManifestFiles(entries, installed));
    EXPECT_EQ("new tool", ReadFileBytes(running));
    EXPECT_FALSE(FileExists(running + L".old"));
    ASSERT_EQ(1u, installTransaction.files.size());
    EXPECT_EQ(running, installTransaction.files[0].original);
    EXPECT_TRUE(installTransaction.files[0].kept);
    // The running file was a copy of the helper, so the set-aside file must have the helper's
    // bytes.
    EXPECT_EQ(ReadFileBytes(TestHelper(L"hold_file.exe")), ReadFileBytes(installTransaction.files[0].aside));
    EXPECT_EQ(InstalledFileList{running}, installed);
    // Stopped only now, so that the program was running during the whole replacement, and before
    // TearDown removes its file.
    tool.Stop();
}

TEST_F(StagingTest, ADestinationHeldWithoutShareDeleteFailsThePlacement) {
    Write(Data(L"held.ini"), "held");
    Write(Product(L"held.ini"), "new");
    HelperProcess holder;
    ASSERT_TRUE(holder.Start(TestHelper(L"hold_file.exe"), L"\"" + Data(L"held.ini") + L"\"", L"varnu-staging-held"));

    FileEntryList entries;
    entries.push_back(MakeEntry(Product(L"held.ini"), Data(L"held.ini"), 1));
    // Shares the first item's source, which exists, so after.ini can be missing only because the
    // loop stopped at the failed flag.
    entries.push_back(MakeEntry(Product(L"held.ini"), Data(L"after.ini"), 1));
    InstalledFileList installed;
    EXPECT_EQ(1, CopyManifestFiles(entries, installed));
    holder.Stop();
    // The old content stays, the failure is said with its code, and nothing more is
    // placed: the run puts the previous installation back.
    EXPECT_EQ(1, installTransaction.failed);
    EXPECT_EQ("held", ReadFileBytes(Data(L"held.ini")));
    EXPECT_FALSE(FileExists(Data(L"after.ini")));
    // 32 is the Windows sharing violation. The line is compared up to the end of the path only,
    // and the count of one shows that the failure is reported once.
    const std::wstring error = L"[err=32] 文件错误" + Data(L"held.ini");
    EXPECT_EQ(1, std::count_if(lines_.begin(), lines_.end(),
                               [&](const std::wstring& line) { return line.compare(0, error.size(), error) == 0; }));
}

TEST_F(StagingTest, ListsAndCopiesTheUnpackedTree) {
    Write(Product(L"Varnu.exe"), "exe");
    Write(Product(L"Install.xml"), "<Shortcut />");
    Write(Product(L"Skin\\menu.xml"), "menu");
    Write(Product(L"Skin\\Deep\\x.png"), "png");
    // The search for Install.xml is case-sensitive and matches anywhere in the path below the
    // product folder. So this name is copied, while Install.xml.bak in the same folder is skipped.
    Write(Product(L"Skin\\install.xml"), "lower case: installed");
    Write(Product(L"Skin\\Install.xml.bak"), "holds the name: skipped");
    Write(Product(L".cfg\\inner.txt"), "inside a dot folder");
    Write(Product(L"a.ini"), "manifest item");
    Write(Product(L"b.ini"), "listed in other case by the manifest");
    // An empty folder yields no listed path, so nothing creates it in the installation.
    ASSERT_TRUE(CreateDirectoryW(Product(L"Empty").c_str(), nullptr));
    Write(Install(L"Varnu.exe"), "old exe");

    ExtractedFileList extracted;
    ListExtractedFiles(product_.c_str(), extracted);
    EXPECT_EQ(extracted, lines_);  // each listed path as a bare line, in listing order
    // The order in which a folder is enumerated depends on the file system, so a sorted copy is
    // compared. The sort is by character code: capitals come before small letters and a dot before
    // both.
    ExtractedFileList sorted = extracted;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((ExtractedFileList{Product(L".cfg"), Product(L"Install.xml"), Product(L"Skin\\Deep\\x.png"),
                                 Product(L"Skin\\Install.xml.bak"), Product(L"Skin\\install.xml"),
                                 Product(L"Skin\\menu.xml"), Product(L"Varnu.exe"), Product(L"a.ini"),
                                 Product(L"b.ini")}),
              sorted);

    FileEntryList entries;
    entries.push_back(MakeEntry(Product(L"a.ini"), Data(L"a.ini"), 1));
    // Doubled and mixed separators and another case name the same staged b.ini. A plain string
    // comparison would miss it and let the tree copy install the file.
    entries.push_back(MakeEntry(product_ + L"\\\\/B.INI", Data(L"b.ini"), 1));
    InstalledFileList installed;
    // Drops the listing's lines, so that the check at the end sees those of the copy alone.
    lines_.clear();
    EXPECT_EQ(1, CopyExtractedTree(entries, extracted, installed));

    InstalledFileList expected;
    for (const std::wstring& path : extracted) {
        const std::wstring relative = path.substr(product_.size() + 1);
        if (relative != L"Install.xml" && relative != L"Skin\\Install.xml.bak" && relative != L"a.ini" &&
            relative != L"b.ini") {
            expected.push_back(relative);
        }
    }
    EXPECT_EQ(expected, installed);  // listing order, relative to the installation directory
    // Nine paths were listed; two hold the name Install.xml and two are manifest sources, which
    // leaves five. The folder .cfg is among the five: it is recorded although nothing is placed
    // for it.
    EXPECT_EQ(5u, installed.size());
    EXPECT_EQ("exe", ReadFileBytes(Install(L"Varnu.exe")));
    EXPECT_EQ("menu", ReadFileBytes(Install(L"Skin\\menu.xml")));
    EXPECT_EQ("png", ReadFileBytes(Install(L"Skin\\Deep\\x.png")));
    EXPECT_EQ("lower case: installed", ReadFileBytes(Install(L"Skin\\install.xml")));
    EXPECT_FALSE(FileExists(Install(L"Install.xml")));
    EXPECT_FALSE(FileExists(Install(L"Skin\\Install.xml.bak")));
    EXPECT_FALSE(FileExists(Install(L"a.ini")));
    EXPECT_FALSE(FileExists(Install(L"b.ini")));  // the file system finds it by the manifest's name
    EXPECT_FALSE(FileExists(Install(L"Empty")));
    EXPECT_FALSE(FileExists(Install(L".cfg")));  // a folder listed as a file: its copy fails
    EXPECT_EQ((std::vector<std::wstring>{L"[Info] 删除文件" + Install(L"Varnu.exe")}), lines_);
}

TEST_F(StagingTest, StagedFilesAndWholeFoldersAreMovedIntoPlaceAndTakenBackOnRollback) {
    const std::vector<std::wstring> files = {
        L"Varnu.exe", L"uninst.exe", L"Skin\\menu.xml", L"Skin\\Deep\\x.png", L"Plugins\\a.dll",
        L"Conf\\keep.txt", L"Conf\\Install.xml.bak", L"Old\\new.txt", L"Items\\item.ini"};
    std::vector<std::wstring> unpackedPaths;
    for (const std::wstring& file : files) {
        Write(Product(file), "staged " + std::string(file.begin(), file.end()));
        unpackedPaths.push_back(Product(file));
        if (file.find(L'\\') != std::wstring::npos) unpackedPaths.push_back(Product(file.substr(0, file.find(L'\\'))));
    }
    unpackedPaths.push_back(Product(L"Skin\\Deep"));
    Write(Product(L"Plugins\\extra.dll"), "not unpacked by this run");
    Write(Install(L"Old\\prior.txt"), "there before");

    const UnpackedSet unpacked = MakeUnpackedSet(unpackedPaths);
    ExtractedFileList extracted;
    MovableFolders movable;
    ListExtractedFiles(product_.c_str(), extracted, &unpacked, &movable);
    // Plugins holds a file that was not unpacked; Old, Conf and Items hold what a listing
    // shows, and the copy decides about them.
    EXPECT_EQ((MovableFolders{Product(L"Skin"), Product(L"Skin\\Deep"), Product(L"Conf"), Product(L"Old"),
                              Product(L"Items")}),
              movable);

    FileEntryList entries;
    entries.push_back(MakeEntry(Product(L"Items\\item.ini"), Data(L"item.ini"), 1));
    InstalledFileList installed;
    lines_.clear();
    // The application stands before anything else is placed; the record keeps it in its place.
    int called = 0;
    EXPECT_EQ(1, CopyExtractedTree(entries, extracted, installed, &movable, [&] {
                  ++called;
                  EXPECT_TRUE(FileExists(Install(L"Varnu.exe")));
                  EXPECT_EQ(1u, installTransaction.placed.size());
                  EXPECT_TRUE(installed.empty());
              }));
    EXPECT_EQ(1, called);
    EXPECT_EQ(0, installTransaction.failed);
    EXPECT_TRUE(lines_.empty());

    InstalledFileList expected;
    for (const std::wstring& path : extracted) {
        const std::wstring relative = path.substr(product_.size() + 1);
        if (relative != L"Conf\\Install.xml.bak" && relative != L"Items\\item.ini") expected.push_back(relative);
    }
    EXPECT_EQ(expected, installed);  // the same record, whichever way the files went
    for (const std::wstring file : {L"Varnu.exe", L"uninst.exe", L"Skin\\menu.xml", L"Skin\\Deep\\x.png",
                                    L"Plugins\\a.dll", L"Conf\\keep.txt", L"Old\\new.txt"}) {
        EXPECT_EQ("staged " + std::string(file.begin(), file.end()), ReadFileBytes(Install(file)));
    }
    EXPECT_EQ("there before", ReadFileBytes(Install(L"Old\\prior.txt")));
    EXPECT_FALSE(FileExists(Install(L"Plugins\\extra.dll")));
    EXPECT_FALSE(FileExists(Install(L"Conf\\Install.xml.bak")));
    EXPECT_FALSE(FileExists(Install(L"Items")));

    // Moved: the folder with nothing in the way whole, the others file by file. The
    // uninstaller stays staged: its digest is taken from there.
    EXPECT_EQ(std::vector<std::wstring>{Install(L"Skin")}, installTransaction.placedFolders);
    EXPECT_FALSE(FileExists(Product(L"Skin")));
    for (const std::wstring file : {L"Varnu.exe", L"Plugins\\a.dll", L"Conf\\keep.txt", L"Old\\new.txt"}) {
        EXPECT_FALSE(FileExists(Product(file))) << std::string(file.begin(), file.end());
    }
    EXPECT_TRUE(FileExists(Product(L"uninst.exe")));
    EXPECT_TRUE(FileExists(Product(L"Plugins\\extra.dll")));
    EXPECT_TRUE(FileExists(Product(L"Items\\item.ini")));

    EXPECT_EQ(1, RestorePrevious());
    for (const wchar_t* gone : {L"Varnu.exe", L"uninst.exe", L"Skin", L"Plugins", L"Conf", L"Old\\new.txt"}) {
        EXPECT_FALSE(FileExists(Install(gone))) << std::string(gone, gone + wcslen(gone));
    }
    EXPECT_EQ("there before", ReadFileBytes(Install(L"Old\\prior.txt")));
}

TEST_F(StagingTest, OnlyWhatThisRunUnpackedIsListed) {
    Write(Product(L"Varnu.exe"), "exe");
    Write(Product(L"Skin\\menu.xml"), "menu");
    Write(Product(L"version.dll"), "planted");
    Write(Product(L"plugins\\helper.exe"), "planted");
    // The spellings differ from those on disk on purpose: the set folds case, yet the listing
    // returns the names as the disk has them. The folder plugins is not in the set, so it is not
    // entered at all.
    const UnpackedSet unpacked = MakeUnpackedSet({Product(L"Varnu.exe"), Product(L"SKIN"), Product(L"Skin\\Menu.xml")});
    ExtractedFileList extracted;
    ListExtractedFiles(product_.c_str(), extracted, &unpacked);
    std::sort(extracted.begin(), extracted.end());
    EXPECT_EQ((ExtractedFileList{Product(L"Skin\\menu.xml"), Product(L"Varnu.exe")}), extracted);
}

TEST_F(StagingTest, AMissingFolderListsNothing) {
    ExtractedFileList extracted;
    // The search finds no such folder, so the listing ends at once, without an error line.
    ListExtractedFiles(Product(L"missing").c_str(), extracted);
    EXPECT_TRUE(extracted.empty());
    EXPECT_TRUE(lines_.empty());
}

TEST_F(StagingTest, RelativePathsStartAfterTheProductFolderItself) {
    UseTempDir(L"Varnu-temp");  // the product name earlier in the path
    Write(Product(L"Varnu.exe"), "exe");
    Write(Product(L"Skin\\menu.xml"), "menu");
    Write(root_ + L"\\elsewhere\\Varnu\\other.txt", "not unpacked here");
    // The paths are handed over directly, without a listing, so the copy itself must turn away the
    // third one, which lies outside the product folder.
    ExtractedFileList extracted = {Product(L"Varnu.exe"), Product(L"Skin\\menu.xml"),
                                   root_ + L"\\elsewhere\\Varnu\\other.txt"};

    InstalledFileList installed;
    EXPECT_EQ(1, CopyExtractedTree({}, extracted, installed));
    EXPECT_EQ((InstalledFileList{L"Varnu.exe", L"Skin\\menu.xml"}), installed);
    EXPECT_EQ("exe", ReadFileBytes(Install(L"Varnu.exe")));
    EXPECT_EQ("menu", ReadFileBytes(Install(L"Skin\\menu.xml")));
    // This is the folder that would appear if the relative path were cut after the first "Varnu",
    // the one in Varnu-temp.
    EXPECT_FALSE(IsDirectory(Install(L"-temp")));
    EXPECT_FALSE(FileExists(Install(L"other.txt")));
}

// The unpacked lengths go under the names the record lists: relative after the product
// folder itself for the tree, the destination for a manifest item; nothing from outside.
TEST_F(StagingTest, PlacedLengthsGoUnderTheNamesTheRecordLists) {
    UseTempDir(L"Varnu-temp");  // the product name earlier in the path
    // The keys are folded because PlacedLengths compares them with folded paths.
    const std::unordered_map<std::wstring, unsigned long long> staged = {
        {FoldPath(Product(L"Varnu.exe")), 3},
        {FoldPath(Product(L"Skin\\menu.xml")), 4},
        {FoldPath(Product(L"rules.txt")), 5},
        {FoldPath(root_ + L"\\elsewhere\\Varnu\\other.txt"), 9},
    };
    FileEntryList entries;
    entries.push_back(MakeEntry(Product(L"rules.txt"), Data(L"rules.txt"), 1));
    // The file rules.txt appears twice, once under its relative name from the tree and once under
    // its manifest destination. The length 9 is absent because its path does not start with the
    // product folder.
    const KnownLengths expected = {
        {L"VARNU.EXE", 3}, {L"SKIN\\MENU.XML", 4}, {L"RULES.TXT", 5}, {FoldPath(Data(L"rules.txt")), 5}};
    EXPECT_EQ(expected, PlacedLengths(entries, staged));
}

TEST_F(StagingTest, ADestinationThatDoesNotFitIsRefused) {
    Write(Product(L"Varnu.exe"), "exe");
    // Brings installDir to exactly 250 characters: the root, a backslash and 249 minus the root's
    // length in filler. The backslash and Varnu.exe add 10, so the destination has 260, which must
    // be refused. The root must be shorter than 249 characters, since the unsigned subtraction
    // would wrap. The folder need not exist, as the length is checked before any file is touched.
    installContext.installDir = root_ + L"\\" + std::wstring(259 - root_.size() - 10, L'i');
    InstalledFileList installed;
    EXPECT_EQ(1, CopyExtractedTree({}, {Product(L"Varnu.exe")}, installed));
    // The loop breaks before the path is recorded, so a refused file does not enter the record.
    EXPECT_TRUE(installed.empty());
    EXPECT_EQ(1, installTransaction.failed);
    ASSERT_EQ(1u, lines_.size());
    // 206 is the Windows code for a file name that is too long. Only the start of the line is
    // checked, as the long path follows it.
    EXPECT_EQ(0u, lines_[0].find(L"[err=206] 文件错误"));
}

// A folder this run made normally holds nothing, and nothing is looked for there; what
// stands at a name after all (the user's own, put there meanwhile, or the set-aside
// folder) is met as in any other folder: a file goes aside and comes back on rollback,
// a folder stops the run and stays.
TEST_F(StagingTest, WhatAFreshFolderHoldsAfterAllIsClearedAsAnywhereElse) {
    struct Case {
        const char* name;
        bool folderInTheWay;
    };
    for (const Case& c : {Case{"a file", false}, Case{"a folder", true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Write(Product(L"Varnu.exe"), "staged exe");
        Write(Product(L"uninst.exe"), "staged uninstaller");
        if (c.folderInTheWay) {
            ASSERT_TRUE(CreateDirectoryW(Install(L"Varnu.exe").c_str(), nullptr));
        } else {
            Write(Install(L"Varnu.exe"), "the user's");
            Write(Install(L"uninst.exe"), "the user's too");
        }
        NoteFreshBase(installContext.installDir);
        const UnpackedSet unpacked = MakeUnpackedSet({Product(L"Varnu.exe"), Product(L"uninst.exe")});
        ExtractedFileList extracted;
        MovableFolders movable;
        ListExtractedFiles(product_.c_str(), extracted, &unpacked, &movable);
        InstalledFileList installed;
        EXPECT_EQ(1, CopyExtractedTree({}, extracted, installed, &movable));
        if (c.folderInTheWay) {
            EXPECT_EQ(1, installTransaction.failed);
            EXPECT_TRUE(IsDirectory(Install(L"Varnu.exe")));
            const std::wstring error = L"[err=183] 文件错误" + Install(L"Varnu.exe");
            EXPECT_EQ(1, std::count_if(lines_.begin(), lines_.end(), [&](const std::wstring& line) {
                          return line.compare(0, error.size(), error) == 0;
                      }));
            continue;
        }
        EXPECT_EQ(0, installTransaction.failed);
        EXPECT_EQ("staged exe", ReadFileBytes(Install(L"Varnu.exe")));  // moved
        EXPECT_EQ("staged uninstaller", ReadFileBytes(Install(L"uninst.exe")));  // copied
        EXPECT_EQ(1, RestorePrevious());
        EXPECT_EQ("the user's", ReadFileBytes(Install(L"Varnu.exe")));
        EXPECT_EQ("the user's too", ReadFileBytes(Install(L"uninst.exe")));
    }
}
