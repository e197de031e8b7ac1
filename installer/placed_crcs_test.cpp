#include "installer/placed_crcs.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/context.h"
#include "common/path_compare.h"
#include "installer/transaction.h"
#include "tests/support/test_support.h"

namespace {

// The file holds exactly what was placed, or counts as none: a damaged or foreign file
// must never make an update keep a file it would have replaced.
TEST(PlacedCrcs, ReadBackWholeOrNotAtAll) {
    const TreeCrcList files = {{L"Skin\\logo.png", 0x0000abcdu}, {L"数据\\a b.dll", 0xffffffffu}};
    const std::string text = EncodePlacedCrcs(files);
    EXPECT_EQ("0000abcd\tSkin\\logo.png\n", text.substr(0, 23));
    PlacedCrcs crcs;
    ASSERT_EQ(1, DecodePlacedCrcs(text, &crcs));
    EXPECT_EQ((PlacedCrcs{{FoldPath(L"Skin\\logo.png"), 0x0000abcdu}, {FoldPath(L"数据\\a b.dll"), 0xffffffffu}}),
              crcs);
    EXPECT_EQ(1, DecodePlacedCrcs("", &crcs));
    EXPECT_TRUE(crcs.empty());

    const struct {
        const char* text;
        const char* why;
    } damaged[] = {
        {"0000abcd\ta.dll", "no line end"},
        {"0000abcd\ta.dll\n0000", "a cut line"},
        {"0000ABCD\ta.dll\n", "upper-case digits"},
        {"000abcd\ta.dll\n", "seven digits"},
        {"0000abcdz\ta.dll\n", "nine characters"},
        {"0000abcd a.dll\n", "no tab"},
        {"0000abcd\t\n", "no name"},
        {"0000abcd\ta\xff.dll\n", "not UTF-8"},
        {"0000abcd\ta.dll\n0000abcg\tb.dll\n", "a bad second line"},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.why);
        crcs = {{L"left", 1u}};
        EXPECT_EQ(0, DecodePlacedCrcs(d.text, &crcs));
        EXPECT_TRUE(crcs.empty());
    }
}

class PlacedCrcFile : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = installContext;
        const std::wstring root = MakeTestDir(L"placed_crcs");
        installContext.installDir = root + L"\\install";
        installContext.stagingDir = root + L"\\staging";
        installTransaction = InstallTransaction();
    }
    void TearDown() override {
        installTransaction = InstallTransaction();
        installContext = saved_;
    }
    InstallContext saved_;
};

// The tree's names take the CRCs of the staged files they came from, whatever case the
// archive gave the product folder; the file is written, recorded and read back.
TEST_F(PlacedCrcFile, ListsTheTreeAsRecordedAndReadsItBack) {
    const std::wstring staged = FoldPath(installContext.stagingDir + L"\\varnu\\");
    const std::unordered_map<std::wstring, uint32_t> stagedCrcs = {
        {staged + FoldPath(L"Skin\\logo.png"), 7u}, {staged + FoldPath(L"a.dll"), 8u}};
    InstalledFileList installed = {L"C:\\item\\from the manifest.ini", L"Skin\\logo.png", L"a.dll", L"not staged.txt"};
    const TreeCrcList files = TreeCrcs(installed, 1, stagedCrcs);
    EXPECT_EQ((TreeCrcList{{L"Skin\\logo.png", 7u}, {L"a.dll", 8u}}), files);

    EXPECT_TRUE(ReadPlacedCrcs().empty());  // no installation yet
    KnownLengths lengths;
    ASSERT_EQ(1, WritePlacedCrcs(files, installed, &lengths));
    EXPECT_EQ(L"files.crc", installed.back());
    const std::string written = ReadFileBytes(installContext.installDir + L"\\files.crc");
    EXPECT_EQ(EncodePlacedCrcs(files), written);
    EXPECT_EQ(written.size(), lengths[FoldPath(L"files.crc")]);
    EXPECT_EQ((PlacedCrcs{{FoldPath(L"Skin\\logo.png"), 7u}, {FoldPath(L"a.dll"), 8u}}), ReadPlacedCrcs());
    EXPECT_EQ(1u, installTransaction.placed.size());  // a rollback removes it

    // A tree that places a file of that name itself keeps it as it is.
    installTransaction = InstallTransaction();
    ASSERT_TRUE(DeleteFileW((installContext.installDir + L"\\files.crc").c_str()));
    ASSERT_TRUE(WriteFileBytes(installContext.installDir + L"\\files.crc", "the tree's"));
    InstalledFileList own = {L"FILES.CRC"};
    EXPECT_EQ(1, WritePlacedCrcs(files, own, nullptr));
    EXPECT_EQ(InstalledFileList{L"FILES.CRC"}, own);
    EXPECT_EQ("the tree's", ReadFileBytes(installContext.installDir + L"\\files.crc"));
    EXPECT_TRUE(ReadPlacedCrcs().empty());  // not one of ours: read as none
}

}  // namespace
