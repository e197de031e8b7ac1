#include "installer/transaction.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/context.h"
#include "common/handles.h"
#include "common/files.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/product.h"
#include "common/sha256.h"
#include "common/text.h"
#include "installer/transaction_journal.h"
#include "installer/transaction_put_back.h"
#include "installer/unchanged.h"
#include "tests/support/test_support.h"

namespace {

const char kTestKey[] = "Software\\VarnuTests\\Transaction";

size_t LinesStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    size_t count = 0;
    for (const std::wstring& line : lines) count += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
}

std::string ReadValue(const char* name) {
    char data[64] = {};
    DWORD size = sizeof(data) - 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kTestKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return "<no key>";
    const LONG status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(data) : "<none>";
}

void WriteValue(const char* name, const char* text) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, kTestKey, &key));
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(key);
}

// A previous installation: program files, a user-data item recorded by its full path, a
// record naming them, a registry value and a file outside both folders that the record
// also names.
class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = installContext;
        root_ = MakeTestDir(L"transaction");
        installContext.installDir = root_ + L"\\install";
        installContext.userDataDir = root_ + L"\\data";
        installContext.tempDir = root_ + L"\\temp";
        for (const std::wstring& folder : {installContext.installDir, installContext.userDataDir,
                                           installContext.installDir + L"\\Skin"}) {
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        Put(Install(L"Varnu.exe"), "old exe");
        Put(Install(L"uninst.exe"), "old uninst");
        Put(Install(L"Skin\\menu.xml"), "old menu");
        Put(Install(L"config.ini"), "[interface]\r\nserialguid=x\r\n");
        Put(installContext.userDataDir + L"\\rules.txt", "old rules");
        Put(root_ + L"\\outside.txt", "not ours");
        record_ = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Paths>\r\n"
                  "    <File name=\"Varnu.exe\" />\r\n    <File name=\"uninst.exe\" />\r\n"
                  "    <File name=\"Skin\\menu.xml\" />\r\n"
                  "    <File name=\"" + WideToUtf8(installContext.userDataDir) + "\\rules.txt\" />\r\n"
                  "    <File name=\"" + WideToUtf8(root_) + "\\outside.txt\" />\r\n</Paths>\r\n"
                  "<Registrys>\r\n    <Registry Root=\"HKEY_CURRENT_USER\" Path=\"" + std::string(kTestKey) +
                  "\" Key=\"Token\" />\r\n</Registrys>\r\n";
        Put(Install(L"uninstall.xml"), record_);
        TrustRecord(record_);
        WriteValue("Token", "old token");
        ShortcutNames = ShortcutNameSet();
        installTransaction = InstallTransaction();
        SetLogCapture(&lines_);
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        installTransaction = InstallTransaction();  // lets go of its journal
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSetAsideKeyW, KEY_WOW64_32KEY, 0);
        RegDeleteKeyA(HKEY_CURRENT_USER, kTestKey);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKeyA);
        installContext = saved_;
    }
    // The registration vouches for these bytes of the record, as an installation does.
    static void TrustRecord(const std::string& bytes) {
        unsigned char digest[32];
        ASSERT_TRUE(Sha256Bytes(bytes.data(), bytes.size(), digest));
        const std::string hex = WideToAnsi(DigestHex(digest));
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kUninstallKeyA, &key));
        RegSetValueExA(key, kRecordDigestValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(hex.c_str()),
                       static_cast<DWORD>(hex.size() + 1));
        RegCloseKey(key);
    }
    // The record names these lines' files too, before Skin\menu.xml, and is vouched for.
    void RecordAlso(const std::string& lines) {
        record_.replace(record_.find("    <File name=\"Skin\\menu.xml\" />\r\n"), 0, lines);
        Put(Install(L"uninstall.xml"), record_);
        TrustRecord(record_);
    }
    std::wstring Install(const std::wstring& relative) const { return installContext.installDir + L"\\" + relative; }
    static void Put(const std::wstring& path, const std::string& bytes) { ASSERT_TRUE(WriteFileBytes(path, bytes)); }

    // What the old uninstaller does with the record.
    void RemoveAsTheUninstallerWould() {
        for (const wchar_t* name : {L"Varnu.exe", L"uninst.exe", L"Skin\\menu.xml", L"uninstall.xml", L"config.ini"}) {
            DeleteFileW(Install(name).c_str());
        }
        RemoveDirectoryW(Install(L"Skin").c_str());
        DeleteFileW((installContext.userDataDir + L"\\rules.txt").c_str());
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_CURRENT_USER, kTestKey, 0, KEY_SET_VALUE, &key);
        RegDeleteValueA(key, "Token");
        RegCloseKey(key);
    }

    void ExpectPrevious() {
        EXPECT_EQ("old exe", ReadFileBytes(Install(L"Varnu.exe")));
        EXPECT_EQ("old uninst", ReadFileBytes(Install(L"uninst.exe")));
        EXPECT_EQ("old menu", ReadFileBytes(Install(L"Skin\\menu.xml")));
        EXPECT_EQ("[interface]\r\nserialguid=x\r\n", ReadFileBytes(Install(L"config.ini")));
        EXPECT_EQ(record_, ReadFileBytes(Install(L"uninstall.xml")));
        EXPECT_EQ("old rules", ReadFileBytes(installContext.userDataDir + L"\\rules.txt"));
        EXPECT_EQ("old token", ReadValue("Token"));
    }

    InstallContext saved_;
    std::wstring root_;
    std::string record_;
    std::vector<std::wstring> lines_;
};

}  // namespace

TEST_F(TransactionTest, APreviousInstallationRemovedAndPartlyReplacedIsPutBackWhole) {
    ASSERT_EQ(1, SetAsidePrevious({}));
    EXPECT_TRUE(lines_.empty());
    // A file the record names outside the installation's folders is none of ours.
    for (const SetAsideFile& file : installTransaction.files) EXPECT_NE(root_ + L"\\outside.txt", file.original);
    RemoveAsTheUninstallerWould();

    // The new run placed two files, one of them in a folder of its own, then failed.
    ASSERT_EQ(1, MakeDestinationFolders(Install(L"Skin\\New\\a.png").c_str(), installContext.installDir));
    Put(Install(L"Skin\\New\\a.png"), "new");
    NotePlaced(Install(L"Skin\\New\\a.png").c_str());
    Put(Install(L"Varnu.exe"), "new exe");
    NotePlaced(Install(L"Varnu.exe").c_str());
    Put(root_ + L"\\outside.txt", "changed since");

    EXPECT_EQ(1, RestorePrevious());
    ExpectPrevious();
    EXPECT_FALSE(FileExists(Install(L"Skin\\New")));
    EXPECT_EQ("changed since", ReadFileBytes(root_ + L"\\outside.txt"));
    EXPECT_FALSE(FileExists(Install(kAsideFolderName)));
}

// The uninstall key comes back value for value, whatever their types and lengths.
TEST_F(TransactionTest, TheUninstallKeyComesBackValueForValue) {
    struct Value {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    const std::vector<BYTE> text = {'a', 0, 0, 0};
    const std::vector<Value> values = {
        {L"DisplayName", REG_SZ, text},
        {L"NoModify", REG_DWORD, {1, 0, 0, 0}},
        {L"Empty", REG_BINARY, {}},
        {L"Large", REG_BINARY, std::vector<BYTE>(70000, 0x5a)},
        {L"", REG_SZ, {'d', 0, 0, 0}},
    };
    {
        ScopedKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeyW, 0, nullptr, 0, KEY_SET_VALUE,
                                                 nullptr, key.Put(), nullptr));
        for (const Value& value : values) {
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), value.name, 0, value.type, value.data.data(),
                                                    static_cast<DWORD>(value.data.size())));
        }
    }
    ASSERT_EQ(1, SetAsidePrevious({}));
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKeyA);
    ASSERT_EQ(1, RestorePrevious());
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeyW, 0, KEY_QUERY_VALUE, key.Put()));
    for (const Value& value : values) {
        DWORD type = 0;
        std::vector<BYTE> data(80000);
        DWORD bytes = static_cast<DWORD>(data.size());
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.Get(), value.name, nullptr, &type, data.data(), &bytes))
            << value.name;
        data.resize(bytes);
        EXPECT_EQ(value.type, type) << value.name;
        EXPECT_EQ(value.data, data) << value.name;
    }
}

TEST_F(TransactionTest, AnEditedRecordNamesNoValueToKeep) {
    // The user can write the record: names from it count only while HKLM vouches for it.
    Put(Install(L"uninstall.xml"), record_ + " ");
    ASSERT_EQ(1, SetAsidePrevious({}));
    EXPECT_TRUE(installTransaction.values.empty());
    DiscardSetAside();
}

// A file of the installation folder's own level: a held file inside a folder that moves
// whole stops that folder's rename on Windows (Wine renames it all the same), and its
// files then go one by one, as here.
TEST_F(TransactionTest, AFileThatCannotBeReadLeavesEverythingAsItWas) {
    const std::wstring held = Install(L"Varnu.exe");
    HANDLE handle = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    EXPECT_EQ(0, SetAsidePrevious({}));
    CloseHandle(handle);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(L"[err] 无法备份原有安装" + installContext.installDir + L",未改动原有安装", lines_.back());
    ExpectPrevious();
    EXPECT_FALSE(FileExists(Install(kAsideFolderName)));
}

TEST_F(TransactionTest, ASetAsideFolderWithoutJournalIsLeftOverAndNeverUsed) {
    const std::wstring stale = Install(kAsideFolderName);
    ASSERT_TRUE(CreateDirectoryW(stale.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((stale + L"\\0").c_str(), nullptr));
    Put(stale + L"\\0\\0", "from a completed run");
    ASSERT_EQ(1, RecoverInterruptedRun());
    EXPECT_FALSE(FileExists(stale));
    ExpectPrevious();

    // One that cannot go yet (something holds a file in it) waits for the restart; the
    // run sets aside into a folder of its own beside it, never into that one.
    ASSERT_TRUE(CreateDirectoryW(stale.c_str(), nullptr));
    Put(stale + L"\\held", "from a completed run");
    HANDLE handle = CreateFileW((stale + L"\\held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    EXPECT_EQ(1, RecoverInterruptedRun());
    ASSERT_EQ(1, SetAsidePrevious({}));
    EXPECT_EQ(stale + L".1", installTransaction.asideDir);
    for (const SetAsideFile& file : installTransaction.files) {
        EXPECT_NE("from a completed run", ReadFileBytes(file.aside));
    }
    EXPECT_EQ(1, RestorePrevious());
    ExpectPrevious();
    EXPECT_FALSE(FileExists(stale + L".1"));
    CloseHandle(handle);
}

TEST_F(TransactionTest, AReplacedFileIsSetAsideOnceAndDestinationFoldersAreReal) {
    ASSERT_EQ(1, SetAsidePrevious({}));
    const size_t before = installTransaction.files.size();
    EXPECT_EQ(1, SetAsideBeforeReplacing(Install(L"VARNU.EXE").c_str()));  // already aside, any case
    Put(Install(L"user.txt"), "unrecorded");
    EXPECT_EQ(1, SetAsideBeforeReplacing(Install(L"user.txt").c_str()));
    EXPECT_EQ(1, SetAsideBeforeReplacing(Install(L"missing.txt").c_str()));
    ASSERT_EQ(before + 1, installTransaction.files.size());
    EXPECT_EQ("unrecorded", ReadFileBytes(installTransaction.files.back().aside));

    // A file standing where a folder must be stops the placement.
    Put(Install(L"blocked"), "a file");
    EXPECT_EQ(0, MakeDestinationFolders(Install(L"blocked\\x.txt").c_str(), installContext.installDir));
    DiscardSetAside();
}

TEST_F(TransactionTest, ALinkInsideTheInstallationIsReplacedNeverWrittenThrough) {
    const std::wstring outside = root_ + L"\\outside-folder";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    if (!MakeFolderLink(Install(L"Skin\\linked"), outside)) {
        GTEST_SKIP() << "this platform makes neither junctions nor symbolic links";
    }
    ASSERT_EQ(1, MakeDestinationFolders(Install(L"Skin\\linked\\deep\\a.png").c_str(), installContext.installDir));
    EXPECT_FALSE(IsLink(Install(L"Skin\\linked").c_str()));
    EXPECT_TRUE(IsDirectory(Install(L"Skin\\linked\\deep")));
    EXPECT_FALSE(FileExists(outside + L"\\deep"));
}

TEST_F(TransactionTest, AFolderFoundReadyIsCheckedAgainOnlyAfterTheFoldersAreForgotten) {
    ASSERT_EQ(1, MakeDestinationFolders(Install(L"Skin\\cached\\a.png").c_str(), installContext.installDir));
    ASSERT_EQ(1, MakeDestinationFolders(Install(L"Skin\\cached\\b.png").c_str(), installContext.installDir));
    ASSERT_TRUE(IsDirectory(Install(L"Skin\\cached")));

    // Something else (the old uninstaller) replaces the folder by a link to elsewhere.
    const std::wstring outside = root_ + L"\\outside-cached";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(RemoveDirectoryW(Install(L"Skin\\cached").c_str()));
    if (!MakeFolderLink(Install(L"Skin\\cached"), outside)) {
        GTEST_SKIP() << "this platform makes neither junctions nor symbolic links";
    }
    ForgetReadyFolders();
    ASSERT_EQ(1, MakeDestinationFolders(Install(L"Skin\\cached\\c.png").c_str(), installContext.installDir));
    EXPECT_FALSE(IsLink(Install(L"Skin\\cached").c_str()));
    EXPECT_TRUE(IsDirectory(Install(L"Skin\\cached")));
}

namespace {

// A run killed after it set the previous installation aside, let the old uninstaller
// work and placed some of its own files: nothing of it is kept in memory.
void KillTheRun() {
    installTransaction.journal.Reset();
    installTransaction = InstallTransaction();
}

}  // namespace

TEST_F(TransactionTest, TheNextRunFinishesTheRollbackOfAKilledRun) {
    const std::vector<std::wstring> planned{Install(L"Varnu.exe"), Install(L"Skin\\New\\a.png"),
                                            Install(L"Skin\\menu.xml"), Install(L"uninstall.xml")};
    Put(Install(L"Skin\\user.txt"), "unrecorded, replaced by the new installation");
    const std::vector<std::wstring> withUserFile = [&] {
        std::vector<std::wstring> all = planned;
        all.push_back(Install(L"Skin\\user.txt"));
        return all;
    }();
    ASSERT_EQ(1, SetAsidePrevious(withUserFile));
    EXPECT_FALSE(FileExists(Install(L"Varnu.exe"))) << "the previous files are moved aside, not copied";
    EXPECT_FALSE(FileExists(Install(L"Skin\\user.txt")));
    RemoveAsTheUninstallerWould();
    ASSERT_EQ(1, MakeDestinationFolders(Install(L"Skin\\New\\a.png").c_str(), installContext.installDir));
    Put(Install(L"Skin\\New\\a.png"), "new");
    Put(Install(L"Varnu.exe"), "new exe");
    KillTheRun();

    ASSERT_EQ(1, RecoverInterruptedRun());
    ExpectPrevious();
    EXPECT_EQ("unrecorded, replaced by the new installation", ReadFileBytes(Install(L"Skin\\user.txt")));
    EXPECT_FALSE(FileExists(Install(L"Skin\\New")));
    EXPECT_FALSE(FileExists(Install(kAsideFolderName)));
    EXPECT_EQ(1u, LinesStartingWith(lines_, L"[Info] 恢复上次中断的安装"));
    EXPECT_EQ(0u, LinesStartingWith(lines_, L"[err"));
    // Nothing left to finish.
    EXPECT_EQ(1, RecoverInterruptedRun());
}

TEST_F(TransactionTest, SavedRegistryDataIsBelievedOnlyWhileHklmVouchesForIt) {
    ASSERT_EQ(1, SetAsidePrevious({Install(L"uninstall.xml")}));
    RemoveAsTheUninstallerWould();
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKeyA);
    KillTheRun();
    // The set-aside folder is the user's: an edited registry file names a value of
    // their choosing.
    const std::wstring registry = Install(kAsideFolderName) + L"\\registry";
    std::string bytes = ReadFileBytes(registry);
    ASSERT_FALSE(bytes.empty());
    Put(registry, bytes + "U\tM\t00\t00\t1\t1\t00\n");

    ASSERT_EQ(1, RecoverInterruptedRun());
    EXPECT_EQ(1u, LinesStartingWith(lines_, L"[err] 备份的注册表数据无法校验"));
    EXPECT_EQ("old exe", ReadFileBytes(Install(L"Varnu.exe")));
    EXPECT_EQ(record_, ReadFileBytes(Install(L"uninstall.xml")));
    EXPECT_EQ("<none>", ReadValue("Token"));  // not taken from the unvouched file
    // Nor is a key made from the restored files: the record and uninstaller are the user's.
    ScopedKey key;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKeyA, 0, KEY_QUERY_VALUE, key.Put()));
}

// A run for another user (their hive opened as theirs) that was killed: the next run,
// for the same user, puts the value back into that user's hive, never into its own
// HKEY_CURRENT_USER. A key below this process's hive stands for the other user's.
TEST_F(TransactionTest, AKilledRunsUserValueGoesBackIntoTheUsersOwnHive) {
    HKEY otherHive = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\VarnuTests\\OtherHive", &otherHive));
    const HKEY ownHive = currentUserRoot;
    currentUserRoot = otherHive;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(otherHive, kTestKey, &key));
    RegSetValueExA(key, "Token", 0, REG_SZ, reinterpret_cast<const BYTE*>("their token"), 12);
    RegCloseKey(key);
    RegDeleteKeyA(HKEY_CURRENT_USER, kTestKey);

    ASSERT_EQ(1, SetAsidePrevious({}));
    RegOpenKeyExA(otherHive, kTestKey, 0, KEY_SET_VALUE, &key);
    RegDeleteValueA(key, "Token");  // as their old uninstaller removes it
    RegCloseKey(key);
    KillTheRun();
    EXPECT_EQ(1, RecoverInterruptedRun());

    char data[32] = {};
    DWORD size = sizeof(data) - 1;
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueA(otherHive, kTestKey, "Token", RRF_RT_REG_SZ, nullptr, data, &size));
    EXPECT_STREQ("their token", data);
    EXPECT_EQ("<no key>", ReadValue("Token"));
    currentUserRoot = ownHive;
    RegCloseKey(otherHive);
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\VarnuTests\\OtherHive");
}

// The set-aside folder of a run killed before its first file moved: the previous
// installation is all in place, and the journal names the destinations at most, in no
// whole record of what was set aside. Nothing of it goes.
TEST_F(TransactionTest, AJournalWithoutTheRecordOfWhatWasSetAsideDeletesNothing) {
    std::string planned;
    for (const std::wstring& path : {Install(L"Varnu.exe"), Install(L"uninst.exe"), Install(L"Skin\\menu.xml"),
                                     Install(L"uninstall.xml"), Install(L"config.ini"),
                                     installContext.userDataDir + L"\\rules.txt"}) {
        planned += "P\t" + WideToUtf8(path) + "\n";
    }
    const std::string setAside = "M\t" + WideToUtf8(Install(L"Varnu.exe")) + "\t" +
                                 WideToUtf8(Install(kAsideFolderName)) + "\\0\\0\n";
    const std::string record = JournalRecord(setAside + planned);
    const struct {
        const char* name;
        std::string journal;
    } cases[] = {
        {"an earlier build's, killed between its two writes", "varnu set-aside 1\n" + planned},
        {"the destinations, not closed", kJournalHeader + planned},
        {"a first record cut in half", kJournalHeader + record.substr(0, record.size() / 2)},
        {"a first record cut before its last byte", kJournalHeader + record.substr(0, record.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring aside = Install(kAsideFolderName);
        ASSERT_TRUE(CreateDirectoryW(aside.c_str(), nullptr));
        Put(aside + L"\\files", c.journal);
        lines_.clear();
        EXPECT_EQ(1, RecoverInterruptedRun());
        ExpectPrevious();
        EXPECT_FALSE(FileExists(aside));
        EXPECT_EQ(1u, LinesStartingWith(lines_, L"[Info] 恢复上次中断的安装"));
    }
}

// A run killed while it wrote its last record: what the whole records before it set
// aside comes back, whatever the old uninstaller had removed meanwhile.
TEST_F(TransactionTest, AJournalCutInItsLastRecordPutsBackWhatItsWholeRecordsSetAside) {
    ASSERT_EQ(1, SetAsidePrevious({Install(L"Varnu.exe"), Install(L"Skin\\menu.xml"), Install(L"Skin\\New\\a.png")}));
    RemoveAsTheUninstallerWould();
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKeyA);
    KillTheRun();
    const std::wstring journal = Install(kAsideFolderName) + L"\\files";
    const std::string bytes = ReadFileBytes(journal);
    const size_t lastClosing = bytes.rfind("\nE\t");
    ASSERT_NE(std::string::npos, lastClosing);
    const size_t before = bytes.rfind("\nE\t", lastClosing - 1);
    ASSERT_NE(std::string::npos, before) << "the destinations are a record of their own";
    const size_t last = bytes.find('\n', before + 1) + 1;
    Put(journal, bytes.substr(0, (last + bytes.size()) / 2));

    ASSERT_EQ(1, RecoverInterruptedRun());
    ExpectPrevious();
    EXPECT_FALSE(FileExists(Install(kAsideFolderName)));
    EXPECT_EQ(0u, LinesStartingWith(lines_, L"[err"));
    ScopedKey key;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKeyA, 0, KEY_QUERY_VALUE, key.Put()));
}

// With nothing of a previous installation to set aside no journal is kept, until a file
// turns up where one is placed: the journal opened then names what the run places too.
TEST_F(TransactionTest, AJournalOpenedWhilePlacingNamesTheDestinations) {
    for (const wchar_t* name : {L"Varnu.exe", L"uninst.exe", L"Skin\\menu.xml", L"uninstall.xml", L"config.ini"}) {
        DeleteFileW(Install(name).c_str());
    }
    ASSERT_EQ(1, SetAsidePrevious({Install(L"Varnu.exe"), Install(L"late.txt")}));
    ASSERT_FALSE(FileExists(Install(kAsideFolderName)));
    Put(Install(L"Varnu.exe"), "new exe");
    NotePlaced(Install(L"Varnu.exe").c_str());
    Put(Install(L"late.txt"), "found when placing");
    ASSERT_EQ(1, SetAsideBeforeReplacing(Install(L"late.txt").c_str()));
    Put(Install(L"late.txt"), "new late");
    KillTheRun();

    ASSERT_EQ(1, RecoverInterruptedRun());
    EXPECT_FALSE(FileExists(Install(L"Varnu.exe")));
    EXPECT_EQ("found when placing", ReadFileBytes(Install(L"late.txt")));
}

// Another set-aside folder beside the killed run's, with a journal the user wrote, gets
// nothing from the digest: the key and values of the killed run still come back.
TEST_F(TransactionTest, TheDigestVouchesOnlyForTheFolderItWasMadeFor) {
    const std::wstring planted = Install(kAsideFolderName);
    ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
    ASSERT_EQ(1, SetAsidePrevious({Install(L"uninstall.xml")}));
    ASSERT_EQ(planted + L".1", installTransaction.asideDir);
    RemoveAsTheUninstallerWould();
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKeyA);
    KillTheRun();
    Put(planted + L"\\files", kJournalHeader);

    ASSERT_EQ(1, RecoverInterruptedRun());
    EXPECT_EQ(1u, LinesStartingWith(lines_, L"[err] 备份的注册表数据无法校验,只恢复文件" + planted));
    EXPECT_EQ(1u, LinesStartingWith(lines_, L"[err"));
    ExpectPrevious();
    ScopedKey key;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKeyA, 0, KEY_QUERY_VALUE, key.Put()));
}

TEST_F(TransactionTest, AJournalNamingFilesOutsideTheInstallationMovesNothingThere) {
    ASSERT_EQ(1, SetAsidePrevious({}));
    KillTheRun();
    const std::wstring journal = Install(kAsideFolderName) + L"\\files";
    const std::string outside = WideToUtf8(root_ + L"\\outside.txt");
    Put(journal, ReadFileBytes(journal) + JournalRecord("P\t" + outside + "\nM\t" + outside + "\t" +
                                                        WideToUtf8(Install(kAsideFolderName)) + "\\0\\0\n"));
    ASSERT_EQ(1, RecoverInterruptedRun());
    EXPECT_EQ("not ours", ReadFileBytes(root_ + L"\\outside.txt"));
    EXPECT_EQ(1u, LinesStartingWith(lines_, L"[err] 拒绝恢复" + root_));
    ExpectPrevious();
}

TEST_F(TransactionTest, AFolderTheRecordOwnsWhollyMovesInOneRenameAndComesBackFileByFile) {
    ASSERT_TRUE(CreateDirectoryW(Install(L"Skin\\Deep").c_str(), nullptr));
    Put(Install(L"Skin\\Deep\\x.png"), "old png");
    RecordAlso("    <File name=\"Skin\\Deep\\x.png\" />\r\n");
    // A folder holding a file of the user's beside recorded ones moves file by file.
    ASSERT_TRUE(CreateDirectoryW(Install(L"Mixed").c_str(), nullptr));
    Put(Install(L"Mixed\\mine.txt"), "the user's");

    ASSERT_EQ(1, SetAsidePrevious({}));
    EXPECT_FALSE(FileExists(Install(L"Skin"))) << "the whole folder went aside";
    EXPECT_EQ("the user's", ReadFileBytes(Install(L"Mixed\\mine.txt")));
    for (const SetAsideFile& file : installTransaction.files) {
        if (file.original.find(L"\\Skin\\") == std::wstring::npos) continue;
        EXPECT_NE(std::wstring::npos, file.aside.find(L"\\folders\\")) << WideToUtf8(file.aside);
        EXPECT_TRUE(FileExists(file.aside)) << WideToUtf8(file.aside);
    }
    KillTheRun();
    ASSERT_EQ(1, RecoverInterruptedRun());
    EXPECT_EQ("old png", ReadFileBytes(Install(L"Skin\\Deep\\x.png")));
    EXPECT_EQ("old menu", ReadFileBytes(Install(L"Skin\\menu.xml")));
    EXPECT_FALSE(FileExists(Install(kAsideFolderName)));
}

// A killed run's link in a shell folder goes with its rollback; the shell folder stays,
// even when that leaves it empty, and so do the folders above it.
TEST_F(TransactionTest, ARollbackRemovesFoldersOnlyBelowTheFoldersItWorksIn) {
    wchar_t appData[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE));
    const std::wstring quickLaunch = std::wstring(appData) + L"\\Microsoft\\Internet Explorer\\Quick Launch";
    for (const wchar_t* level : {L"\\Microsoft", L"\\Microsoft\\Internet Explorer",
                                 L"\\Microsoft\\Internet Explorer\\Quick Launch"}) {
        CreateDirectoryW((std::wstring(appData) + level).c_str(), nullptr);
    }
    WIN32_FIND_DATAW entry;
    {
        ScopedFind find(FindFirstFileW((quickLaunch + L"\\*.lnk").c_str(), &entry));
        if (find.Valid()) GTEST_SKIP() << "the Quick Launch folder holds links of another test";
    }
    const std::wstring link = quickLaunch + L"\\VarnuTransactionTest.lnk";
    ASSERT_EQ(1, SetAsidePrevious({link}));
    Put(link, "made by the killed run");
    KillTheRun();

    ASSERT_EQ(1, RecoverInterruptedRun());
    EXPECT_FALSE(FileExists(link));
    EXPECT_TRUE(IsDirectory(quickLaunch));
    ExpectPrevious();
}

// Many moved files share their folders: each emptied folder goes, deepest first, and
// neither a base, a folder with something left in it, nor a folder outside the bases.
TEST(RemoveEmptyFoldersBelow, RemovesEachEmptiedFolderAndKeepsBasesAndWhatHoldsALeftover) {
    const std::wstring root = MakeTestDir(L"emptied-folders");
    const std::wstring install = root + L"\\install";
    const std::wstring data = root + L"\\data";
    for (const std::wstring& folder :
         {install, install + L"\\p", install + L"\\p\\q", install + L"\\p\\q\\r", install + L"\\p\\s",
          install + L"\\k", install + L"\\k\\m", install + L"\\k\\n", data, data + L"\\f", data + L"\\f\\g",
          root + L"\\outside", root + L"\\outside\\h"}) {
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << WideToUtf8(folder);
    }
    ASSERT_TRUE(WriteFileBytes(install + L"\\k\\m\\user.txt", "the user's"));
    // The files themselves have moved away; only their former paths are given, a later
    // one reaching folders an earlier one took.
    const std::vector<std::wstring> moved = {
        install + L"\\p\\q\\r\\1.dll", install + L"\\p\\q\\r\\2.dll", install + L"\\p\\s\\3.png",
        install + L"\\k\\m\\4.xml",      install + L"\\k\\n\\5.xml",      data + L"\\f\\g\\6.txt",
        root + L"\\outside\\h\\7.txt",
    };
    RemoveEmptyFoldersBelow(moved, {install, data});

    for (const wchar_t* gone : {L"\\p\\q\\r", L"\\p\\q", L"\\p\\s", L"\\p", L"\\k\\n"}) {
        EXPECT_FALSE(FileExists(install + gone)) << WideToUtf8(gone);
    }
    EXPECT_FALSE(FileExists(data + L"\\f"));
    for (const std::wstring& kept : {install, install + L"\\k", install + L"\\k\\m", data, root + L"\\outside\\h"}) {
        EXPECT_TRUE(IsDirectory(kept)) << WideToUtf8(kept);
    }
    RemoveTestTree(root);
}

// Files an update leaves in place go aside with the rest and come back once the old
// uninstaller has run: a folder holding nothing else in one rename, the others one by
// one. Back in place they are the previous installation's, whatever ends the run.
TEST_F(TransactionTest, UnchangedFilesComeBackFromTheSetAsideAndStayThroughARollback) {
    ASSERT_TRUE(CreateDirectoryW(Install(L"Mixed").c_str(), nullptr));
    Put(Install(L"Mixed\\same.txt"), "old same");
    Put(Install(L"Mixed\\changed.txt"), "old changed");
    RecordAlso("    <File name=\"Mixed\\same.txt\" />\r\n    <File name=\"Mixed\\changed.txt\" />\r\n");
    const std::vector<std::wstring> unchanged{Install(L"Skin\\menu.xml"), Install(L"Mixed\\same.txt"),
                                              Install(L"Varnu.exe")};
    for (const char* end : {"rollback", "recovery"}) {
        SCOPED_TRACE(end);
        installTransaction = InstallTransaction();
        ASSERT_EQ(1, SetAsidePrevious(unchanged));
        ASSERT_FALSE(FileExists(Install(L"Skin")));
        RemoveAsTheUninstallerWould();
        DeleteFileW(Install(L"Mixed\\same.txt").c_str());
        DeleteFileW(Install(L"Mixed\\changed.txt").c_str());

        ASSERT_EQ(1, PutBackUnchanged(unchanged));
        EXPECT_EQ("old menu", ReadFileBytes(Install(L"Skin\\menu.xml")));
        EXPECT_EQ("old same", ReadFileBytes(Install(L"Mixed\\same.txt")));
        EXPECT_EQ("old exe", ReadFileBytes(Install(L"Varnu.exe")));
        EXPECT_FALSE(FileExists(Install(L"Mixed\\changed.txt"))) << "still aside";
        size_t stillAside = 0;
        for (const SetAsideFile& file : installTransaction.files) {
            stillAside += file.kept ? 1 : 0;
            if (file.original == Install(L"Skin\\menu.xml")) {
                EXPECT_NE(std::wstring::npos, file.aside.find(L"\\folders\\")) << "went and came back whole";
            }
        }
        EXPECT_LT(0u, stillAside);
        Put(Install(L"Mixed\\changed.txt"), "new changed");
        NotePlaced(Install(L"Mixed\\changed.txt").c_str());

        if (std::string(end) == "rollback") {
            EXPECT_EQ(1, RestorePrevious());
        } else {
            KillTheRun();
            EXPECT_EQ(1, RecoverInterruptedRun());
        }
        ExpectPrevious();
        EXPECT_EQ("old same", ReadFileBytes(Install(L"Mixed\\same.txt")));
        EXPECT_EQ("old changed", ReadFileBytes(Install(L"Mixed\\changed.txt")));
        EXPECT_FALSE(FileExists(Install(kAsideFolderName)));
    }
}
