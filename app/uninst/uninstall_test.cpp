// The uninstaller at work: in-process removal of single record entries, and real runs of
// the built uninst.exe copied into scratch installations.
#include "app/uninst/uninstall.h"

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "common/admin_folder.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/product.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/trusted_record.h"
#include "tests/support/test_support.h"

namespace {

// The real registration key that RunUninstall reads, not a scratch one: the tests have to be able
// to write HKLM, and they replace and then delete whatever registration the machine holds there.
const wchar_t* const kUninstallKey = kUninstallKeyW;
// The same path is used under HKCU and HKLM. It is opened without a view flag here and in
// RemoveRecordedValue, so on 64-bit Windows the HKLM half is one key for both programs only while
// the test and uninst.exe have the same bitness.
const wchar_t kTestKey[] = L"Software\\VarnuUninstTest";

// Compares whole lines, so a test has to give the level mark and the full path exactly as logged.
bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// TRUE asks the shell to create the folder when the profile lacks it, so that links can be saved
// there. The zeroed buffer makes the result an empty string when the call fails.
std::wstring ShellFolder(int csidl) {
    wchar_t folder[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, folder, csidl, TRUE);
    return folder;
}

// Asks the shell for the folder and not the APPDATA variable: RunSilently changes that variable
// for the uninstaller, which moves userDataDir but must not move the place where the Quick Launch
// link is looked for.
std::wstring QuickLaunchFolder() {
    const std::wstring folder = ShellFolder(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch";
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return folder;
}

// Needs COM initialized on the calling thread, which the fixture's SetUp sees to. The chain of &&
// stops at the first failure, so Save runs only on a link that has its target.
bool CreateLink(const std::wstring& link, const std::wstring& target) {
    ComPtr<IShellLinkW> shellLink;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shellLink.PutVoid()))) {
        return false;
    }
    ComPtr<IPersistFile> file;
    return SUCCEEDED(shellLink->SetPath(target.c_str())) &&
           SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, file.PutVoid())) &&
           SUCCEEDED(file->Save(link.c_str(), TRUE));
}

// Creates the key when it is missing. The uninstall key has to be given with KEY_WOW64_32KEY as
// view, because RemoveUninstallEntry deletes it in the 32-bit view; the scratch key goes without
// one.
bool SetValue(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& text,
              REGSAM view = 0) {
    ScopedKey key;
    if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, key.Put(), nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    // The size is in bytes and counts the closing zero: the text "1" is written as (1 + 1) * 2 = 4
    // bytes.
    return RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Null buffers ask only whether the value exists, whatever its type. A missing key gives false as
// well, so a false result alone does not show that the key was kept; the "Keep" values of the
// first test show that.
bool HasValue(HKEY root, const wchar_t* path, const wchar_t* name) {
    ScopedKey key;
    return RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, key.Put()) == ERROR_SUCCESS &&
           RegQueryValueExW(key.Get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The view must be the one the key was written with, or the answer is about a different key on
// 64-bit Windows.
bool HasKey(HKEY root, const wchar_t* path, REGSAM view = 0) {
    ScopedKey key;
    return RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | view, key.Put()) == ERROR_SUCCESS;
}

// Starts from a deleted key, so no registry list or digest of an earlier round survives.
// RecordTrusted and RecordUninstallerDigest therefore have to be called after this one: called
// before, their values would be lost. A failed ASSERT leaves only this helper, and the calling
// test goes on.
void RegisterUninstaller(const std::wstring& displayName, const std::wstring& uninstallString) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY, 0);
    ASSERT_TRUE(SetValue(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayName", displayName, KEY_WOW64_32KEY));
    ASSERT_TRUE(SetValue(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", uninstallString, KEY_WOW64_32KEY));
}

// The trusted record the installer keeps beside the key's values: the registry list and
// the digest of the record file as it is now.
void RecordTrusted(const std::vector<RecordedValue>& values, const std::wstring& recordPath) {
    // Call it once the record file has its final content, since the digest is taken from the file
    // at this moment. A record rewritten afterwards no longer matches, which is how the
    // hostile-record test gets an untrusted one.
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                              nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    // Written below with exactly list.size() characters and no extra zero, unlike the digest: the
    // zeros that end a REG_MULTI_SZ have to be part of the encoded string already.
    const std::wstring list = EncodeRegistryList(values);
    ASSERT_EQ(RegSetValueExW(key.Get(), AnsiToWide(kRegistryListValue).c_str(), 0, REG_MULTI_SZ,
                             reinterpret_cast<const BYTE*>(list.c_str()), static_cast<DWORD>(list.size() * 2)),
              ERROR_SUCCESS);
    ScopedHandle file(OpenFileLocked(recordPath.c_str()));
    unsigned char digest[32];
    ASSERT_TRUE(file.Valid() && Sha256File(file.Get(), digest));
    const std::wstring hex = DigestHex(digest);
    ASSERT_EQ(RegSetValueExW(key.Get(), AnsiToWide(kRecordDigestValue).c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(hex.c_str()), static_cast<DWORD>((hex.size() + 1) * 2)),
              ERROR_SUCCESS);
}

// Each character is replaced once, so the "&" of an entity just added is not escaped again:
// "R&D.xml" becomes "R&amp;D.xml". Going byte by byte is fine for UTF-8, where the bytes of a
// longer sequence never equal an ASCII character. Inside double quotes neither ">" nor "'" needs
// escaping.
std::string XmlText(const std::wstring& text) {
    std::string out;
    for (char c : WideToUtf8(text)) {
        if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

// One Registry line of the record file, as opposed to a RecordedValue, which goes into the trusted
// list under HKLM. The three texts are put into the XML unescaped, so they must hold no "&", "<"
// or double quote.
struct RecordValue {
    const char* root;
    const char* path;
    const char* key;
};

// uninstall.xml as the installer writes it.
std::string RecordXml(const std::vector<std::wstring>& files, const std::vector<RecordValue>& values,
                      const std::wstring& desktopLnk, const std::wstring& programGroupLnk,
                      const std::wstring& programGroupName) {
    // The Registrys element is left out when there are no values, while Paths and Shortcut are
    // written even when empty. RunUninstall takes the program group's name from DisplayName under
    // HKLM, so programGroupName here only shows that the record's own name is not followed.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Paths>\r\n";
    for (const std::wstring& file : files) xml += "    <File name=\"" + XmlText(file) + "\" />\r\n";
    xml += "</Paths>\r\n";
    if (!values.empty()) {
        xml += "<Registrys>\r\n";
        for (const RecordValue& v : values) {
            xml += std::string("    <Registry Root=\"") + v.root + "\" Path=\"" + v.path + "\" Key=\"" + v.key + "\" />\r\n";
        }
        xml += "</Registrys>\r\n";
    }
    xml += "<Shortcut>\r\n    <DesktopLnk name=\"" + XmlText(desktopLnk) + "\" />\r\n    <ProgramGroupLnk name=\"" +
           XmlText(programGroupLnk) + "\" />\r\n    <ProgramGroupName name=\"" + XmlText(programGroupName) +
           "\" />\r\n    <UninstallLnk name=\"Uninstall\" />\r\n    <ToolTip name=\"\" />\r\n</Shortcut>\r\n";
    return xml;
}

// A program path handed over by CMake, as Windows names it.
std::wstring WindowsPathOf(const std::wstring& path) {
    if (!path.empty() && path[0] == L'/') return UnixToWindowsPath(std::string(path.begin(), path.end()));
    return path;
}

// The path comes from the environment of the test run. When the variable is not set the result is
// empty, and MakeInstallation then fails with the variable's name in its message.
std::wstring BuiltUninstaller() {
    wchar_t value[1024] = {};
    GetEnvironmentVariableW(L"VARNU_UNINST_EXE", value, 1024);
    return WindowsPathOf(value);
}

// GetTempPathW ends its path with a separator. It is cut here as GetUninstallFolders cuts it, so
// "C:\Temp\" becomes "C:\Temp" and names joined to it have one separator.
std::wstring TempFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = temp;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

// Where the uninstaller used to move itself: now a name another program may use.
std::wstring TempUninstaller() { return TempFolder() + L"\\uninst.exe"; }

// The folders named Varnu-* in the temporary folder, sorted.
std::vector<std::wstring> RunFolders() {
    // The order FindNextFileW gives depends on the file system, so the list is sorted:
    // set_difference needs sorted input, and the test that compares the lists before and after
    // with EXPECT_EQ needs a stable order.
    std::vector<std::wstring> folders;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((TempFolder() + L"\\Varnu-*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return folders;
    do {
        // The pattern also matches plain files, which are no run folders.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(TempFolder() + L"\\" + entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Runs "<uninstaller>" /S with APPDATA set to appData; the exit code, or -1.
int RunSilently(const std::wstring& uninstaller, const std::wstring& appData, HANDLE heldMutex = nullptr) {
    // The variable is changed in this process because the child takes its environment from here.
    // When user and process are the same, GetUninstallFolders builds userDataDir from APPDATA, so
    // the run works on the scratch folder and not on the tester's own profile.
    wchar_t saved[1024] = {};
    const DWORD savedLength = GetEnvironmentVariableW(L"APPDATA", saved, 1024);
    SetEnvironmentVariableW(L"APPDATA", appData.c_str());
    ScopedHandle process(StartProcess(L"\"" + uninstaller + L"\" /S"));
    // The child got its copy of the environment when it was created, so the old value can return
    // at once. A length of 0 means there was no value, and 1024 or more means it did not fit into
    // saved; in both cases null removes the variable.
    SetEnvironmentVariableW(L"APPDATA", savedLength > 0 && savedLength < 1024 ? saved : nullptr);
    if (!process.Valid()) return -1;
    // The calling thread must own heldMutex. Two seconds lie well inside the 10000 ms the
    // uninstaller waits (kOtherRunWaitMs), so it is still waiting when the mutex is released and
    // then does its work, where a longer hold would make it give up with kExitAnotherInstaller.
    if (heldMutex != nullptr) {
        // It must not start its work while another holds "Installer".
        EXPECT_EQ(WaitForSingleObject(process.Get(), 2000), static_cast<DWORD>(WAIT_TIMEOUT));
        ReleaseMutex(heldMutex);
    }
    // A run that hangs, for example on a message box, is ended after a minute and reported as -1,
    // which no test expects, so that it does not keep the scratch files in use.
    if (WaitForSingleObject(process.Get(), 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), 99);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    return static_cast<int>(code);
}

// Fixture for real runs of uninst.exe. These change the machine's own desktop, Programs folder,
// Quick Launch folder, temporary folder and registry, so what a test puts outside its scratch
// folder has to be entered in cleanup_. SetUp and TearDown must stay callable several times in one
// test: the test without a usable record calls both after each case.
class UninstallerRun : public testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        DeleteFileW(TempUninstaller().c_str());
    }
    void TearDown() override {
        // The list mixes files and folders: DeleteFileW fails on a folder and RemoveTestTree then
        // takes it. Entries that the uninstaller has already removed are normal here, so no result
        // is checked.
        for (const std::wstring& path : cleanup_) {
            DeleteFileW(path.c_str());
            RemoveTestTree(path);
        }
        cleanup_.clear();
        RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestKey);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY, 0);
        DeleteFileW(TempUninstaller().c_str());
        CoUninitialize();
    }
    // A scratch installation folder holding a copy of the built uninst.exe.
    std::wstring MakeInstallation(const std::wstring& folder) {
        // CreateDirectoryW makes the last level only, so the folder above must exist; the
        // hostile-record test makes "a" first for this reason. The copy is checked with EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        CreateDirectoryW(folder.c_str(), nullptr);
        EXPECT_TRUE(CopyFileW(BuiltUninstaller().c_str(), (folder + L"\\uninst.exe").c_str(), FALSE))
            << "VARNU_UNINST_EXE: " << BuiltUninstaller();
        return folder + L"\\uninst.exe";
    }
    // Makes the missing folders on the way: for "Skin\Sub\deep.bin" it creates root, Skin and Sub.
    // User data folders that no test creates by hand come into being this way.
    void WriteFiles(const std::wstring& root, const std::vector<std::wstring>& relative) {
        for (const std::wstring& name : relative) {
            const std::wstring path = root + L"\\" + name;
            SHCreateDirectoryExW(nullptr, path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
            ASSERT_TRUE(WriteFileBytes(path, "data")) << path;
        }
    }
    // Takes the name without ".lnk", the form the record's shortcut names have too. The link is
    // entered for cleanup even when the run is expected to delete it, so a failed run leaves none
    // behind.
    std::wstring Link(const std::wstring& folder, const std::wstring& name, const std::wstring& target) {
        const std::wstring link = folder + L"\\" + name + L".lnk";
        EXPECT_TRUE(CreateLink(link, target)) << link;
        cleanup_.push_back(link);
        return link;
    }
    std::vector<std::wstring> cleanup_;
};

// The complete removal. Exit code 0 needs a key that registers this folder, a record whose digest
// matches and no step that fails. "Skin\never-installed.xml" is recorded but was never written, so
// the test also shows that a file already gone does not count as a failure.
TEST_F(UninstallerRun, RemovesWhatTheRecordNamesAndKeepsTheUsersFiles) {
    const std::wstring root = MakeTestDir(L"uninst-record");
    const std::wstring inst = root + L"\\Varnu";
    const std::wstring appData = root + L"\\AppData";
    const std::wstring userData = appData + L"\\Varnu";
    const std::wstring uninstaller = MakeInstallation(inst);
    WriteFiles(inst, {L"Varnu.exe", L"config.ini", L"Skin\\DlgMain.xml", L"Skin\\R&D.xml",
                      L"Skin\\Sub\\deep.bin", L"Skin\\mine.txt", L"CustomRule.txt"});
    WriteFiles(userData, {L"rules.dat", L"CustomWhiteDomain.txt"});

    // Makes six values. "Gone" is in the trusted list for HKCU, so it must go there and stay under
    // HKLM. "Both" is listed twice and must go from both roots. "Keep" is named by the record file
    // alone and must stay in both, which also shows that the key itself is not deleted.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (const wchar_t* name : {L"Gone", L"Keep", L"Both"}) ASSERT_TRUE(SetValue(root, kTestKey, name, L"1"));
    }

    const std::wstring desktop = ShellFolder(CSIDL_DESKTOP);
    const std::wstring quickLaunch = QuickLaunchFolder();
    const std::wstring group = ShellFolder(CSIDL_PROGRAMS) + L"\\瓦努测试组";
    CreateDirectoryW(group.c_str(), nullptr);
    cleanup_.push_back(group);
    const std::wstring application = inst + L"\\Varnu.exe";
    const std::wstring desktopLink = Link(desktop, L"瓦努测试桌面", application);
    // Starts the same program as desktopLink but has a name the record does not know. With a
    // trusted record desktop links are removed by name and not by target, so this one must stay.
    const std::wstring otherLink = Link(desktop, L"瓦努测试其他", application);
    const std::wstring quickLink = Link(quickLaunch, L"瓦努测试", application);
    // Both links in the group start programs of this installation, Varnu.exe and uninst.exe.
    // RemoveOwnLinksFromGroup takes them both, the group is then empty, and RemoveProgramGroup can
    // delete it.
    Link(group, L"瓦努测试", application);
    Link(group, L"卸载瓦努测试", uninstaller);
    RegisterUninstaller(L"瓦努测试组", uninstaller);

    // The record names one value more than the installer wrote: values are taken from
    // the list under HKLM only, whatever the record says.
    ASSERT_TRUE(WriteFileBytes(inst + L"\\uninstall.xml",
        RecordXml({userData + L"\\rules.dat", L"Varnu.exe", L"uninst.exe", L"Skin\\DlgMain.xml",
                   L"Skin\\R&D.xml", L"Skin\\Sub\\deep.bin", L"Skin\\never-installed.xml"},
                  {{"HKEY_CURRENT_USER", "Software\\VarnuUninstTest", "Gone"},
                   {"HKEY_LOCAL_MACHINE", "Software\\VarnuUninstTest", "Keep"}},
                  L"瓦努测试桌面", L"瓦努测试", L"瓦努测试组")));
    // The last two entries name a value and a key that do not exist. RemoveRecordedValue counts
    // ERROR_FILE_NOT_FOUND as success, so they must not turn the expected exit code 0 into 1603.
    RecordTrusted({{"HKEY_CURRENT_USER", "Software\\VarnuUninstTest", "Gone"},
                   {"HKEY_LOCAL_MACHINE", "Software\\VarnuUninstTest", "Both"},
                   {"hkey_local_machine", "Software\\VarnuUninstTest", "Both"},
                   {"", "Software\\VarnuUninstTest", "Missing"},
                   {"", "Software\\VarnuUninstTest\\NoSuchKey", "Gone"}},
                  inst + L"\\uninstall.xml");

    // The client identifier is not in the record: written after it, it goes all the same.
    ASSERT_TRUE(WriteFileBytes(inst + L"\\config.ini", "[interface]\r\nserialguid=0a1b19\r\n"));

    // Another program's file under the name the uninstaller once took for itself.
    ASSERT_TRUE(WriteFileBytes(TempUninstaller(), "another program's"));
    // Read before the run, as the file then leaves its place; compared later with the file in the
    // run folder to show that the program was moved there whole.
    const std::string program = ReadFileBytes(uninstaller);
    const std::vector<std::wstring> foldersBefore = RunFolders();

    HANDLE held = CreateMutexW(nullptr, TRUE, L"Installer");
    ASSERT_NE(held, nullptr);
    // If the mutex had existed already, asking for initial ownership would have given none, and
    // the ReleaseMutex in RunSilently would release nothing.
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(RunSilently(uninstaller, appData, held), 0);
    // Released on the way out, not left abandoned.
    EXPECT_EQ(WaitForSingleObject(held, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ReleaseMutex(held);
    CloseHandle(held);

    // The config.ini written above holds only serialguid, so once RemoveClientIdentity has deleted
    // that key no section has an entry left and the file goes too. Skin\Sub goes as an empty
    // folder, while Skin stays because of mine.txt.
    for (const std::wstring& gone : {inst + L"\\Varnu.exe", inst + L"\\config.ini", inst + L"\\Skin\\DlgMain.xml",
                                     inst + L"\\Skin\\R&D.xml", inst + L"\\Skin\\Sub", userData + L"\\rules.dat",
                                     inst + L"\\uninstall.xml", uninstaller}) {
        EXPECT_FALSE(FileExists(gone)) << gone;
    }
    for (const std::wstring& kept : {inst + L"\\CustomRule.txt", inst + L"\\Skin\\mine.txt",
                                     userData + L"\\CustomWhiteDomain.txt"}) {
        EXPECT_TRUE(FileExists(kept)) << kept;
    }
    // The running uninstaller moved itself into a new folder of its own, left there for
    // the installer's next run: nothing in the temporary folder is scheduled for the
    // restart.
    EXPECT_EQ("another program's", ReadFileBytes(TempUninstaller()));
    std::vector<std::wstring> made;
    const std::vector<std::wstring> foldersAfter = RunFolders();
    // Folders already there from earlier runs drop out of the difference, so exactly one new
    // folder is expected: the one MoveSelfAside made.
    std::set_difference(foldersAfter.begin(), foldersAfter.end(), foldersBefore.begin(), foldersBefore.end(),
                        std::back_inserter(made));
    ASSERT_EQ(1u, made.size());
    cleanup_.push_back(made[0]);
    const std::wstring moved = made[0] + L"\\uninst.exe";
    EXPECT_TRUE(program == ReadFileBytes(moved));
    for (const std::wstring& pending : PendingDeletions()) {
        EXPECT_NE(0, _wcsnicmp(pending.c_str(), made[0].c_str(), made[0].size())) << WideToUtf8(pending);
    }

    EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, kTestKey, L"Gone"));
    EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, kTestKey, L"Keep"));
    EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, kTestKey, L"Both"));  // "hkey_local_machine" is the user's
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kTestKey, L"Both"));
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kTestKey, L"Gone"));
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kTestKey, L"Keep"));
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY));

    EXPECT_FALSE(FileExists(desktopLink));
    EXPECT_FALSE(FileExists(quickLink));
    EXPECT_FALSE(FileExists(group));
    EXPECT_TRUE(FileExists(otherLink));
}

// The key is this installation's but the digest of the record is not. RunUninstall then uses the
// record as a list of files only, each kept inside the installation's folders: its registry value
// and its names must have no effect, and links are found by their target.
TEST_F(UninstallerRun, HostileRecordDeletesNothingOutside) {
    const std::wstring root = MakeTestDir(L"uninst-hostile");
    // Lies two levels below root so that the relative names in the record reach real files:
    // "..\sibling.txt" means root\a\sibling.txt, and "..\..\outside.txt" means root\outside.txt.
    // Both exist, so a wrong deletion would be seen.
    const std::wstring inst = root + L"\\a\\Varnu";
    CreateDirectoryW((root + L"\\a").c_str(), nullptr);
    const std::wstring uninstaller = MakeInstallation(inst);
    WriteFiles(root, {L"outside.txt", L"a\\sibling.txt"});
    WriteFiles(inst, {L"legit.txt", L"sub\\legit.txt"});
    const std::wstring programs = ShellFolder(CSIDL_PROGRAMS);
    // No record entry names this file. It lies loose in the Programs folder and shows that
    // removing a group does not touch what is beside it.
    const std::wstring sentinel = programs + L"\\瓦努哨兵.txt";
    const std::wstring system = L"C:\\windows\\varnu-uninst-test.ini";
    for (const std::wstring& path : {sentinel, system}) {
        ASSERT_TRUE(WriteFileBytes(path, "keep")) << path;
        cleanup_.push_back(path);
    }

    // Another vendor's program group, and a machine value that is not ours.
    const std::wstring vendorGroup = programs + L"\\其他厂商";
    CreateDirectoryW(vendorGroup.c_str(), nullptr);
    cleanup_.push_back(vendorGroup);
    WriteFiles(root, {L"Vendor.exe"});
    const std::wstring vendorLink = Link(vendorGroup, L"其他程序", root + L"\\Vendor.exe");
    const std::wstring vendorUninstall = Link(vendorGroup, L"卸载", root + L"\\Vendor.exe");
    ASSERT_TRUE(SetValue(HKEY_LOCAL_MACHINE, kTestKey, L"OtherVendor", L"run"));
    // This installation's own group holds the user's link as well.
    const std::wstring ownGroup = programs + L"\\瓦努敌意组";
    CreateDirectoryW(ownGroup.c_str(), nullptr);
    cleanup_.push_back(ownGroup);
    const std::wstring ownLink = Link(ownGroup, L"瓦努", uninstaller);
    // Its target is outside the installation, so the link has to stay and with it the group
    // folder, although the registered DisplayName names that group.
    const std::wstring usersLink = Link(ownGroup, L"用户的", root + L"\\Vendor.exe");
    RegisterUninstaller(L"瓦努敌意组", uninstaller);
    // An empty record is written first and its digest recorded; writing the hostile one over it
    // afterwards is what breaks the match. Registering the digest after the second write would
    // make the record trusted.
    ASSERT_TRUE(WriteFileBytes(inst + L"\\uninstall.xml", RecordXml({}, {}, L"", L"", L"")));
    RecordTrusted({}, inst + L"\\uninstall.xml");

    // Edited after the installation: its digest no longer matches.
    ASSERT_TRUE(WriteFileBytes(inst + L"\\uninstall.xml",
        RecordXml({L"..\\..\\outside.txt", L"..\\sibling.txt", root + L"\\outside.txt",
                   L"\\\\?\\" + root + L"\\outside.txt", L"\\\\localhost\\C$\\windows\\win.ini",
                   system, inst + L"\\..\\sibling.txt", L"sub\\..\\..\\sibling.txt",
                   L"legit.txt", L"sub\\legit.txt"},
                  {{"HKEY_LOCAL_MACHINE", "Software\\VarnuUninstTest", "OtherVendor"}},
                  L"其他程序", L"其他程序", L"其他厂商")));

    // The record was not trusted, so the removal says it failed.
    EXPECT_EQ(RunSilently(uninstaller, root + L"\\AppData"), 1603);

    for (const std::wstring& kept : {root + L"\\outside.txt", root + L"\\a\\sibling.txt", sentinel, system,
                                     vendorLink, vendorUninstall, usersLink}) {
        EXPECT_TRUE(FileExists(kept)) << kept;
    }
    // Its target is uninst.exe of this installation, one of the two paths OwnPrograms gives, so it
    // goes even though the record is not trusted.
    EXPECT_FALSE(FileExists(ownLink));
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kTestKey, L"OtherVendor"));
    // Everything that was the installation's went, and with it the folder.
    EXPECT_FALSE(FileExists(inst));
    EXPECT_TRUE(FileExists(root + L"\\a"));
}

TEST_F(UninstallerRun, WithoutUsableRecordRemovesOnlyWhatIsKnownToBeThisInstallations) {
    // For record, "deep" and "large" are marks that the loop replaces with generated text; other
    // texts are written as they stand. keyIsOurs decides whether UninstallString names this folder
    // or root\Elsewhere, and with it whether the key and the program group may go.
    struct Case {
        const char* name;
        const char* record;  // null: none
        bool keyIsOurs;
    } cases[] = {
        {"missing record", nullptr, true},
        {"damaged record", "<?xml version=\"1.0\" ?>\r\n<Paths>\r\n    <File name=\"Varnu.exe\"", true},
        {"key of another installation", nullptr, false},
        {"nested 100,000 deep", "deep", true},
        {"larger than any record", "large", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring root = MakeTestDir(L"uninst-norecord");
        const std::wstring inst = root + L"\\Varnu";
        const std::wstring uninstaller = MakeInstallation(inst);
        WriteFiles(inst, {L"Varnu.exe", L"config.ini"});
        WriteFiles(root, {L"Other.exe"});
        std::string record = c.record != nullptr ? c.record : "";
        if (record == "deep") {
            record = "<?xml version=\"1.0\" ?>\r\n<Paths>";
            // No File element is closed, so each one lies inside the one before it. A reader that
            // calls itself for each level would run out of stack here.
            for (int i = 0; i < 100000; ++i) record += "<File name=\"Varnu.exe\">";
        } else if (record == "large") {
            // Passes 8 * 1024 * 1024 = 8388608 bytes with well-formed entries, so only the size
            // sets this record apart from a usable one.
            record = "<?xml version=\"1.0\" ?>\r\n<Paths>\r\n";
            while (record.size() <= 8 * 1024 * 1024) record += "    <File name=\"Varnu.exe\" />\r\n";
            record += "</Paths>\r\n";
        }
        if (c.record != nullptr) {
            ASSERT_TRUE(WriteFileBytes(inst + L"\\uninstall.xml", record));
        }

        const std::wstring group = ShellFolder(CSIDL_PROGRAMS) + L"\\瓦努无记录组";
        CreateDirectoryW(group.c_str(), nullptr);
        cleanup_.push_back(group);
        Link(group, L"瓦努", inst + L"\\Varnu.exe");
        // The link's name is in no usable record. Without a trusted record RunUninstall goes by
        // the target, so this link to Varnu.exe goes and the one to Other.exe stays, also in the
        // case where the key belongs to another installation.
        const std::wstring desktopLink = Link(ShellFolder(CSIDL_DESKTOP), L"瓦努无记录", inst + L"\\Varnu.exe");
        const std::wstring otherLink = Link(ShellFolder(CSIDL_DESKTOP), L"瓦努无记录其他", root + L"\\Other.exe");
        const std::wstring quickLink = Link(QuickLaunchFolder(), L"瓦努无记录", inst + L"\\Varnu.exe");
        RegisterUninstaller(L"瓦努无记录组", c.keyIsOurs ? uninstaller : root + L"\\Elsewhere\\uninst.exe");

        // Ends normally whatever the record holds (a stack overflow would end it with
        // 0xC00000FD), saying that it removed nothing of the files.
        EXPECT_EQ(RunSilently(uninstaller, root + L"\\AppData"), 1603);

        EXPECT_TRUE(FileExists(inst + L"\\Varnu.exe"));
        // RemoveClientIdentity runs only when a record was read, so here config.ini is not opened
        // at all.
        EXPECT_TRUE(FileExists(inst + L"\\config.ini"));
        EXPECT_EQ(FileExists(inst + L"\\uninstall.xml"), c.record != nullptr);
        // The installation's files stay, and so does the program that removes them.
        EXPECT_TRUE(FileExists(uninstaller));
        EXPECT_FALSE(FileExists(desktopLink));
        EXPECT_FALSE(FileExists(quickLink));
        EXPECT_TRUE(FileExists(otherLink));
        // With the key of this installation the group loses its only link and then goes itself.
        // With another installation's key neither the group nor the key is touched.
        EXPECT_EQ(FileExists(group), !c.keyIsOurs);
        EXPECT_EQ(HasKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY), !c.keyIsOurs);
        // Clears the links, the group and the key before the next case uses the same names. SetUp
        // afterwards pairs CoInitialize with the TearDown that the test framework still calls at
        // the end.
        TearDown();
        SetUp();
    }
}

// Runs "<uninstaller>" <arguments> with APPDATA set to appData; the exit code, or -1.
int RunWith(const std::wstring& uninstaller, const std::wstring& arguments, const std::wstring& appData) {
    // Like RunSilently, but with the arguments as given and no mutex held. The caller does the
    // quoting: a "_?=" folder comes last and without quotes, even when it contains spaces.
    wchar_t saved[1024] = {};
    const DWORD savedLength = GetEnvironmentVariableW(L"APPDATA", saved, 1024);
    SetEnvironmentVariableW(L"APPDATA", appData.c_str());
    ScopedHandle process(StartProcess(L"\"" + uninstaller + L"\" " + arguments));
    SetEnvironmentVariableW(L"APPDATA", savedLength > 0 && savedLength < 1024 ? saved : nullptr);
    if (!process.Valid()) return -1;
    if (WaitForSingleObject(process.Get(), 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), 99);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    return static_cast<int>(code);
}

// Records under HKLM the digest of file as the installer records the uninstaller's.
void RecordUninstallerDigest(const std::wstring& file) {
    // Call it after RegisterUninstaller, which deletes the key together with this value.
    // HandOverToVerifiedCopy depends on this digest: passing a file other than the copy makes the
    // check refuse the copy.
    const std::string bytes = ReadFileBytes(file);
    unsigned char digest[32];
    ASSERT_TRUE(Sha256Bytes(bytes.data(), bytes.size(), digest));
    ASSERT_TRUE(SetValue(HKEY_LOCAL_MACHINE, kUninstallKey, AnsiToWide(kUninstallerDigestValue).c_str(),
                         DigestHex(digest), KEY_WOW64_32KEY));
}

// The verified copy's place for the test process's user (the uninstaller's too).
std::wstring CopyPath() {
    // This is the real folder for this user and not a scratch one, so a test that puts a program
    // there has to enter the path in cleanup_.
    std::wstring folder;
    EXPECT_EQ(OpenAdministratorsFolder(InstallationUserSid(), true, &folder), 1);
    return folder + L"\\uninst.exe";
}

// Started as the key names it, with "_?=" the uninstaller removes the folder it is told,
// whole, its uninst.exe among the recorded files, and leaves itself where it lies; the
// key counts as this installation's by that folder. A "_?=" that names no usable folder
// removes nothing.
TEST_F(UninstallerRun, ToldTheFolderItRemovesItWholeFromOutside) {
    const std::wstring root = MakeTestDir(L"uninst-told");
    // The space in the name shows that everything after "_?=" is taken as the folder without
    // quotes.
    const std::wstring inst = root + L"\\My Varnu";
    const std::wstring copy = MakeInstallation(root + L"\\Copy");
    MakeInstallation(inst);
    // Varnu.exe.old is not recorded. It lies beside the recorded Varnu.exe, so RemoveOldCopiesOf
    // has to take it, or the folder would not be empty at the end.
    WriteFiles(inst, {L"Varnu.exe", L"Skin\\DlgMain.xml", L"Varnu.exe.old"});
    ASSERT_TRUE(WriteFileBytes(inst + L"\\uninstall.xml",
                               RecordXml({L"Varnu.exe", L"uninst.exe", L"Skin\\DlgMain.xml"}, {}, L"", L"", L"瓦努告知组")));
    RegisterUninstaller(L"瓦努告知组", L"\"" + copy + L"\" _?=" + inst);
    RecordTrusted({}, inst + L"\\uninstall.xml");
    const std::vector<std::wstring> foldersBefore = RunFolders();

    // One folder is relative, one does not exist and one has a ".." part. GetUninstallFolders
    // refuses each before RunUninstall starts, so the exit code is 1603 and both record and key
    // are still there.
    for (const std::wstring& bad : {std::wstring(L"My Varnu"), root + L"\\Missing", root + L"\\..\\uninst-told\\My Varnu"}) {
        SCOPED_TRACE(WideToUtf8(bad));
        EXPECT_EQ(RunWith(copy, L"/S _?=" + bad, root + L"\\AppData"), 1603);
        EXPECT_TRUE(FileExists(inst + L"\\uninstall.xml"));
        EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY));
    }

    // The trailing separator is cut when the switch is read, so the folder still equals the one in
    // UninstallString and the key counts as this installation's.
    EXPECT_EQ(RunWith(copy, L"/S _?=" + inst + L"\\", root + L"\\AppData"), 0);
    EXPECT_FALSE(FileExists(inst));
    EXPECT_TRUE(FileExists(copy));
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY));
    // The running program lies outside the folder it removes (selfInInstallDir is false), so
    // MoveSelfAside is not called and no run folder may appear.
    EXPECT_EQ(RunFolders(), foldersBefore);
}

// Started from the installation folder without "_?=", it hands over to the verified
// copy: the copy gets its arguments and the folder, and its exit code is this one's. A
// copy that is not the recorded program is never started.
TEST_F(UninstallerRun, FromTheInstallationFolderItHandsOverToTheVerifiedCopy) {
    const std::wstring root = MakeTestDir(L"uninst-handover");
    const std::wstring inst = root + L"\\Varnu";
    const std::wstring uninstaller = MakeInstallation(inst);
    const std::wstring marker = root + L"\\marker.txt";
    const std::wstring copy = CopyPath();
    cleanup_.push_back(copy);
    // Set in the test process and passed on twice: uninst.exe inherits it, and so does the copy,
    // which is started with a null environment block.
    SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_MARKER", marker.c_str());
    SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_HOLD_MS", L"0");
    // The verified round has to come first. It leaves the installation in place and the
    // uninstaller back under its name, so the second round can start it; the second round removes
    // the folder, and MakeInstallation is called only once, before the loop.
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "verified copy" : "copy of another digest");
        DeleteFileW(marker.c_str());
        WriteFiles(inst, {L"Varnu.exe"});
        ASSERT_TRUE(WriteFileBytes(inst + L"\\uninstall.xml", RecordXml({L"Varnu.exe", L"uninst.exe"}, {}, L"", L"", L"瓦努交接组")));
        RegisterUninstaller(L"瓦努交接组", uninstaller);
        RecordTrusted({}, inst + L"\\uninstall.xml");
        ASSERT_TRUE(CopyFileW(TestHelper(L"fake_uninst.exe").c_str(), copy.c_str(), FALSE));
        // In the second round the digest of uninst.exe is recorded while the copy is still
        // fake_uninst.exe, so the two differ. CheckUninstallerCopy must refuse it, and uninst.exe
        // does the removal itself with exit code 0.
        RecordUninstallerDigest(recorded ? copy : uninstaller);

        const int code = RunWith(uninstaller, L"/S -log \"" + root + L"\\u.log\"", root + L"\\AppData");
        if (recorded) {
            EXPECT_EQ(code, 7);
            // Compares the full command line: the copy's path in quotes, then the arguments as
            // they were given, then "_?=" and the folder last, since everything after that switch
            // is read as the folder.
            EXPECT_EQ(ReadFileBytes(marker),
                      WideToUtf8(L"\"" + copy + L"\" /S -log \"" + root + L"\\u.log\" _?=" + inst));
            // The copy did not remove the installation: the uninstaller is back in place.
            EXPECT_TRUE(FileExists(uninstaller));
            EXPECT_TRUE(FileExists(inst + L"\\Varnu.exe"));
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_FALSE(FileExists(marker));
            EXPECT_FALSE(FileExists(inst));
        }
    }
    // The variables belong to the whole test process, and programs started by later tests would
    // inherit them.
    SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_MARKER", nullptr);
    SetEnvironmentVariableW(L"VARNU_FAKE_UNINST_HOLD_MS", nullptr);
}

// One entry at a time, in this process, with the lines it writes.
class RecordedFileRemoval : public testing::Test {
protected:
    // Fills the folders by hand instead of calling GetUninstallFolders, which would name the test
    // program's own folder. No file exists at selfPath until a test writes one, and tempDir stays
    // empty.
    void SetUp() override {
        root_ = MakeTestDir(L"uninst-entries");
        folders_.installDir = root_ + L"\\Varnu";
        folders_.userDataDir = root_ + L"\\AppData\\Varnu";
        folders_.selfPath = folders_.installDir + L"\\uninst.exe";
        CreateDirectoryW(folders_.installDir.c_str(), nullptr);
        SetLogCapture(&lines_);
    }
    // The log writes into lines_, a member of this fixture, so the capture has to end before the
    // fixture is destroyed.
    void TearDown() override { SetLogCapture(nullptr); }
    std::wstring root_;
    UninstallFolders folders_;
    std::vector<std::wstring> lines_;
};

TEST_F(RecordedFileRemoval, RefusedNamesAreLoggedAndLeftAlone) {
    ASSERT_TRUE(WriteFileBytes(root_ + L"\\outside.txt", "keep"));
    std::vector<std::wstring> emptied;
    // Four ways out of the installation folder: a ".." part, a full path, the same path with the
    // "\\?\" prefix, and a colon, which would name a stream of a file.
    for (const std::wstring& name : {std::wstring(L"..\\outside.txt"), root_ + L"\\outside.txt",
                                     L"\\\\?\\" + root_ + L"\\outside.txt", std::wstring(L"outside.txt:x")}) {
        EXPECT_EQ(RemoveRecordedFile(name, RecordFoldersOf(folders_), &emptied), 0) << name;
        EXPECT_TRUE(Contains(lines_, L"[err] 拒绝删除" + name)) << name;
    }
    EXPECT_TRUE(FileExists(root_ + L"\\outside.txt"));
    // A refused name must not add folders either, because RemoveEmptyFolders would later try to
    // delete whatever is in this list.
    EXPECT_TRUE(emptied.empty());
}

TEST_F(RecordedFileRemoval, DeletesAFileAndNamesTheFoldersAboveIt) {
    const std::wstring file = folders_.installDir + L"\\Skin\\Sub\\a.xml";
    SHCreateDirectoryExW(nullptr, (folders_.installDir + L"\\Skin\\Sub").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(file, "x"));
    ASSERT_TRUE(WriteFileBytes(folders_.selfPath, "self"));
    std::vector<std::wstring> emptied;
    EXPECT_EQ(RemoveRecordedFile(L"Skin\\Sub\\a.xml", RecordFoldersOf(folders_), &emptied), 1);
    EXPECT_FALSE(FileExists(file));
    EXPECT_TRUE(Contains(lines_, L"[Info] 删除文件" + file));
    // Parents come before their children in this list. Deleting in the same order would fail on
    // Skin while Sub is still in it, so the check further down that Skin is gone covers the order
    // RemoveEmptyFolders uses.
    EXPECT_EQ(emptied, (std::vector<std::wstring>{folders_.installDir, folders_.installDir + L"\\Skin",
                                                  folders_.installDir + L"\\Skin\\Sub"}));
    // The running uninstaller is moved aside at the end, not deleted with the rest.
    EXPECT_EQ(RemoveRecordedFile(L"uninst.exe", RecordFoldersOf(folders_), &emptied), 1);
    EXPECT_TRUE(FileExists(folders_.selfPath));

    RemoveEmptyFolders(emptied);
    EXPECT_FALSE(FileExists(folders_.installDir + L"\\Skin"));
    EXPECT_TRUE(FileExists(folders_.installDir));  // still holds uninst.exe
}

// After an update has set the previous installation aside, whole folders of the record
// are gone: their files still get their lines and folders, the files that are there
// are deleted, and refused names are refused as before.
TEST_F(RecordedFileRemoval, FilesOfGoneFoldersKeepTheirLines) {
    const std::wstring kept = folders_.installDir + L"\\Skin\\a.xml";
    SHCreateDirectoryExW(nullptr, (folders_.installDir + L"\\Skin").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(kept, "x"));
    ASSERT_TRUE(WriteFileBytes(root_ + L"\\outside.txt", "keep"));
    std::vector<std::wstring> emptied;
    // Only Skin\a.xml exists. The result must still be 1, since files that are already gone count
    // as removed, and the names of one gone folder are deliberately not next to each other in the
    // list.
    EXPECT_EQ(RemoveRecordedFiles({L"Gone\\Sub\\b.xml", L"Gone\\c.xml", L"Skin\\a.xml", L"Skin\\Gone\\d.xml",
                                   L"Gone\\Sub\\e.xml"},
                                  RecordFoldersOf(folders_), &emptied),
              1);
    EXPECT_FALSE(FileExists(kept));
    for (const wchar_t* name : {L"Gone\\Sub\\b.xml", L"Gone\\c.xml", L"Skin\\a.xml", L"Skin\\Gone\\d.xml",
                                L"Gone\\Sub\\e.xml"}) {
        EXPECT_TRUE(Contains(lines_, L"[Info] 删除文件" + folders_.installDir + L"\\" + name)) << name;
    }
    for (const std::wstring& folder : {folders_.installDir + L"\\Gone", folders_.installDir + L"\\Gone\\Sub",
                                       folders_.installDir + L"\\Skin\\Gone"}) {
        EXPECT_NE(std::find(emptied.begin(), emptied.end(), folder), emptied.end()) << folder;
    }
    // One refused name makes the result 0 for the whole list, although the missing file beside it
    // is no failure.
    EXPECT_EQ(RemoveRecordedFiles({L"Gone\\f.xml", L"..\\outside.txt"}, RecordFoldersOf(folders_), &emptied), 0);
    EXPECT_TRUE(Contains(lines_, L"[err] 拒绝删除..\\outside.txt"));
    EXPECT_TRUE(FileExists(root_ + L"\\outside.txt"));
}

// The DLLs a PE file imports statically, from its import directory; empty when the file
// cannot be read as a 32-bit PE image.
std::vector<std::string> ImportedDlls(const std::string& image) {
    std::vector<std::string> names;
    // Bounds check used before each structure is read, so a short or damaged file ends the parsing
    // early instead of reading past the buffer.
    auto at = [&](size_t offset, size_t size) { return offset + size <= image.size(); };
    if (!at(0, sizeof(IMAGE_DOS_HEADER))) return names;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || !at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS32))) return names;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.data() + dos->e_lfanew);
    // Only the 32-bit optional header is understood. For a 64-bit program the list stays empty,
    // and the test reports that through ASSERT_FALSE(imported.empty()).
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return names;
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    const size_t sectionsAt = reinterpret_cast<const char*>(sections) - image.data();
    if (!at(sectionsAt, nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER))) return names;
    // Turns an address in the loaded image into an offset in the file. With a section at
    // VirtualAddress 0x1000 and PointerToRawData 0x400, the address 0x1234 gives 0x234 + 0x400 =
    // 0x634. An address in no section gives image.size(), which the bounds check then rejects.
    auto offsetOf = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
                return rva - s.VirtualAddress + s.PointerToRawData;
            }
        }
        return image.size();
    };
    const DWORD importRva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (size_t offset = offsetOf(importRva); at(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR));
         offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.data() + offset);
        // The import table has no count: a descriptor without a name ends it. Delay-loaded DLLs
        // are listed in another directory of the image and are not seen here.
        if (descriptor->Name == 0) break;
        const size_t nameAt = offsetOf(descriptor->Name);
        if (!at(nameAt, 1)) break;
        std::string name(image.c_str() + nameAt);
        // Import names come in any case, while the list of known DLLs is in lower case and
        // compared exactly. The cast to unsigned char is needed because tolower is undefined for
        // negative values.
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        names.push_back(name);
    }
    return names;
}

// uninst.exe and the installer run elevated from folders the user can write (the
// installation folder, a download folder): every DLL they import must be one Windows
// always takes from the system folder (a Known DLL). Others, such as version.dll or
// userenv.dll, are loaded at run time by full path.
TEST(UninstallerImports, OnlyKnownDlls) {
    const std::vector<std::string> known = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
                                            "shell32.dll",  "shlwapi.dll",  "user32.dll", "gdi32.dll",
                                            "oleaut32.dll", "psapi.dll",    "rpcrt4.dll", "comdlg32.dll"};
    std::vector<std::wstring> programs{BuiltUninstaller()};
    wchar_t setup[1024] = {};
    const DWORD n = GetEnvironmentVariableW(L"VARNU_SETUP_EXE", setup, 1024);
    // The installer is checked only when its path is given; uninst.exe is checked in every run.
    if (n > 0 && n < 1024) programs.push_back(WindowsPathOf(setup));
    for (const std::wstring& program : programs) {
        SCOPED_TRACE(WideToUtf8(program));
        const std::vector<std::string> imported = ImportedDlls(ReadFileBytes(program));
        // An empty list would let the loop below pass without having checked anything.
        ASSERT_FALSE(imported.empty());
        for (const std::string& dll : imported) {
            EXPECT_NE(std::find(known.begin(), known.end(), dll), known.end()) << dll;
        }
    }
}

}  // namespace

// The counterpart to the config.ini of the first uninstaller test, where the file goes. Here
// "skin" remains in the same section once serialguid is deleted, so RemoveClientIdentity finds an
// entry and returns before deleting the file. Of the folders only installDir is needed.
TEST(ClientIdentityRemoval, KeepsTheApplicationsOwnSettings) {
    UninstallFolders folders;
    folders.installDir = MakeTestDir(L"uninst-config");
    const std::wstring path = folders.installDir + L"\\config.ini";
    ASSERT_TRUE(WriteFileBytes(path, "[interface]\r\nserialguid=abc\r\nskin=blue\r\n[net]\r\nproxy=1\r\n"));
    RemoveClientIdentity(folders);
    wchar_t value[64] = {};
    // The default "none" comes back when the key is missing, so it proves the deletion for
    // serialguid and would reveal a loss for the two settings below.
    GetPrivateProfileStringW(L"interface", L"serialguid", L"none", value, 64, path.c_str());
    EXPECT_STREQ(L"none", value);
    GetPrivateProfileStringW(L"interface", L"skin", L"none", value, 64, path.c_str());
    EXPECT_STREQ(L"blue", value);
    GetPrivateProfileStringW(L"net", L"proxy", L"none", value, 64, path.c_str());
    EXPECT_STREQ(L"1", value);
}
