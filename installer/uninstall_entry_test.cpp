#include "installer/uninstall_entry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/context.h"
#include "common/handles.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/text.h"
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
        ShortcutNames.ProgramGroupName = L"瓦努 Varnu";
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
        SetLogCapture(&lines_);
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
        ShortcutNames = savedNames_;
        installContext.installDir = savedInstallDir_;
    }

    ShortcutNameSet savedNames_;
    std::wstring savedInstallDir_;
    std::wstring installDir_;
    std::vector<std::wstring> lines_;
};

TEST_F(UninstallEntryTest, WritesTheSixValuesWithTheApplicationsVersion) {
    const struct {
        const wchar_t* fixture;  // copied to Varnu.exe; null: no Varnu.exe at all
        const char* version;
    } cases[] = {
        {L"version_1_2_0_15.exe", "1.2.0.15"},
        {L"version_65535_1_2_3.exe", "65535.1.2.3"},
        {L"no_version.exe", ""},
        {nullptr, ""},
    };
    const std::wstring app = installDir_ + L"\\Varnu.exe";
    for (const auto& c : cases) {
        DeleteFileW(app.c_str());
        if (c.fixture != nullptr) {
            ASSERT_TRUE(CopyFileW(TestHelper(c.fixture).c_str(), app.c_str(), FALSE));
        }
        EXPECT_EQ(RegisterUninstallEntry(), 1);

        const struct {
            const char* name;
            std::string text;
        } values[] = {
            {"DisplayIcon", WideToAnsi(app)},
            {"DisplayName", WideToAnsi(L"瓦努 Varnu")},
            {"DisplayVersion", c.version},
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

}  // namespace
