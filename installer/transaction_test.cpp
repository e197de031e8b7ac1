#include "installer/transaction.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/context.h"
#include "common/files.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/product.h"
#include "common/sha256.h"
#include "common/text.h"
#include "tests/support/test_support.h"

namespace {

const char kTestKey[] = "Software\\VarnuTests\\Transaction";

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
    ASSERT_EQ(1, SetAsidePrevious());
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

TEST_F(TransactionTest, AnEditedRecordNamesNoValueToKeep) {
    // The user can write the record: names from it count only while HKLM vouches for it.
    Put(Install(L"uninstall.xml"), record_ + " ");
    ASSERT_EQ(1, SetAsidePrevious());
    EXPECT_TRUE(installTransaction.values.empty());
    DiscardSetAside();
}

TEST_F(TransactionTest, AFileThatCannotBeReadLeavesEverythingAsItWas) {
    const std::wstring held = Install(L"Skin\\menu.xml");
    HANDLE handle = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    EXPECT_EQ(0, SetAsidePrevious());
    CloseHandle(handle);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(L"[err] 无法备份原有安装" + installContext.installDir + L",未改动原有安装", lines_.back());
    ExpectPrevious();
    EXPECT_FALSE(FileExists(Install(kAsideFolderName)));
}

TEST_F(TransactionTest, WhatAKilledRunSetAsideIsRemovedFirst) {
    const std::wstring stale = Install(kAsideFolderName);
    ASSERT_TRUE(CreateDirectoryW(stale.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((stale + L"\\0").c_str(), nullptr));
    Put(stale + L"\\0\\0", "from a killed run");
    ASSERT_EQ(1, SetAsidePrevious());
    for (const SetAsideFile& file : installTransaction.files) {
        EXPECT_NE("from a killed run", ReadFileBytes(file.aside));
    }
    DiscardSetAside();
    EXPECT_FALSE(FileExists(stale));
}

TEST_F(TransactionTest, AReplacedFileIsSetAsideOnceAndDestinationFoldersAreReal) {
    ASSERT_EQ(1, SetAsidePrevious());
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
    EXPECT_FALSE(IsReparsePoint(Install(L"Skin\\linked").c_str()));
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
    EXPECT_FALSE(IsReparsePoint(Install(L"Skin\\cached").c_str()));
    EXPECT_TRUE(IsDirectory(Install(L"Skin\\cached")));
}
