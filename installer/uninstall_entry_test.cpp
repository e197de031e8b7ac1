#include "installer/uninstall_entry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/context.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/product.h"
#include "common/record_reader.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/trusted_record.h"
#include "common/uninstaller_copy.h"
#include "installer/record.h"
#include "installer/unpack.h"
#include "tests/support/test_support.h"

namespace {

const char kKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnu";

// Reads a REG_SZ value in the 32-bit view; false when it is missing or of another type.
bool ReadValue(const char* name, std::string& text) {
    ScopedKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.Put()) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
        return false;
    }
    std::vector<char> data(size + 1, '\0');
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    if (size == 0 || data[size - 1] != '\0') return false;  // stored with its terminator
    text.assign(data.data(), size - 1);
    return true;
}

// Reads a REG_DWORD value in the 32-bit view; false when it is missing or of another type.
bool ReadNumber(const char* name, DWORD& number) {
    ScopedKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.Put()) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD size = sizeof(number);
    return RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof(number);
}

bool KeyExists() {
    ScopedKey key;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.Put()) ==
           ERROR_SUCCESS;
}

class UninstallEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedNames_ = ShortcutNames;
        savedInstallDir_ = installContext.installDir;
        installDir_ = MakeTestDir(L"uninstall_entry");
        installContext.installDir = installDir_;
        savedStagingDir_ = installContext.stagingDir;
        installContext.stagingDir = MakeTestDir(L"uninstall_entry_staging");
        CreateDirectoryW((installContext.stagingDir + L"\\Varnu").c_str(), nullptr);
        ShortcutNames.ProgramGroupName = L"瓦努 Varnu";
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
        SetLogCapture(&lines_);
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
        ShortcutNames = savedNames_;
        installContext.installDir = savedInstallDir_;
        installContext.stagingDir = savedStagingDir_;
        writtenRecordDigest.clear();
        unpackedUninstallerDigest.clear();
    }

    // Stages an uninst.exe of these bytes and gives their digest, as unpacking leaves them.
    std::wstring Stage(const std::string& bytes) {
        EXPECT_TRUE(WriteFileBytes(installContext.stagingDir + L"\\Varnu\\uninst.exe", bytes));
        unsigned char digest[32];
        EXPECT_TRUE(Sha256Bytes(bytes.data(), bytes.size(), digest));
        return DigestHex(digest);
    }

    ShortcutNameSet savedNames_;
    std::wstring savedInstallDir_;
    std::wstring savedStagingDir_;
    std::wstring installDir_;
    std::vector<std::wstring> lines_;
};

// The version shown is the one the archive's bytes gave while unpacking; whatever lies
// at Varnu.exe now (the user may have replaced it) does not count.
TEST_F(UninstallEntryTest, WritesTheSixValuesWithTheApplicationsVersion) {
    const struct {
        const wchar_t* fixture;  // copied to Varnu.exe; null: no Varnu.exe at all
        const char* unpacked;    // the version unpacking found
    } cases[] = {
        {L"version_1_2_0_15.exe", "1.2.0.15"},
        {L"version_1_2_0_15.exe", "65535.1.2.3"},
        {L"no_version.exe", "3.0.0.1"},
        {L"version_65535_1_2_3.exe", ""},
        {nullptr, ""},
    };
    const std::wstring app = installDir_ + L"\\Varnu.exe";
    const std::string saved = unpackedApplicationVersion;
    for (const auto& c : cases) {
        DeleteFileW(app.c_str());
        if (c.fixture != nullptr) {
            ASSERT_TRUE(CopyFileW(TestHelper(c.fixture).c_str(), app.c_str(), FALSE));
        }
        unpackedApplicationVersion = c.unpacked;
        EXPECT_EQ(RegisterUninstallEntry(), 1);

        const struct {
            const char* name;
            std::string text;
        } values[] = {
            {"DisplayIcon", WideToAnsi(app)},
            {"DisplayName", WideToAnsi(L"瓦努 Varnu")},
            {"DisplayVersion", c.unpacked},
            {"Publisher", WideToAnsi(VARNU_PUBLISHER)},
            {"UninstallString", WideToAnsi(installDir_ + L"\\uninst.exe")},
            {"UrlInfoAbout", WideToAnsi(VARNU_URL)},
        };
        for (const auto& v : values) {
            std::string text;
            EXPECT_TRUE(ReadValue(v.name, text)) << v.name;
            EXPECT_EQ(text, v.text) << v.name;
        }
    }
    unpackedApplicationVersion = saved;
    EXPECT_TRUE(lines_.empty());
}

TEST_F(UninstallEntryTest, ARepeatedRunOverwritesItsValuesAndKeepsOthers) {
    ShortcutNames.ProgramGroupName = L"Old";
    ASSERT_EQ(RegisterUninstallEntry(), 1);
    {
        ScopedKey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, key.Put()), ERROR_SUCCESS);
        const char other[] = "kept";
        RegSetValueExA(key.Get(), "Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof(other));
    }
    ShortcutNames.ProgramGroupName = L"";
    EXPECT_EQ(RegisterUninstallEntry(), 1);
    std::string text;
    EXPECT_TRUE(ReadValue("DisplayName", text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(ReadValue("Other", text));
    EXPECT_EQ(text, "kept");
}

TEST_F(UninstallEntryTest, LongTextsAreWrittenWholeAndTooLongPathsWriteNothing) {
    // 130 Chinese characters fit the path buffers but need more than 259 ANSI bytes.
    installContext.installDir = L"C:\\" + std::wstring(130, L'瓦');
    ShortcutNames.ProgramGroupName = std::wstring(200, L'努');
    EXPECT_EQ(RegisterUninstallEntry(), 1);
    std::string text;
    EXPECT_TRUE(ReadValue("DisplayIcon", text));
    EXPECT_EQ(text, WideToAnsi(installContext.installDir + L"\\Varnu.exe"));
    EXPECT_GT(text.size(), 259u);
    EXPECT_TRUE(ReadValue("DisplayName", text));
    EXPECT_EQ(text, WideToAnsi(ShortcutNames.ProgramGroupName));
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);

    installContext.installDir = L"C:\\" + std::wstring(250, L'x');
    EXPECT_EQ(RegisterUninstallEntry(), 0);
    EXPECT_FALSE(KeyExists());
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0].rfind(L"[err=206] 文件错误C:\\xxx", 0), 0u) << lines_[0];
    EXPECT_EQ(lines_[1], L"[err] 写入注册表及控制面板卸载不成功");
}

// Beside its six values the entry keeps the trusted record: the digest of the uninst.exe
// this run unpacked and of the record it saved, and the manifest's registry values. The
// uninstaller's digest is the one taken while it was unpacked, whatever the installed
// file holds by now. After a run that saved no record the folder holds whatever was
// there, so no digest is kept, and an earlier one is removed rather than left to vouch
// for another file.
TEST_F(UninstallEntryTest, KeepsTheTrustedRecordOfWhatThisRunPlaced) {
    // Swapped after placement: its bytes must not reach the record.
    const std::wstring uninstaller = installDir_ + L"\\uninst.exe";
    ASSERT_TRUE(WriteFileBytes(uninstaller, "abc"));
    const std::wstring abcDigest = L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::wstring shipped = Stage("shipped uninstaller");
    const std::vector<RegistryEntry> savedEntries = RegistryEntryList;
    RegistryEntryList.clear();
    RegistryEntry machine;
    machine.Root = "HKEY_LOCAL_MACHINE";
    machine.Path = "Software\\Varnu";
    machine.Key = WideToAnsi(L"键");
    RegistryEntry user;  // any other root, an empty name: the default value
    user.Path = "Software\\Varnu\\Sub";
    RegistryEntryList = {machine, user};

    const struct {
        const char* name;
        std::wstring recordDigest;    // what WriteUninstallRecord left; empty: none saved
        std::wstring unpackedDigest;  // what UnpackArchive left; empty: none unpacked whole
        int result;
        std::wstring uninstallerDigest;  // the value kept; empty: none
    } cases[] = {
        {"record saved", std::wstring(64, L'1'), shipped, 1, shipped},
        {"record saved, uninstaller not unpacked", std::wstring(64, L'1'), L"", 0, L""},
        {"no record saved", L"", shipped, 1, L""},
        // The staged file is not what was unpacked: no copy, so no entry to keep.
        {"staged uninstaller changed", std::wstring(64, L'1'), std::wstring(64, L'5'), 0, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        writtenRecordDigest = c.recordDigest;
        unpackedUninstallerDigest = c.unpackedDigest;
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
        ASSERT_EQ(RegisterUninstallEntry(), c.result);
        EXPECT_EQ(c.result == 0, !lines_.empty());
        if (c.result == 0) continue;
        std::wstring digest;
        EXPECT_EQ(ReadTrustedDigest(kUninstallerDigestValue, &digest), c.uninstallerDigest.empty() ? 0 : 1);
        EXPECT_EQ(digest, c.uninstallerDigest);
        EXPECT_NE(digest, abcDigest);
        EXPECT_EQ(ReadTrustedDigest(kRecordDigestValue, &digest), c.recordDigest.empty() ? 0 : 1);
        EXPECT_EQ(digest, c.recordDigest);
        std::vector<RecordedValue> values;
        ASSERT_EQ(ReadTrustedRegistryList(&values), 1);
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0].Root, "HKEY_LOCAL_MACHINE");
        EXPECT_EQ(values[0].Path, "Software\\Varnu");
        EXPECT_EQ(values[0].Key, "\xE9\x94\xAE");
        EXPECT_EQ(values[1].Root, "");
        EXPECT_EQ(values[1].Key, "");
        EXPECT_EQ(values[1].Path, "Software\\Varnu\\Sub");
    }
    writtenRecordDigest.clear();
    unpackedUninstallerDigest.clear();
    RegistryEntryList = savedEntries;
}

// With digests to keep, the entry names a copy of the staged uninstaller in the
// administrators-only folder, told the installation folder; the copy holds the bytes
// whose digest is kept. Staged bytes other than those unpacked are never copied, and the
// copy of an earlier run stays as it was.
TEST_F(UninstallEntryTest, NamesAVerifiedCopyOfTheUninstallerInTheAdministratorsFolder) {
    writtenRecordDigest = std::wstring(64, L'1');
    const std::string bytes = "MZ the shipped uninstaller";
    unpackedUninstallerDigest = Stage(bytes);
    ASSERT_EQ(RegisterUninstallEntry(), 1);
    EXPECT_TRUE(lines_.empty());
    std::string uninstall;
    std::string quiet;
    ASSERT_TRUE(ReadValue("UninstallString", uninstall));
    ASSERT_TRUE(ReadValue("QuietUninstallString", quiet));
    const std::string prefix = "\"";
    const size_t end = uninstall.find("\" ");
    ASSERT_TRUE(uninstall.compare(0, 1, prefix) == 0 && end != std::string::npos) << uninstall;
    const std::wstring copy = AnsiToWide(uninstall.substr(1, end - 1));
    EXPECT_EQ(uninstall, WideToAnsi(L"\"" + copy + L"\" _?=" + installDir_));
    EXPECT_EQ(quiet, WideToAnsi(L"\"" + copy + L"\" /S _?=" + installDir_));
    wchar_t programData[MAX_PATH] = {};
    ASSERT_NE(0u, GetEnvironmentVariableW(L"ProgramData", programData, MAX_PATH));
    EXPECT_EQ(0u, copy.find(std::wstring(programData) + L"\\Varnu\\S-1-5-"));
    EXPECT_EQ(copy.substr(copy.size() - 11), L"\\uninst.exe");
    EXPECT_EQ(ReadFileBytes(copy), bytes);
    EXPECT_EQ(RegisteredInstallDir(AnsiToWide(uninstall)), installDir_);
    EXPECT_EQ(RegisteredInstallDir(AnsiToWide(quiet)), installDir_);

    // Changed after unpacking, as the user may change the staging folder.
    ASSERT_TRUE(WriteFileBytes(installContext.stagingDir + L"\\Varnu\\uninst.exe", "MZ the user's program"));
    EXPECT_EQ(RegisterUninstallEntry(), 0);
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], L"[err] 卸载程序校验不符" + installContext.stagingDir + L"\\Varnu\\uninst.exe");
    EXPECT_EQ(ReadFileBytes(copy), bytes);
    EXPECT_FALSE(FileExists(copy + L".new"));
    writtenRecordDigest.clear();
    unpackedUninstallerDigest.clear();
}

TEST(RegisteredInstallDir, ReadsBothFormsOfTheUninstallString) {
    const struct {
        const wchar_t* value;
        const wchar_t* dir;
    } cases[] = {
        {L"\"C:\\ProgramData\\Varnu\\S-1-5-21-1\\uninst.exe\" _?=C:\\My Apps\\Varnu", L"C:\\My Apps\\Varnu"},
        {L"\"C:\\ProgramData\\Varnu\\S-1-5-21-1\\uninst.exe\" /S _?=D:\\V", L"D:\\V"},
        {L"C:\\Users\\a\\AppData\\Roaming\\Varnu\\uninst.exe", L"C:\\Users\\a\\AppData\\Roaming\\Varnu"},
        {L"\"C:\\Old Place\\UNINST.EXE\"", L"C:\\Old Place"},
        {L"C:\\Other\\setup.exe", L""},
        {L"uninst.exe", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(RegisteredInstallDir(c.value), c.dir) << WideToUtf8(c.value);
}

TEST(ChooseInstallDate, KeepsARecordedDateElseToday) {
    SYSTEMTIME today = {};
    today.wYear = 2024;
    today.wMonth = 3;
    today.wDay = 7;
    const struct {
        const wchar_t* remembered;
        const wchar_t* expected;
    } cases[] = {
        {L"20200102", L"20200102"},
        {L"", L"20240307"},
        {L"2020012", L"20240307"},
        {L"202001023", L"20240307"},
        {L"2020-1-2", L"20240307"},
        {L"２０２００１０２", L"20240307"},  // digits of another script
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseInstallDate(c.remembered, today), c.expected) << WideToUtf8(c.remembered);
    today.wYear = 2031;
    today.wMonth = 12;
    today.wDay = 31;
    EXPECT_EQ(ChooseInstallDate(L"", today), L"20311231");
}

// KiB of the files the record at recordPath names and of the record itself, tallied the
// way the record writer tallies them; 0 when the record cannot be read.
DWORD RecordSizeKiB(const wchar_t* recordPath, const wchar_t* installDir, const wchar_t* userDataDir) {
    UninstallRecord record;
    if (!ReadUninstallRecord(recordPath, &record)) return 0;
    RecordedSize size(installDir, userDataDir);
    size.AddPath(recordPath);
    for (const std::wstring& name : record.files) size.AddName(name);
    return size.KiB();
}

// The record names files in the installation and user-data folders; what it names twice,
// outside both, or what is a folder or missing adds nothing.
TEST(RecordedSize, CountsEachRecordedFileOnceWithTheRecord) {
    const std::wstring root = MakeTestDir(L"installed_size");
    const std::wstring inst = root + L"\\Varnu";
    const std::wstring user = root + L"\\User";
    CreateDirectoryW(inst.c_str(), nullptr);
    CreateDirectoryW((inst + L"\\Skin").c_str(), nullptr);
    CreateDirectoryW(user.c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(inst + L"\\Varnu.exe", std::string(3000, 'v')));
    ASSERT_TRUE(WriteFileBytes(inst + L"\\Skin\\a.xml", std::string(1000, 'a')));
    ASSERT_TRUE(WriteFileBytes(user + L"\\rules.dat", std::string(2000, 'r')));
    ASSERT_TRUE(WriteFileBytes(root + L"\\outside.bin", std::string(100000, 'o')));
    const std::string record =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Paths>\r\n"
        "    <File name=\"Varnu.exe\" />\r\n    <File name=\"VARNU.EXE\" />\r\n"
        "    <File name=\"Skin\\a.xml\" />\r\n    <File name=\"Skin\" />\r\n"
        "    <File name=\"missing.txt\" />\r\n    <File name=\"..\\outside.bin\" />\r\n"
        "    <File name=\"" + WideToUtf8(user) + "\\rules.dat\" />\r\n</Paths>\r\n";
    const std::wstring recordPath = inst + L"\\uninstall.xml";
    ASSERT_TRUE(WriteFileBytes(recordPath, record));
    const unsigned long long bytes = 3000 + 1000 + 2000 + record.size();
    EXPECT_EQ(RecordSizeKiB(recordPath.c_str(), inst.c_str(), user.c_str()), (bytes + 1023) / 1024);
    // Exactly 6 KiB with the record stays 6, one byte more is 7.
    ASSERT_TRUE(WriteFileBytes(inst + L"\\Varnu.exe", std::string(3000 + 6144 - bytes, 'v')));
    EXPECT_EQ(RecordSizeKiB(recordPath.c_str(), inst.c_str(), user.c_str()), 6u);
    ASSERT_TRUE(WriteFileBytes(inst + L"\\Varnu.exe", std::string(3000 + 6145 - bytes, 'v')));
    EXPECT_EQ(RecordSizeKiB(recordPath.c_str(), inst.c_str(), user.c_str()), 7u);
    EXPECT_EQ(RecordSizeKiB((inst + L"\\none.xml").c_str(), inst.c_str(), user.c_str()), 0u);
}

// Files are found by folder: a name counts in its own folder only, a file the record
// does not name counts nowhere, and a name in other case than on disk is the same file.
TEST(RecordedSize, CountsOnlyRecordedFilesOfEachFolder) {
    const std::wstring root = MakeTestDir(L"installed_size_folders");
    const std::wstring inst = root + L"\\Varnu";
    CreateDirectoryW(inst.c_str(), nullptr);
    CreateDirectoryW((inst + L"\\Skin").c_str(), nullptr);
    CreateDirectoryW((inst + L"\\Skin\\Deep").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(inst + L"\\a.xml", std::string(1024, 'a')));
    ASSERT_TRUE(WriteFileBytes(inst + L"\\Skin\\a.xml", std::string(2048, 'b')));
    ASSERT_TRUE(WriteFileBytes(inst + L"\\Skin\\Deep\\Mixed.Case", std::string(4096, 'c')));
    ASSERT_TRUE(WriteFileBytes(inst + L"\\Skin\\unrecorded.bin", std::string(100000, 'u')));
    ASSERT_TRUE(WriteFileBytes(inst + L"\\Skin\\Deep\\b.xml", std::string(100000, 'u')));
    const std::string record =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Paths>\r\n"
        "    <File name=\"a.xml\" />\r\n    <File name=\"skin\\A.XML\" />\r\n"
        "    <File name=\"SKIN\\deep\\mixed.case\" />\r\n    <File name=\"Skin\\Deep\\a.xml\" />\r\n"
        "</Paths>\r\n";
    const std::wstring recordPath = inst + L"\\uninstall.xml";
    ASSERT_TRUE(WriteFileBytes(recordPath, record));
    const unsigned long long bytes = 1024 + 2048 + 4096 + record.size();
    EXPECT_EQ(RecordSizeKiB(recordPath.c_str(), inst.c_str(), inst.c_str()), (bytes + 1023) / 1024);
}

// A file with a known length counts that, once, however many of its names the record
// lists; only the names without one are looked for on disk.
TEST(RecordedSize, CountsAKnownLengthOnceAndLooksOnlyForTheRest) {
    const std::wstring root = MakeTestDir(L"installed_size_known");
    const std::wstring inst = root + L"\\Varnu";
    CreateDirectoryW(inst.c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(inst + L"\\Varnu.exe", std::string(3000, 'v')));
    ASSERT_TRUE(WriteFileBytes(inst + L"\\a.xml", std::string(1000, 'a')));
    const KnownLengths known = {{L"VARNU.EXE", 8192}, {L"MISSING.DLL", 4096}};
    RecordedSize size(inst.c_str(), inst.c_str(), &known);
    for (const std::wstring& name : {std::wstring(L"Varnu.exe"), inst + L"\\varnu.exe", std::wstring(L"a.xml"),
                                     std::wstring(L"missing.dll")}) {
        size.AddName(name);
    }
    size.AddFile(inst + L"\\uninstall.xml", 1024);
    EXPECT_EQ((8192u + 1000u + 4096u + 1024u + 1023u) / 1024u, size.KiB());
    RemoveTestTree(root);
}

// The values deployment tools read, written with the six; InstallDate kept from the
// entry as it was when the run remembered it; the size the record writer tallied, never
// one read back from the files in the user's folder.
TEST_F(UninstallEntryTest, WritesTheValuesDeploymentToolsRead) {
    ASSERT_TRUE(WriteFileBytes(installDir_ + L"\\Varnu.exe", std::string(5000, 'v')));
    const unsigned long savedSize = writtenRecordSizeKiB;
    writtenRecordSizeKiB = 7;
    const std::string record = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Paths>\r\n"
                               "    <File name=\"Varnu.exe\" />\r\n</Paths>\r\n";
    ASSERT_TRUE(WriteFileBytes(installDir_ + L"\\uninstall.xml", record));
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string today = WideToUtf8(ChooseInstallDate(L"", now));

    RememberInstallDate();  // no entry yet
    ASSERT_EQ(RegisterUninstallEntry(), 1);
    std::string text;
    EXPECT_TRUE(ReadValue("QuietUninstallString", text));
    EXPECT_EQ(text, WideToAnsi(L"\"" + installDir_ + L"\\uninst.exe\" /S"));
    EXPECT_TRUE(ReadValue("InstallLocation", text));
    EXPECT_EQ(text, WideToAnsi(installDir_));
    EXPECT_TRUE(ReadValue("InstallDate", text));
    EXPECT_EQ(text, today);
    const struct {
        const char* name;
        DWORD number;
    } numbers[] = {{"EstimatedSize", 7}, {"NoModify", 1}, {"NoRepair", 1}};
    for (const auto& n : numbers) {
        DWORD number = 0;
        EXPECT_TRUE(ReadNumber(n.name, number)) << n.name;
        EXPECT_EQ(number, n.number) << n.name;
    }
    writtenRecordSizeKiB = savedSize;

    // An update: the date of the first installation is remembered before the key goes.
    {
        ScopedKey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, key.Put()), ERROR_SUCCESS);
        RegSetValueExA(key.Get(), "InstallDate", 0, REG_SZ, reinterpret_cast<const BYTE*>("20200102"), 9);
    }
    RememberInstallDate();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_EQ(RegisterUninstallEntry(), 1);
    EXPECT_TRUE(ReadValue("InstallDate", text));
    EXPECT_EQ(text, "20200102");
    EXPECT_TRUE(lines_.empty());

    // Left for the next test as a first installation.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
    RememberInstallDate();
}

}  // namespace
