// An update either completes or leaves the previous installation as it was: runs that
// fail on the way (a damaged payload, a file that cannot be replaced, a full disk, an
// unusable folder, a run killed midway) are checked against the installation's bytes,
// record, uninstall key and links before and after.
#include <shlobj.h>

#include <algorithm>
#include <map>

#include "common/handles.h"
#include "common/text.h"
#include "tests/e2e/harness.h"
#include "tests/support/test_support.h"

namespace {

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

std::wstring SampleInstaller() { return ProgramFromEnvironment(L"VARNU_SETUP"); }

// Everything of an installation that a run may change, as bytes.
struct InstallationState {
    std::map<std::wstring, std::string> files;  // below the folder, the application's launch log aside
    std::map<std::string, std::pair<DWORD, std::string>> uninstallKey;
    std::map<std::wstring, std::string> links;

    bool operator==(const InstallationState& other) const {
        return files == other.files && uninstallKey == other.uninstallKey && links == other.links;
    }
};


InstallationState Capture(const std::wstring& dir) {
    InstallationState state;
    for (const std::wstring& file : ListFiles(dir)) {
        if (file != L"launch.log") state.files[file] = ReadFileBytes(dir + L"\\" + file);
    }
    state.uninstallKey = UninstallKeyValues();
    for (const std::wstring& link : {DesktopLink(), QuickLaunchLink()}) {
        if (FileExists(link)) state.links[link] = ReadFileBytes(link);
    }
    for (const std::wstring& file : ListFiles(ProgramGroup())) {
        state.links[ProgramGroup() + L"\\" + file] = ReadFileBytes(ProgramGroup() + L"\\" + file);
    }
    return state;
}

// The same program files, keys and links after a new installation of the same payload:
// config.ini gets a new identifier and links their targets' new times.
InstallationState Comparable(InstallationState state) {
    state.files.erase(L"config.ini");
    for (auto& link : state.links) link.second.clear();
    return state;
}

::testing::AssertionResult SameInstallation(const InstallationState& before, const InstallationState& after) {
    if (before == after) return ::testing::AssertionSuccess();
    auto result = ::testing::AssertionFailure();
    for (const auto& file : before.files) {
        auto found = after.files.find(file.first);
        if (found == after.files.end()) {
            result << "missing " << Utf8(file.first) << "; ";
        } else if (found->second != file.second) {
            result << "changed " << Utf8(file.first) << "; ";
        }
    }
    for (const auto& file : after.files) {
        if (before.files.count(file.first) == 0) result << "added " << Utf8(file.first) << "; ";
    }
    if (before.uninstallKey != after.uninstallKey) result << "uninstall key differs; ";
    if (before.links != after.links) result << "links differ (" << before.links.size() << " vs " << after.links.size() << ")";
    return result;
}

size_t CountErrorLines(const std::vector<std::wstring>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::wstring& line) { return line.compare(0, 4, L"[err") == 0; });
}

// An installer whose payload bytes are changed by edit; it lies in the scenario folder.
std::wstring EditedInstaller(const Scenario& scenario, const wchar_t* name,
                             const std::function<bool(std::string&)>& edit) {
    std::string bytes = ReadFileBytes(SampleInstaller());
    EXPECT_TRUE(edit(bytes)) << "the payload does not look as expected";
    const std::wstring path = scenario.Root() + L"\\" + name;
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
}

// Flips a byte in the data of the archive member named member.
bool DamageMember(std::string& bytes, const std::string& member) {
    const std::string header("PK\x03\x04", 4);
    for (size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 4)) {
        if (at + 30 > bytes.size()) return false;
        const size_t nameLength = static_cast<unsigned char>(bytes[at + 26]) | static_cast<unsigned char>(bytes[at + 27]) << 8;
        const size_t extraLength = static_cast<unsigned char>(bytes[at + 28]) | static_cast<unsigned char>(bytes[at + 29]) << 8;
        if (bytes.compare(at + 30, nameLength, member) != 0) continue;
        const size_t data = at + 30 + nameLength + extraLength;
        bytes[data + 100] = static_cast<char>(bytes[data + 100] ^ 0x5A);
        return true;
    }
    return false;
}

// Overwrites the end-of-directory record.
bool DestroyEndRecord(std::string& bytes) {
    const size_t at = bytes.rfind(std::string("PK\x05\x06", 4));
    if (at == std::string::npos) return false;
    std::fill(bytes.begin() + at, bytes.begin() + at + 22, '\0');
    return true;
}

// Says the archive has one member fewer than it has, as a short count in the end record.
bool ShortenEntryCount(std::string& bytes) {
    const size_t at = bytes.rfind(std::string("PK\x05\x06", 4));
    if (at == std::string::npos || at + 22 > bytes.size()) return false;
    for (size_t field : {at + 8, at + 10}) {
        unsigned value = static_cast<unsigned char>(bytes[field]) | static_cast<unsigned char>(bytes[field + 1]) << 8;
        if (value == 0) return false;
        --value;
        bytes[field] = static_cast<char>(value & 0xFF);
        bytes[field + 1] = static_cast<char>(value >> 8);
    }
    return true;
}

// Renames a member wherever its name is stored, so that the archive is whole but lacks it.
bool RenameMember(std::string& bytes, const std::string& from, const std::string& to) {
    size_t count = 0;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + from.size())) {
        bytes.replace(at, from.size(), to);
        ++count;
    }
    return count == 2;  // the local header and the directory record
}

// Cuts a set-aside journal in the middle of its last record, as a run killed while it
// appended that record leaves it: the records are closed by lines "E\t<length>\t<crc>",
// and a journal without any is cut in the middle of all it holds after its header.
bool CutLastRecord(std::string& journal) {
    size_t start = journal.find('\n');
    if (start == std::string::npos) return false;
    ++start;
    for (size_t closing = journal.find("\nE\t"); closing != std::string::npos; closing = journal.find("\nE\t", closing + 1)) {
        const size_t end = journal.find('\n', closing + 1);
        if (end != std::string::npos && end + 1 < journal.size()) start = end + 1;
    }
    if (start >= journal.size()) return false;
    journal.resize((start + journal.size()) / 2);
    return true;
}

// A file held open with no sharing for the guard's life: it can be neither copied nor
// moved, so a run that must set it aside fails.
class HeldFile {
public:
    explicit HeldFile(const std::wstring& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldFile() {
        if (Held()) CloseHandle(handle_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// The uninstall key replaced by a registry link to itself: opening or creating it fails
// (under Wine with 87), as it does for any program, so writing the registration fails.
// Removed again, as a link, when the guard goes.
class UnwritableUninstallKey {
public:
    UnwritableUninstallKey() {
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, kUninstallKey);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Path().c_str(), 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return;
        }
        const std::wstring target = L"\\Registry\\Machine\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion"
                                    L"\\Uninstall\\Varnu";
        made_ = RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.c_str()),
                               static_cast<DWORD>(target.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
        RegCloseKey(key);
        HKEY probe = nullptr;
        made_ = made_ && RegCreateKeyA(HKEY_LOCAL_MACHINE, kUninstallKey, &probe) != ERROR_SUCCESS;
        if (probe != nullptr) RegCloseKey(probe);
    }
    ~UnwritableUninstallKey() {
        HKEY link = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path().c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &link) != ERROR_SUCCESS) {
            return;
        }
        using DeleteKey = LONG(WINAPI*)(HANDLE);
        const auto deleteKey =
            reinterpret_cast<DeleteKey>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
        if (deleteKey != nullptr) deleteKey(link);
        RegCloseKey(link);
    }
    bool Made() const { return made_; }

private:
    static std::wstring Path() { return L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnu"; }
    bool made_ = false;
};

}  // namespace

// Each scenario starts from a good installation of the sample in the scenario's
// default folder, with the application it started still running.
class UpdateTransaction : public SampleInstallationTest {
protected:
    void TearDown() override {
        scenario_.reset();
        SampleInstallationTest::TearDown();
    }
    // A good installation in a scenario of this name.
    void Install(const wchar_t* name) {
        scenario_ = std::make_unique<Scenario>(name);
        const InstallerRun run = scenario_->Run(SampleInstaller());
        ASSERT_EQ(0u, run.exitCode);
        ASSERT_TRUE(scenario_->WaitForSampleStart());
        before_ = Capture(Dir());
        ASSERT_FALSE(before_.files.empty());
        ASSERT_FALSE(before_.uninstallKey.empty());
        ASSERT_EQ(4u, before_.links.size());
    }
    std::wstring Dir() const { return scenario_->InstallDir(); }

    // A run that failed before it touched anything: the previous installation as it
    // was, its application still running and not started again, staging cleaned.
    void ExpectUntouched(const InstallerRun& run, DWORD exitCode, const std::wstring& errorLine) {
        EXPECT_EQ(exitCode, run.exitCode);
        EXPECT_LE(1u, CountLinesStartingWith(run.lines, errorLine)) << Utf8(errorLine);
        EXPECT_EQ(0u, CountLinesStartingWith(run.lines, L"[Info] 读取Install.xml文件配置信息"));
        EXPECT_TRUE(SameInstallation(before_, Capture(Dir())));
        EXPECT_EQ(1u, scenario_->SampleProcesses().size());
        EXPECT_EQ(std::vector<std::wstring>{L""}, scenario_->Launches());
        EXPECT_TRUE(RunFoldersIn(scenario_->TempDir()).empty());
    }

    std::unique_ptr<Scenario> scenario_;
    InstallationState before_;
};

TEST_F(UpdateTransaction, ADamagedPayloadTouchesNothing) {
    Install(L"e2e-tx-damaged");
    const struct {
        const wchar_t* name;
        std::function<bool(std::string&)> edit;
    } cases[] = {
        {L"DamagedMember.exe", [](std::string& b) { return DamageMember(b, "varnu/uninst.exe"); }},
        {L"NoEndRecord.exe", DestroyEndRecord},
        {L"ShortCount.exe", ShortenEntryCount},
        {L"NoUninstaller.exe", [](std::string& b) { return RenameMember(b, "varnu/uninst.exe", "varnu/uninst.exf"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        const InstallerRun run = scenario_->Run(EditedInstaller(*scenario_, c.name, c.edit), L"-update");
        ExpectUntouched(run, 1603, L"[err] 安装包损坏");
        EXPECT_EQ(L"[Info] 安装线程执行完成", run.lines.back());
    }
}

TEST_F(UpdateTransaction, AFileHeldThroughoutLeavesThePreviousInstallationAsItWas) {
    Install(L"e2e-tx-held");
    // A file the record does not name, which the new installation replaces, held open
    // with no sharing for longer than any retry: it cannot be set aside. (In a folder
    // that moves whole, Windows would refuse that folder's rename and fall back to this;
    // Wine renames the folder all the same, so the file lies at the top.)
    const std::wstring held = Dir() + L"\\Varnu.exe";
    std::string record = ReadFileBytes(Dir() + L"\\uninstall.xml");
    const std::string entry = "    <File name=\"Varnu.exe\" />\r\n";
    ASSERT_NE(std::string::npos, record.find(entry));
    record.erase(record.find(entry), entry.size());
    ASSERT_TRUE(WriteFileBytes(Dir() + L"\\uninstall.xml", record));
    before_ = Capture(Dir());

    // Shared for reading only: it can be started, but neither moved nor deleted.
    HANDLE handle = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    const InstallerRun run = scenario_->Run(SampleInstaller(), L"-update");
    CloseHandle(handle);

    EXPECT_EQ(1603u, run.exitCode);
    EXPECT_EQ(1u, CountLinesStartingWith(run.lines, L"[Info] 文件被占用,重试无效" + held));
    EXPECT_EQ(1u, CountLinesStartingWith(run.lines, L"[err=32] 文件错误" + held));
    EXPECT_EQ(1u, CountLinesStartingWith(run.lines, L"[err] 无法备份原有安装"));
    EXPECT_EQ(0u, CountLinesStartingWith(run.lines, L"[Info] 筛选并拷贝"));
    EXPECT_TRUE(SameInstallation(before_, Capture(Dir())));
    EXPECT_FALSE(FileExists(Dir() + L"\\.setup-previous"));
    // The old application was stopped for the update; the installation that stands is
    // started again as the new one would have been.
    ASSERT_TRUE(scenario_->WaitForSampleStart());
    EXPECT_EQ((std::vector<std::wstring>{L"", L"-update"}), scenario_->Launches());
}

// Files planted where a staged tree would be found by name (under the fixed folder
// earlier builds used) are neither installed nor touched: the run stages in a folder it
// made under a new name.
TEST_F(UpdateTransaction, StagingHoldsOnlyWhatThisRunUnpacked) {
    scenario_ = std::make_unique<Scenario>(L"e2e-tx-planted");
    const std::wstring product = scenario_->TempDir() + L"\\bin\\Varnu";
    for (const wchar_t* planted : {L"version.dll", L"plugins\\helper.exe", L"Skin\\extra.xml"}) {
        ASSERT_TRUE(CreateDirectoryW(scenario_->TempDir().c_str(), nullptr) || true);
        const std::wstring path = product + L"\\" + planted;
        for (size_t at = path.find(L'\\', scenario_->TempDir().size() + 1); at != std::wstring::npos;
             at = path.find(L'\\', at + 1)) {
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        }
        ASSERT_TRUE(WriteFileBytes(path, "planted"));
    }
    const InstallerRun run = scenario_->Run(SampleInstaller());
    EXPECT_EQ(0u, run.exitCode);
    std::vector<std::wstring> expected = SampleProgramFiles();
    for (const wchar_t* own : {L"config.ini", L"files.crc", L"uninstall.xml"}) expected.push_back(own);
    std::sort(expected.begin(), expected.end());
    std::vector<std::wstring> installed = ListFiles(Dir());
    installed.erase(std::remove(installed.begin(), installed.end(), L"launch.log"), installed.end());
    EXPECT_EQ(expected, installed);
    EXPECT_EQ(std::string::npos, ReadFileBytes(Dir() + L"\\uninstall.xml").find("version.dll"));
    for (const wchar_t* planted : {L"version.dll", L"plugins\\helper.exe", L"Skin\\extra.xml"}) {
        EXPECT_EQ("planted", ReadFileBytes(product + L"\\" + planted)) << Utf8(planted);
    }
}

// %TEMP%\bin is a name other programs use too: a file held open there, or a file named
// bin, is no reason to fail, and stays as it is.
TEST_F(UpdateTransaction, AFileHeldOpenInTempBinOrAFileNamedBinIsNoReasonToFail) {
    Install(L"e2e-tx-staging");
    const std::wstring bin = scenario_->TempDir() + L"\\bin";
    CreateDirectoryW(bin.c_str(), nullptr);
    CreateDirectoryW((bin + L"\\Varnu").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(bin + L"\\Varnu\\Varnu.exe", "someone else's"));
    HANDLE handle = CreateFileW((bin + L"\\Varnu\\Varnu.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    const InstallerRun held = scenario_->Run(SampleInstaller(), L"-update");
    CloseHandle(handle);
    EXPECT_EQ(0u, held.exitCode) << CountErrorLines(held.lines);
    EXPECT_EQ(0u, CountLinesStartingWith(held.lines, L"[err"));
    EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(Capture(Dir()))));
    EXPECT_EQ("someone else's", ReadFileBytes(bin + L"\\Varnu\\Varnu.exe"));

    RemoveTestTree(bin);
    ASSERT_TRUE(WriteFileBytes(bin, "not a folder"));
    const InstallerRun run = scenario_->Run(SampleInstaller(), L"-update");
    EXPECT_EQ(0u, run.exitCode) << CountErrorLines(run.lines);
    EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(Capture(Dir()))));
    EXPECT_EQ(0u, CountLinesStartingWith(run.lines, L"[err"));
    EXPECT_EQ("not a folder", ReadFileBytes(bin));
}

TEST_F(UpdateTransaction, AnUnusableFolderIsRefusedWith1639) {
    Install(L"e2e-tx-dir");
    const std::wstring tooLong = L"C:\\" + std::wstring(326, L'v');
    const wchar_t* const values[] = {
        L"-update -dir \"\"", L"-update -dir", L"-update -dir Varnu", L"-update -dir C:\\",
        L"-update -dir \\\\server\\share", L"-update -dir C:\\Varnu. ", L"-update -dir C:\\a\\..\\Windows",
        L"-update -dir C:\\Windows",
    };
    std::vector<std::wstring> lines(std::begin(values), std::end(values));
    lines.push_back(L"-update -dir " + tooLong);
    for (const std::wstring& arguments : lines) {
        SCOPED_TRACE(Utf8(arguments));
        const InstallerRun run = scenario_->Run(SampleInstaller(), arguments);
        ExpectUntouched(run, 1639, L"[err] 安装目录无效");
        EXPECT_EQ(1u, run.lines.size());
    }
}

TEST_F(UpdateTransaction, AFreshFolderDirectlyBelowADriveRootIsInstalled) {
    Install(L"e2e-tx-root");
    const std::wstring dir = L"C:\\varnu-e2e-" + std::to_wstring(GetCurrentProcessId());
    RemoveTestTree(dir);
    scenario_->WatchFolder(dir);
    const InstallerRun run = scenario_->Run(SampleInstaller(), L"-update -dir " + dir);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(0u, CountErrorLines(run.lines));
    EXPECT_TRUE(FileExists(dir + L"\\Varnu.exe"));
    EXPECT_TRUE(FileExists(dir + L"\\uninstall.xml"));
    scenario_->WaitForSampleStart();
    scenario_->StopSampleApps();
    RemoveTestTree(dir);
}

// A volume too small for the new installation, mounted by the test script as a drive:
// the room is checked before anything is touched, so the running application is not
// even stopped.
TEST_F(UpdateTransaction, AFullDiskIsRefusedBeforeAnythingIsTouched) {
    wchar_t drive[8] = {};
    if (GetEnvironmentVariableW(L"VARNU_SMALL_DRIVE", drive, 8) == 0) {
        GTEST_SKIP() << "no small volume: mounting one is not allowed here";
    }
    scenario_ = std::make_unique<Scenario>(L"e2e-tx-full");
    const std::wstring dir = std::wstring(drive) + L"\\Varnu";
    RemoveTestTree(dir);
    scenario_->WatchFolder(dir);
    const InstallerRun first = scenario_->Run(SampleInstaller(), L"-update -dir " + dir);
    ASSERT_EQ(0u, first.exitCode);
    ASSERT_TRUE(scenario_->WaitForSampleStart());
    before_ = Capture(dir);

    const InstallerRun run = scenario_->Run(ProgramFromEnvironment(L"VARNU_SETUP_BIG"), L"-update -dir " + dir);
    EXPECT_EQ(1603u, run.exitCode);
    EXPECT_EQ(1u, CountLinesStartingWith(run.lines, L"[err] 磁盘空间不足" + dir + L",未改动原有安装"));
    EXPECT_EQ(1u, CountErrorLines(run.lines));
    EXPECT_EQ(0u, CountLinesStartingWith(run.lines, L"[Info] 筛选并拷贝"));
    EXPECT_TRUE(SameInstallation(before_, Capture(dir)));
    EXPECT_FALSE(FileExists(dir + L"\\.setup-previous"));
    EXPECT_EQ(std::vector<std::wstring>{L"-update"}, Scenario::Launches(dir));  // still running, not started again
    scenario_->StopSampleApps();
    RemoveTestTree(dir);
}

// What the killed run had done when it was killed: a line it writes after the step, and
// whether its last journal record was cut short (the write the kill interrupted; no
// file is placed before the record that names the destinations is whole). Each point is
// followed by a run of a damaged installer, which puts the previous installation back
// byte for byte, and by a good one, which installs the new one whole.
TEST_F(UpdateTransaction, ARunKilledAtAnyStepIsRolledBackByTheNextRun) {
    const struct {
        const wchar_t* point;
        bool torn;
    } points[] = {
        {L"[Info] 筛选并拷贝Install.xml中需要覆盖的文件至appdata", false},  // set aside, old uninstaller done
        {L"[Info] 筛选并拷贝Install.xml中需要覆盖的文件至appdata", true},
        {L"[Info] 拷贝文件至安装目录,记录文件目录", false},                  // manifest items placed
        {L"[Info] 添加卸载xml的路径", false},                                // every file placed
        {L"[Info] 创建开始菜单", false},                                     // record written
        {L"[Info] 写入注册表及卸载", false},                                 // program group made
    };
    int number = 0;
    for (const auto& row : points) {
        const wchar_t* point = row.point;
        SCOPED_TRACE(Utf8(point) + (row.torn ? " (torn)" : ""));
        const std::wstring name = L"e2e-tx-kill-" + std::to_wstring(number++);
        Install(name.c_str());
        const InstallerRun killed =
            scenario_->RunUntil(SampleInstaller(), L"-update", [point](const std::wstring& line) { return line == point; });
        ASSERT_EQ(point, killed.lines.back());
        ASSERT_TRUE(FileExists(Dir() + L"\\.setup-previous"));
        if (row.torn) {
            const std::wstring journal = Dir() + L"\\.setup-previous\\files";
            std::string bytes = ReadFileBytes(journal);
            ASSERT_TRUE(CutLastRecord(bytes));
            ASSERT_TRUE(WriteFileBytes(journal, bytes));
        }

        const InstallerRun damaged = scenario_->Run(
            EditedInstaller(*scenario_, L"Damaged.exe", [](std::string& b) { return DamageMember(b, "varnu/uninst.exe"); }),
            L"-update");
        EXPECT_EQ(1603u, damaged.exitCode);
        EXPECT_EQ(1u, CountLinesStartingWith(damaged.lines, L"[Info] 恢复上次中断的安装" + Dir()));
        EXPECT_EQ(1u, CountLinesStartingWith(damaged.lines, L"[err] 安装包损坏"));
        EXPECT_EQ(2u, CountErrorLines(damaged.lines));  // and the damaged member's own line
        EXPECT_TRUE(SameInstallation(before_, Capture(Dir())));
        EXPECT_FALSE(FileExists(Dir() + L"\\.setup-previous"));
        // The killed run's staging folder goes with its rollback.
        const std::wstring staging = StagingFolderOf(killed.lines, scenario_->TempDir());
        EXPECT_FALSE(staging.empty());
        EXPECT_FALSE(FileExists(staging));

        const InstallerRun good = scenario_->Run(SampleInstaller(), L"-update");
        EXPECT_EQ(0u, good.exitCode);
        EXPECT_EQ(0u, CountErrorLines(good.lines));
        EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(Capture(Dir()))));
        EXPECT_FALSE(FileExists(Dir() + L"\\.setup-previous"));
        scenario_.reset();
        RemoveSystemIntegration();
    }
}

// A set-aside folder left by a run killed before anything moved: its journal names the
// destinations and nothing set aside (an earlier build journalled them first; this
// build's journal may hold them torn). The run that finds it, failing on a held
// config.ini, leaves the installation whole, and the next run completes.
TEST_F(UpdateTransaction, AJournalOfDestinationsOnlyLosesNothing) {
    Install(L"e2e-tx-planned-only");
    std::string planned;
    for (const auto& file : before_.files) planned += "P\t" + Utf8(Dir() + L"\\" + file.first) + "\n";
    const struct {
        const char* name;
        std::string journal;
    } journals[] = {
        {"an earlier build's", "varnu set-aside 1\n" + planned},
        {"this build's, not closed", "varnu set-aside 2\n" + planned},
    };
    for (const auto& j : journals) {
        SCOPED_TRACE(j.name);
        const std::wstring aside = Dir() + L"\\.setup-previous";
        ASSERT_TRUE(CreateDirectoryW(aside.c_str(), nullptr));
        ASSERT_TRUE(WriteFileBytes(aside + L"\\files", j.journal));
        InstallerRun run;
        {
            HeldFile config(Dir() + L"\\config.ini");
            ASSERT_TRUE(config.Held());
            run = scenario_->Run(SampleInstaller(), L"-update");
        }
        EXPECT_EQ(1603u, run.exitCode);
        EXPECT_EQ(1u, CountLinesStartingWith(run.lines, L"[err] 无法备份原有安装" + Dir()));
        EXPECT_TRUE(SameInstallation(before_, Capture(Dir())));
        EXPECT_FALSE(FileExists(aside));
    }
    const InstallerRun good = scenario_->Run(SampleInstaller(), L"-update");
    EXPECT_EQ(0u, good.exitCode);
    EXPECT_EQ(0u, CountErrorLines(good.lines));
    EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(Capture(Dir()))));
}

// A set-aside folder the user made, with a bare journal, a record naming a program group
// of their choosing and an uninst.exe of theirs, where no installation is registered:
// the run that finds it, failing on a held config.ini, registers nothing.
TEST_F(UpdateTransaction, AForgedLeftoverNeverBecomesTheUninstallKey) {
    scenario_ = std::make_unique<Scenario>(L"e2e-tx-forged");
    ASSERT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    const std::string setAsideKey = std::string(kUninstallKey) + ".SetAside";
    const std::wstring aside = Dir() + L"\\.setup-previous";
    ASSERT_TRUE(CreateDirectoryW(Dir().c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(Dir() + L"\\uninst.exe", "the user's program"));
    ASSERT_TRUE(WriteFileBytes(Dir() + L"\\config.ini", "[interface]\r\n"));
    ASSERT_TRUE(WriteFileBytes(Dir() + L"\\uninstall.xml",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Paths>\r\n"
                               "    <File name=\"uninst.exe\" />\r\n</Paths>\r\n<Shortcut>\r\n"
                               "    <ProgramGroupName name=\"Security Update\" />\r\n</Shortcut>\r\n"));
    for (const char* header : {"varnu set-aside 1\n", "varnu set-aside 2\n"}) {
        SCOPED_TRACE(header);
        ASSERT_TRUE(CreateDirectoryW(aside.c_str(), nullptr));  // the last row's went with its recovery
        ASSERT_TRUE(WriteFileBytes(aside + L"\\files", header));
        HeldFile config(Dir() + L"\\config.ini");
        ASSERT_TRUE(config.Held());
        const InstallerRun run = scenario_->Run(SampleInstaller(), L"-update");
        EXPECT_EQ(1603u, run.exitCode);
        EXPECT_EQ(1u, CountLinesStartingWith(run.lines, L"[err] 备份的注册表数据无法校验,只恢复文件" + aside));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, setAsideKey));
        EXPECT_EQ("the user's program", ReadFileBytes(Dir() + L"\\uninst.exe"));
    }
}

// The application starts only once its installation is complete: a run killed after
// the commit, with its Quick Launch link, registry values and identifier still to come,
// has started nothing (the updated application is started while the installer cleans
// up, not before). The next run completes the installation and starts it.
TEST_F(UpdateTransaction, TheApplicationStartsOnlyOnceItsInstallationIsComplete) {
    Install(L"e2e-tx-start");
    const std::wstring point = L"[Info] 添加快速启动栏";
    const InstallerRun killed =
        scenario_->RunUntil(SampleInstaller(), L"-update", [&point](const std::wstring& line) { return line == point; });
    ASSERT_EQ(point, killed.lines.back());
    // A start under way when the run was killed would still announce itself.
    EXPECT_FALSE(scenario_->WaitForSampleStart(2000));
    EXPECT_TRUE(scenario_->SampleProcesses().empty());
    EXPECT_EQ(std::vector<std::wstring>{L""}, scenario_->Launches());

    const InstallerRun good = scenario_->Run(SampleInstaller(), L"-update");
    EXPECT_EQ(0u, good.exitCode);
    EXPECT_EQ(0u, CountErrorLines(good.lines));
    EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(Capture(Dir()))));
    EXPECT_FALSE(FileExists(Dir() + L"\\.setup-previous"));
    ASSERT_TRUE(scenario_->WaitForSampleStart());
    EXPECT_EQ((std::vector<std::wstring>{L"", L"-update"}), scenario_->Launches());
}

// The old uninstaller is made ready, suspended, while the archive unpacks. A run killed
// before it resumed it takes it along: it never runs, and nothing has changed. The run is
// killed after the archive, while the uninstaller is being made ready or is ready (the
// point where, created without its job, it was once left behind under Wine, still being
// created; Windows would keep a fully created one as well).
TEST_F(UpdateTransaction, AKilledRunTakesTheUninstallerItMadeReadyAlong) {
    Install(L"e2e-tx-kill-ready");
    const std::wstring point = L"[Info] 读取Install.xml文件列表";
    const std::vector<DWORD> before = ListedProcessIds();
    const InstallerRun killed =
        scenario_->RunUntil(SampleInstaller(), L"-update", [&point](const std::wstring& line) { return line == point; });
    ASSERT_EQ(point, killed.lines.back());
    std::vector<DWORD> left;
    for (int i = 0; i < 50; ++i) {
        Sleep(100);
        left = NewProcessesRunning(before, L"uninst.exe");
        if (left.empty()) break;
    }
    EXPECT_TRUE(left.empty()) << "the made-ready uninstaller outlived the run";
    EXPECT_TRUE(SameInstallation(before_, Capture(Dir())));

    const InstallerRun good = scenario_->Run(SampleInstaller(), L"-update");
    EXPECT_EQ(0u, good.exitCode);
    EXPECT_EQ(0u, CountErrorLines(good.lines));
    EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(Capture(Dir()))));
}

TEST_F(UpdateTransaction, ADamagedArchiveStartsThePreviousApplicationAgain) {
    Install(L"e2e-tx-relaunch");
    // The updater closed the application before it started the installer.
    scenario_->StopSampleApps();
    const InstallerRun run = scenario_->Run(
        EditedInstaller(*scenario_, L"Damaged.exe", [](std::string& b) { return DamageMember(b, "varnu/uninst.exe"); }),
        L"-update");
    EXPECT_EQ(1603u, run.exitCode);
    EXPECT_TRUE(SameInstallation(before_, Capture(Dir())));
    ASSERT_TRUE(scenario_->WaitForSampleStart());
    EXPECT_EQ((std::vector<std::wstring>{L"", L"-update"}), scenario_->Launches());
}

// Nothing of an update waits for the restart, and nothing in the user's folders is
// scheduled for it: the ".old" copies an earlier run left beside the installation's
// files go now, as the user, while a ".old" copy beside config.ini that was there before
// may be the user's own and stays.
TEST_F(UpdateTransaction, OldCopiesOfEarlierRunsGoAndTheUsersOwnStay) {
    Install(L"e2e-tx-pending");
    ASSERT_TRUE(WriteFileBytes(Dir() + L"\\config.ini.old", "the user's own"));
    for (const wchar_t* left : {L"\\Varnu.exe.old", L"\\Varnu.exe.old.old", L"\\Skin\\menu.xml.old"}) {
        ASSERT_TRUE(WriteFileBytes(Dir() + left, "renamed aside by an earlier run"));
    }
    const InstallerRun run = scenario_->Run(SampleInstaller(), L"-update");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(0u, CountLinesStartingWith(run.lines, L"[err"));
    for (const wchar_t* gone : {L"\\Varnu.exe.old", L"\\Varnu.exe.old.old", L"\\Skin\\menu.xml.old"}) {
        EXPECT_FALSE(FileExists(Dir() + gone)) << Utf8(gone);
    }
    EXPECT_EQ("the user's own", ReadFileBytes(Dir() + L"\\config.ini.old"));
    InstallationState after = Capture(Dir());
    after.files.erase(L"config.ini.old");
    EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(after)));
    EXPECT_TRUE(RunFoldersIn(scenario_->TempDir()).empty());
    EXPECT_TRUE(NothingPendingBelow({scenario_->Root(), SpecialFolder(CSIDL_PROFILE)}));
}

// The application still running when the update starts holds one of its recorded
// files open with no sharing, as it may on Windows for a file it writes: it is stopped
// before anything is set aside, so the update goes through.
TEST_F(UpdateTransaction, TheRunningApplicationIsStoppedBeforeItsFilesAreSetAside) {
    Install(L"e2e-tx-app-holds");
    scenario_->StopSampleApps();
    ASSERT_TRUE(CopyFileTo(TestHelper(L"hold_file.exe"), Dir() + L"\\Varnu.exe"));
    HelperProcess application;
    ASSERT_TRUE(application.Start(Dir() + L"\\Varnu.exe", L"\"" + Dir() + L"\\Skin\\menu.xml\"", L"varnu-e2e-app-holds"));
    const InstallerRun run = scenario_->Run(SampleInstaller(), L"-update");
    application.Stop();
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(0u, CountErrorLines(run.lines));
    EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(Capture(Dir()))));
}

// A file held for a moment, as an antivirus or an indexer holds one, is retried: the
// holder lets go a second after the set-aside has begun.
TEST_F(UpdateTransaction, AFileHeldForAMomentIsRetried) {
    Install(L"e2e-tx-moment");
    const std::wstring held = Dir() + L"\\Varnu.exe";
    scenario_->StopSampleApps();
    HelperProcess holder;
    ASSERT_TRUE(holder.Start(TestHelper(L"hold_file.exe"),
                             L"\"" + held + L"\" \"" + Dir() + L"\\.setup-previous\" 1000", L"varnu-e2e-moment"));
    const InstallerRun run = scenario_->Run(SampleInstaller(), L"-update");
    holder.Stop();
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(1u, CountLinesStartingWith(run.lines, L"[Info] 文件被占用,重试后成功" + held));
    EXPECT_EQ(0u, CountErrorLines(run.lines));
    EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(Capture(Dir()))));
}

// A mutex named "Installer" is a common name: a program holding it, owned or not, never
// decides when the installer goes on, and the old uninstaller never acts after it.
TEST_F(UpdateTransaction, AProgramHoldingTheInstallerMutexChangesNothing) {
    Install(L"e2e-tx-mutex");
    for (const wchar_t* owned : {L"0", L"1"}) {
        SCOPED_TRACE(Utf8(owned));
        HelperProcess squatter;
        ASSERT_TRUE(squatter.Start(TestHelper(L"hold_mutex.exe"), std::wstring(L"Installer ") + owned,
                                   L"varnu-e2e-squatter"));
        const InstallerRun run = scenario_->Run(SampleInstaller(), L"-update");
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(Capture(Dir()))));
        if (owned[0] == L'1') {
            // Long enough for any uninstaller that was still waiting for the mutex.
            Sleep(40000);
            EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(Capture(Dir()))));
        }
        squatter.Stop();
    }
}

// What the next update depends on is part of the transaction: without the uninstall key
// and its digests the new installation is not kept.
TEST_F(UpdateTransaction, AnUninstallKeyThatCannotBeWrittenRollsBack) {
    Install(L"e2e-tx-key");
    scenario_->StopSampleApps();
    UnwritableUninstallKey unwritable;
    if (!unwritable.Made()) GTEST_SKIP() << "this platform makes no registry link that fails to open";
    const InstallerRun run = scenario_->Run(SampleInstaller(), L"-update");
    EXPECT_EQ(1603u, run.exitCode);
    EXPECT_TRUE(HasLinesInOrder(run.lines, {L"[Info] 写入注册表及卸载", L"[err] 写入注册表及控制面板卸载不成功",
                                            L"[err] 安装未完成,已恢复原有安装"}));
    EXPECT_EQ(0u, CountLinesStartingWith(run.lines, L"[Info] 创建桌面快捷方式"));
    InstallationState after = Capture(Dir());
    EXPECT_EQ(before_.files, after.files);
    EXPECT_EQ(before_.links, after.links);
    EXPECT_FALSE(FileExists(Dir() + L"\\.setup-previous"));
    ASSERT_TRUE(scenario_->WaitForSampleStart());  // the previous application, started again
    // The new one, made ready while the links were made, was ended unrun.
    EXPECT_EQ((std::vector<std::wstring>{L"", L"-update"}), scenario_->Launches());
    EXPECT_EQ(1u, scenario_->SampleProcesses().size());
}

// The set-aside folder and its first subfolder are made by the run, never found: a
// program of the user's that plants the subfolder the moment the folder appears either
// loses the race or makes the run fail with the installation as it was. Wine makes no
// junctions, so the planted folder is a plain one; on Windows a junction there would be
// met the same way, and the files move as the user in any case.
TEST_F(UpdateTransaction, AFolderPlantedInTheSetAsideFolderIsNeverWrittenInto) {
    Install(L"e2e-tx-planted-aside");
    const std::wstring aside = Dir() + L"\\.setup-previous";
    HelperProcess planter;
    ASSERT_TRUE(planter.Start(TestHelper(L"plant_folder.exe"), L"\"" + aside + L"\" \"" + aside + L"\\0\"",
                              L"varnu-e2e-plant"));
    const InstallerRun run = scenario_->Run(SampleInstaller(), L"-update");
    planter.Stop();
    if (run.exitCode == 1603) {
        EXPECT_EQ(1u, CountLinesStartingWith(run.lines, L"[err=183] 文件错误" + aside + L"\\0"));
        EXPECT_EQ(1u, CountLinesStartingWith(run.lines, L"[err] 无法备份原有安装"));
        EXPECT_TRUE(SameInstallation(before_, Capture(Dir())));
    } else {
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_TRUE(SameInstallation(Comparable(before_), Comparable(Capture(Dir()))));
    }
    EXPECT_FALSE(FileExists(aside));
}
