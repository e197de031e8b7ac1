/*
 * Calls WriteUninstallRecord on a scratch folder and compares the saved bytes with golden files,
 * or the kept size with lengths the test itself laid down. Besides its arguments the writer reads
 * the globals RegistryEntryList and ShortcutNames, so the fixture empties both before and after a
 * test. Its results come back in the return value, the file, writtenRecordDigest and
 * writtenRecordSizeKiB; the last two outlive a test, so they are looked at after a call made in
 * the same test.
 */
#include "installer/record.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/context.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/sha256.h"
#include "installer/uninstall_entry.h"
#include "tests/support/test_support.h"

namespace {

std::wstring Golden(const wchar_t* name) {
    char source[1024] = {};
    GetEnvironmentVariableA("VARNU_SOURCE_DIR", source, sizeof(source));
    return UnixToWindowsPath(source) + L"\\tests\\golden\\" + name;
}

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTestDir(L"record");
        recordPath_ = dir_ + L"\\uninstall.xml";
        RegistryEntryList.clear();
        ShortcutNames = ShortcutNameSet();
        SetLogCapture(&lines_);
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        RegistryEntryList.clear();
        ShortcutNames = ShortcutNameSet();
        RemoveTestTree(dir_);
    }

    std::wstring dir_;
    std::wstring recordPath_;
    std::vector<std::wstring> lines_;
};

// The digest the writer kept, which vouches for the record under HKLM, is that of the
// bytes it wrote.
std::wstring DigestOf(const std::string& bytes) {
    unsigned char digest[32];
    return Sha256Bytes(bytes.data(), bytes.size(), digest) ? DigestHex(digest) : std::wstring();
}

}  // namespace

TEST_F(RecordTest, EmptyListsGiveEmptyPathsAndFiveShortcutChildren) {
    EXPECT_EQ(1, WriteUninstallRecord(recordPath_.c_str(), {}));
    const std::string golden = ReadFileBytes(Golden(L"record_empty.xml"));
    // An empty golden text would equal an empty record, so it is ruled out before the comparison.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(golden, ReadFileBytes(recordPath_));
    EXPECT_EQ(DigestOf(golden), writtenRecordDigest);
    EXPECT_TRUE(lines_.empty());  // the writer logs nothing
}

TEST_F(RecordTest, ARecordThatCannotBeWrittenLeavesNoDigest) {
    // A good save comes first: it fills the digest, so the empty one at the end shows that the
    // failing call cleared it.
    ASSERT_EQ(1, WriteUninstallRecord(recordPath_.c_str(), {}));
    ASSERT_FALSE(writtenRecordDigest.empty());
    const std::wstring folder = dir_ + L"\\folder.xml";  // a folder where the record goes
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(0, WriteUninstallRecord(folder.c_str(), {}));
    EXPECT_TRUE(writtenRecordDigest.empty());
}

TEST_F(RecordTest, RecordsFilesRegistryItemsAndShortcutTexts) {
    // The same bytes stand for other characters under another code page, and the golden comparison
    // would then fail for a reason outside the writer.
    ASSERT_EQ(936u, GetACP());  // registry fields below are in code page 936
    const InstalledFileList files = {
        L"C:\\Users\\u\\AppData\\Roaming\\Varnu\\x.dll",
        L"C:\\Data\\Varnu\\CustomRule.txt",                       // user files: left out
        L"C:\\Data\\Varnu\\rules\\CustomHosts.txt.d\\list.txt",
        L"C:\\Data\\Varnu\\CustomWhiteDomain.txt",
        L"C:\\Data\\Varnu\\customrule.txt",                       // other case: listed
        L"CUSTOMHOSTS.TXT",
        L"Customwhitedomain.txt",
        L"Varnu.exe",
        L"皮肤\\菜单.xml",
        L"R&D's notes.txt",
    };
    RegistryEntryList = {
        {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Varnu", "Version", "1.0", "ADD", "TRUE"},
        // 软件\Varnu\皮肤, 设置
        {"HKEY_CURRENT_USER", "\xC8\xED\xBC\xFE\\Varnu\\\xC6\xA4\xB7\xF4", "\xC9\xE8\xD6\xC3",
         "value", "DEL", "FALSE"},
        {"", "", "a<b>\"c\"", "", "", ""},
    };
    ShortcutNames.DesktopLnk = L"Varnu安全助手";
    ShortcutNames.ProgramGroupLnk = L"Varnu";
    ShortcutNames.UninstallLnk = L"卸载Varnu";
    ShortcutNames.ProgramGroupName = L"Varnu安全助手组";
    ShortcutNames.ToolTip = L"Varnu 安全上网 & 过滤";

    EXPECT_EQ(1, WriteUninstallRecord(recordPath_.c_str(), files));
    const std::string golden = ReadFileBytes(Golden(L"record_full.xml"));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(golden, ReadFileBytes(recordPath_));
    EXPECT_EQ(DigestOf(golden), writtenRecordDigest);
}

// The registration takes the installed size from the writer: the same as the record
// read back gives, user files left out with the record, nothing after a failed write.
TEST_F(RecordTest, TheSizeKeptIsThatOfTheFilesTheRecordNames) {
    // Relative names are measured below installDir, so it points at the scratch folder; the
    // fixture does not cover installContext, hence the copy put back at the end.
    const InstallContext saved = installContext;
    installContext.installDir = dir_;
    installContext.userDataDir = dir_ + L"\\User";
    ASSERT_TRUE(CreateDirectoryW((dir_ + L"\\Skin").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(dir_ + L"\\Varnu.exe", std::string(3000, 'v')));
    ASSERT_TRUE(WriteFileBytes(dir_ + L"\\Skin\\a.xml", std::string(1000, 'a')));
    ASSERT_TRUE(WriteFileBytes(dir_ + L"\\CustomRule.txt", std::string(100000, 'u')));
    // Counts as 3000 + 1000: VARNU.EXE is Varnu.exe again and is not added twice, CustomRule.txt
    // is a user file and stays out with its 100000 bytes, and gone.dll does not exist and adds
    // nothing.
    const InstalledFileList files = {L"Varnu.exe", L"Skin\\a.xml", L"VARNU.EXE", L"CustomRule.txt", L"gone.dll"};
    ASSERT_EQ(1, WriteUninstallRecord(recordPath_.c_str(), files));
    // The record's own length is part of the size. Adding 1023 before the division rounds up to
    // whole KiB: 4096 bytes give 4, 4097 give 5.
    const unsigned long long bytes = 3000 + 1000 + ReadFileBytes(recordPath_).size();
    EXPECT_EQ((bytes + 1023) / 1024, writtenRecordSizeKiB);
    // What the run placed counts by the length the archive gave it, whatever lies there
    // by now; a length for a file the record does not name counts nothing.
    const KnownLengths placed = {{L"VARNU.EXE", 5000}, {L"C:\\ELSEWHERE\\X.DLL", 70000}};
    ASSERT_EQ(1, WriteUninstallRecord(recordPath_.c_str(), files, &placed));
    // The map knows Varnu.exe by its folded name, so 5000 takes the place of the 3000 on disk;
    // Skin\a.xml is not in it and is still measured in the folder, 1000.
    const unsigned long long placedBytes = 5000 + 1000 + ReadFileBytes(recordPath_).size();
    EXPECT_EQ((placedBytes + 1023) / 1024, writtenRecordSizeKiB);
    const std::wstring folder = dir_ + L"\\folder.xml";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(0, WriteUninstallRecord(folder.c_str(), files));
    EXPECT_EQ(0u, writtenRecordSizeKiB);
    installContext = saved;
}

TEST_F(RecordTest, AnOldRecordIsReplacedNotMerged) {
    const std::string old =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Paths>\r\n"
        "    <File name=\"old.dll\" />\r\n</Paths>\r\n" + std::string(4096, ' ');
    // The padding makes the old file long: if the writer did not cut the file, the old tail would
    // stay behind the new record and show in the comparison.
    ASSERT_TRUE(WriteFileBytes(recordPath_, old));
    EXPECT_EQ(1, WriteUninstallRecord(recordPath_.c_str(), {}));
    EXPECT_EQ(ReadFileBytes(Golden(L"record_empty.xml")), ReadFileBytes(recordPath_));
}

TEST_F(RecordTest, NamesAndFolderOutsideTheCodePageAreWrittenWhole) {
    const std::wstring dir = MakeTestDir(L"record-한글");
    const std::wstring path = dir + L"\\uninstall.xml";
    EXPECT_EQ(1, WriteUninstallRecord(path.c_str(), {L"한글\\😀 안녕.txt", L"かな\\カナ.txt"}));
    const std::string record = ReadFileBytes(path);
    // The expected bytes are UTF-8: three for a Hangul or kana character, four (F0 9F 98 80) for
    // the emoji, which is a surrogate pair in the wide text and has to be converted as one
    // character.
    EXPECT_NE(std::string::npos, record.find("<Paths>\r\n"
                                             "    <File name=\"\xED\x95\x9C\xEA\xB8\x80\\\xF0\x9F\x98\x80 "
                                             "\xEC\x95\x88\xEB\x85\x95.txt\" />\r\n"
                                             "    <File name=\"\xE3\x81\x8B\xE3\x81\xAA\\\xE3\x82\xAB"
                                             "\xE3\x83\x8A.txt\" />\r\n"
                                             "</Paths>\r\n"))
        << record;
    RemoveTestTree(dir);
}
