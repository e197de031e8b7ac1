/*
 * Runs ReadManifestConfig over fixture files and over manifests built in the tests, then compares
 * the registry records, the shortcut texts and the logged lines with what is expected.
 * ReadConfigFrom turns a path into bytes, or into null for a missing file. The reader appends to
 * RegistryEntryList and overwrites fields of ShortcutNames; RegistryTexts and ShortcutTexts
 * flatten both for comparison. These records belong to the process and outlive a read, so they are
 * emptied between tests and between the rows of the large table. The expected registry texts need
 * ANSI code page 936.
 */
#include "common/manifest.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "tests/support/test_support.h"

namespace {

// VARNU_SOURCE_DIR has to name the root of the source tree, since the fixture folder is appended
// to it.
std::wstring Fixture(const wchar_t* name) {
    char source[1024] = {};
    GetEnvironmentVariableA("VARNU_SOURCE_DIR", source, sizeof(source));
    return UnixToWindowsPath(source) + L"\\tests\\fixtures\\manifests\\" + name;
}

// The reader over a manifest file's bytes, as the worker hands them over once unpacked;
// no bytes at all for a file that does not exist.
int ReadConfigFrom(const wchar_t* path) {
    // Null and empty bytes are different cases: null returns 0 without a line, while an empty
    // string logs the open line and the file-error line.
    if (!FileExists(path)) return ReadManifestConfig(path, nullptr);
    const std::string bytes = ReadFileBytes(path);
    return ReadManifestConfig(path, &bytes);
}

// Absent attributes stay visible as empty places: an item with none of the six gives "|||||".
std::string Describe(const RegistryEntry& e) {
    return e.Root + "|" + e.Path + "|" + e.Key + "|" + e.Value + "|" + e.Opreation + "|" + e.cover;
}

std::vector<std::string> RegistryTexts() {
    std::vector<std::string> texts;
    for (const RegistryEntry& entry : RegistryEntryList) texts.push_back(Describe(entry));
    return texts;
}

// The order has to match the shortcuts column of the case table.
std::vector<std::wstring> ShortcutTexts() {
    return {ShortcutNames.DesktopLnk, ShortcutNames.ProgramGroupLnk, ShortcutNames.UninstallLnk,
            ShortcutNames.ProgramGroupName, ShortcutNames.ToolTip};
}

// Starts each test with the process-wide records empty and the log captured.
class ManifestConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegistryEntryList.clear();
        ShortcutNames = ShortcutNameSet();
        SetLogCapture(&lines);
    }
    void TearDown() override {
        // The capture points into this fixture object, so it is switched off before the object
        // goes away; a later line would otherwise be stored through a dangling pointer.
        SetLogCapture(nullptr);
        RegistryEntryList.clear();
        ShortcutNames = ShortcutNameSet();
    }
    std::vector<std::wstring> lines;
};

const wchar_t kRegistryLine[] = L"[Info] 读取xml注册表信息";
const wchar_t kShortcutLine[] = L"[Info] 读取xml快捷方式信息";

}  // namespace

TEST_F(ManifestConfigTest, ReadsSectionsOfEachManifest) {
    ASSERT_EQ(936u, GetACP());  // the registry texts below are in code page 936
    struct Case {
        const wchar_t* file;
        std::vector<std::string> registry;
        std::vector<std::wstring> shortcuts;  // DesktopLnk, ProgramGroupLnk, UninstallLnk, ProgramGroupName, ToolTip
        std::vector<std::wstring> sectionLines;
    };
    // Registry texts are kept as written: blanks around " padded " stay, and "ADD" and "del" keep
    // their case. Sections of one kind add up, so all_sections.xml logs the registry line twice
    // and fills one list. An item without attributes is still recorded. A repeated shortcut text
    // replaces the earlier one, as "Tip 2" does, while texts the later section does not set
    // remain.
    const Case cases[] = {
        {L"shipped.xml", {},
         {L"Varnu安全助手", L"Varnu", L"卸载Varnu", L"Varnu安全助手", L"Varnu 安全上网 & 过滤"},
         {kShortcutLine}},
        {L"all_sections.xml",
         {"HKEY_LOCAL_MACHINE|SOFTWARE\\Varnu|Version|1.0|ADD|TRUE",
          // 软件\Varnu, 设置, 皮肤 菜单 in code page 936
          "HKEY_CURRENT_USER|\xC8\xED\xBC\xFE\\Varnu|\xC9\xE8\xD6\xC3|\xC6\xA4\xB7\xF4 \xB2\xCB\xB5\xA5|DEL|FALSE",
          "HKCU| padded |k||del|false"},
         {L"Varnu", L"", L"", L"", L"提示"},
         {kRegistryLine, kShortcutLine, kRegistryLine}},
        {L"two_shortcuts.xml", {},
         {L"Desktop 1", L"Group link 1", L"Uninstall 1", L"Group 1", L"Tip 2"},
         {kShortcutLine, kShortcutLine}},
        {L"registrys_first.xml",
         {"HKEY_CURRENT_USER|Software\\Varnu|A|1||", "HKEY_CURRENT_USER|Software\\Varnu|B|2||TRUE"},
         {L"Varnu", L"", L"", L"", L""},
         {kRegistryLine, kShortcutLine}},
        {L"names_with_case.xml", {}, {L"", L"", L"", L"", L"Tip"}, {kShortcutLine}},
        {L"absent_attributes.xml",
         {"|||||", "HKEY_LOCAL_MACHINE||OnlyKey|||", "|OnlyPath||||FALSE"},
         {L"", L"Kept", L"", L"", L""},
         {kRegistryLine, kShortcutLine}},
        {L"bom.xml", {}, {L"BOM 开始", L"", L"", L"", L""}, {kShortcutLine}},
    };
    for (const Case& c : cases) {
        // Copying wchar_t to char one by one works because the fixture names are ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.file, c.file + wcslen(c.file)));
        // SetUp runs once for the whole table, so without this reset a row would also see the
        // records and lines of the rows before it.
        RegistryEntryList.clear();
        ShortcutNames = ShortcutNameSet();
        lines.clear();
        const std::wstring path = Fixture(c.file);

        EXPECT_EQ(1, ReadConfigFrom(path.c_str()));
        EXPECT_EQ(c.registry, RegistryTexts());
        EXPECT_EQ(c.shortcuts, ShortcutTexts());
        std::vector<std::wstring> expected = {L"[Info] 打开文件" + path};
        expected.insert(expected.end(), c.sectionLines.begin(), c.sectionLines.end());
        EXPECT_EQ(expected, lines);
    }
}

TEST_F(ManifestConfigTest, RegistryTextsRoundTripThroughTheAnsiCodePage) {
    ASSERT_EQ(1, ReadConfigFrom(Fixture(L"all_sections.xml").c_str()));
    // Stops the test before the indexing below if an item is missing.
    ASSERT_EQ(3u, RegistryEntryList.size());
    EXPECT_EQ("\xE8\xBD\xAF\xE4\xBB\xB6\\Varnu", AnsiToUtf8(RegistryEntryList[1].Path));  // 软件\Varnu
    EXPECT_EQ(L"皮肤 菜单", AnsiToWide(RegistryEntryList[1].Value));
}

// Code page 936 has Chinese characters and kana but neither Hangul nor the emoji, so the first and
// third items fail in ExactAnsi and the second passes. One text that cannot be converted drops its
// whole item, and the loop goes on with the next.
TEST_F(ManifestConfigTest, RegistryItemsOutsideTheAnsiCodePageAreRefusedOneByOne) {
    const std::wstring dir = MakeTestDir(L"manifest-registry");
    const std::wstring path = dir + L"\\Install.xml";
    ASSERT_TRUE(WriteFileBytes(path, WideToUtf8(
        L"<Registrys>"
        L"<Item Root=\"HKEY_CURRENT_USER\" Path=\"Software\\한글\" Key=\"k\" Value=\"v\" Opreation=\"add\" />"
        L"<Item Root=\"HKEY_CURRENT_USER\" Path=\"Software\\软件\" Key=\"かな\" Value=\"v\" Opreation=\"add\" />"
        L"<Item Root=\"HKEY_CURRENT_USER\" Path=\"Software\\x\" Key=\"k\" Value=\"😀\" Opreation=\"add\" />"
        L"</Registrys>")));

    // The result tells that the manifest parsed and held an element, not that its items were
    // accepted.
    EXPECT_EQ(1, ReadConfigFrom(path.c_str()));
    ASSERT_EQ(1u, RegistryEntryList.size());
    EXPECT_EQ(L"Software\\软件", AnsiToWide(RegistryEntryList[0].Path));
    EXPECT_EQ(L"かな", AnsiToWide(RegistryEntryList[0].Key));
    // The refusal lines are built from the UTF-8 text, so the Hangul survives in them. They show
    // Path and Key even when, as in the third item, Value is the text that failed.
    EXPECT_EQ((std::vector<std::wstring>{L"[Info] 打开文件" + path, kRegistryLine,
                                         L"[err] 注册表项含本地代码页以外的字符Software\\한글 k",
                                         L"[err] 注册表项含本地代码页以外的字符Software\\x k"}),
              lines);
    RemoveTestTree(dir);
}

TEST_F(ManifestConfigTest, LaterCallsAppendAndKeepUnmentionedTexts) {
    ASSERT_EQ(1, ReadConfigFrom(Fixture(L"all_sections.xml").c_str()));
    ASSERT_EQ(1, ReadConfigFrom(Fixture(L"all_sections.xml").c_str()));
    // Duplicates are not filtered: two reads of three items give six.
    EXPECT_EQ(6u, RegistryEntryList.size());

    ASSERT_EQ(1, ReadConfigFrom(Fixture(L"shipped.xml").c_str()));
    ASSERT_EQ(1, ReadConfigFrom(Fixture(L"names_with_case.xml").c_str()));
    // shipped.xml sets all five texts; names_with_case.xml then replaces the tool tip and leaves
    // the other four.
    EXPECT_EQ((std::vector<std::wstring>{L"Varnu安全助手", L"Varnu", L"卸载Varnu", L"Varnu安全助手", L"Tip"}),
              ShortcutTexts());
    EXPECT_EQ(6u, RegistryEntryList.size());
}

TEST_F(ManifestConfigTest, ManifestsThatGiveNothing) {
    struct Case {
        const wchar_t* file;
        bool logged;  // the open line and the file-error line
    };
    // A missing file is turned away before the open line is logged. The other two get past it,
    // then fail because the parsed document has no first element.
    const Case cases[] = {
        {L"missing.xml", false},
        {L"not_xml.xml", true},
        {L"no_element.xml", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.file, c.file + wcslen(c.file)));
        lines.clear();
        const std::wstring path = Fixture(c.file);
        EXPECT_EQ(0, ReadConfigFrom(path.c_str()));
        EXPECT_TRUE(RegistryEntryList.empty());
        EXPECT_EQ(ShortcutTexts(), std::vector<std::wstring>(5));
        if (!c.logged) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(L"[Info] 打开文件" + path, lines[0]);
        // The error number and the line number are left open: the number is whatever GetLastError
        // returns after parsing, and the line moves with edits to the reader. The text around them
        // is fixed.
        const std::wstring& error = lines[1];
        EXPECT_EQ(0u, error.find(L"[err="));
        EXPECT_NE(std::wstring::npos, error.find(L"] 文件错误" + path + L" 行 "));
        const std::wstring tail = L" 代码文件 ..\\common\\manifest";
        // Without this check a shorter line would make the unsigned subtraction wrap and substr
        // throw.
        ASSERT_GE(error.size(), tail.size());
        EXPECT_EQ(tail, error.substr(error.size() - tail.size()));
    }
}

TEST_F(ManifestConfigTest, ShortcutTextsThatDoNotFitAreRefusedWhole) {
    const std::wstring dir = MakeTestDir(L"manifest-long");
    const std::wstring path = dir + L"\\Install.xml";
    // These lengths sit on both sides of the limit: 259 characters are accepted and 260 refused.
    // The limit counts wide characters, not bytes, since the accepted name takes 777 bytes in
    // UTF-8.
    const std::wstring fits(259, L'汉');
    const std::wstring tooLong(260, L'x');
    const std::string manifest = "<Shortcut><DesktopLnk name=\"" + WideToUtf8(fits) +
                                 "\"/><ToolTip name=\"Short\"/><ToolTip name=\"" +
                                 WideToUtf8(tooLong) + "\"/></Shortcut>";
    ASSERT_TRUE(WriteFileBytes(path, manifest));

    EXPECT_EQ(1, ReadConfigFrom(path.c_str()));
    EXPECT_EQ(fits, ShortcutNames.DesktopLnk);
    // The refused second ToolTip neither clears nor shortens the text set before it.
    EXPECT_EQ(L"Short", ShortcutNames.ToolTip);
    ASSERT_EQ(3u, lines.size());
    // The third line follows the open line and the section line. Its start is enough to check,
    // because long log lines may be cut.
    EXPECT_EQ(0u, lines[2].find(L"[err=206] 文件错误xxxx"));
    RemoveTestTree(dir);
}

// The bytes read as TinyXML reads a file: "\r\n" and a lone "\r" become "\n", in
// attribute values too; nothing is read from the path that names them.
TEST_F(ManifestConfigTest, LineEndsReadAsAFileLoadReadsThem) {
    const std::wstring name = L"C:\\nowhere\\Varnu\\Install.xml";
    const std::string bytes = "<Shortcut>\r\n<ToolTip name=\"a\r\nb\rc\nd\" />\r\n</Shortcut>\r\n";
    EXPECT_EQ(1, ReadManifestConfig(name.c_str(), &bytes));
    // The pair "\r\n" gives one "\n", not two, because OpenManifest skips the "\n" behind a "\r".
    EXPECT_EQ(L"a\nb\nc\nd", ShortcutNames.ToolTip);
    EXPECT_EQ((std::vector<std::wstring>{L"[Info] 打开文件" + name, kShortcutLine}), lines);

    // Empty bytes are a manifest without an element.
    lines.clear();
    // The pointer is not null, so the open line is logged before the parse finds no element.
    const std::string empty;
    EXPECT_EQ(0, ReadManifestConfig(name.c_str(), &empty));
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[1].find(L"] 文件错误" + name + L" 行 "));
}
