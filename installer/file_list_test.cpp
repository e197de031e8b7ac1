/*
 * Checks ReadManifestFileList from end to end: manifest bytes go in, and the returned status, the
 * appended entries and the captured log lines are compared with fixed expectations. The fixture
 * points the global installContext at made-up folders, sends log output to its own vector, and
 * undoes both after each test. Manifests come from the source tree, or are written to a test
 * folder where the text or the path lengths have to be exact. Since log lines pile up across
 * calls, a loop over manifests clears them between cases.
 */
#include "installer/file_list.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/context.h"
#include "common/log.h"
#include "common/text.h"
#include "tests/support/test_support.h"

namespace {

std::wstring Fixture(const wchar_t* name) {
    char source[1024] = {};
    // The variable has to name the root of the source tree; the fixture folder is appended to it
    // below.
    GetEnvironmentVariableA("VARNU_SOURCE_DIR", source, sizeof(source));
    return UnixToWindowsPath(source) + L"\\tests\\fixtures\\manifests\\" + name;
}

// The reader over a manifest file's bytes, as the worker hands them over once unpacked;
// no bytes at all for a file that does not exist.
int ListFrom(const wchar_t* path, FileEntryList& entries) {
    if (!FileExists(path)) return ReadManifestFileList(path, nullptr, entries);
    const std::string bytes = ReadFileBytes(path);
    return ReadManifestFileList(path, &bytes, entries);
}

// The paths are std::wstring so that comparing them with an entry's text goes by content, not by
// address.
struct Expected {
    std::wstring sourcePath;
    std::wstring destPath;
    int overwrite;
};

const wchar_t kInstallDir[] = L"C:\\Users\\u\\AppData\\Roaming\\Varnu";
const wchar_t kUserDataDir[] = L"C:\\Data\\Varnu";
// Has to equal the stagingDir set in SetUp plus "\Varnu", since the reader builds its source base
// that way.
const wchar_t kBase[] = L"C:\\Temp\\Varnu-0123abcd\\Varnu";

class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reader takes its folders from this global, so the whole of it is copied here and put
        // back in TearDown. A test may then change single folders without affecting the next one.
        saved_ = installContext;
        installContext.tempDir = L"C:\\Temp";
        installContext.stagingDir = L"C:\\Temp\\Varnu-0123abcd";
        installContext.installDir = kInstallDir;
        installContext.userDataDir = kUserDataDir;
        SetLogCapture(&lines);
    }
    void TearDown() override {
        // The capture is released while the vector still exists; it is destroyed with the fixture
        // after TearDown.
        SetLogCapture(nullptr);
        installContext = saved_;
    }

    void ExpectEntries(const std::vector<Expected>& expected) {
        // The sizes are compared first because the loop indexes entries by expected position. A
        // fatal failure leaves only this helper, and the calling test goes on.
        ASSERT_EQ(expected.size(), entries.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected[i].sourcePath, entries[i]->sourcePath);
            EXPECT_EQ(expected[i].destPath, entries[i]->destPath);
            EXPECT_EQ(expected[i].overwrite, entries[i]->overwrite);
        }
    }

    InstallContext saved_;
    FileEntryList entries;
    std::vector<std::wstring> lines;
};

std::wstring Base(const std::wstring& relative) { return std::wstring(kBase) + L"\\" + relative; }
std::wstring Install(const std::wstring& rest) { return kInstallDir + rest; }
std::wstring UserData(const std::wstring& rest) { return kUserDataDir + rest; }

}  // namespace

TEST_F(FileListTest, ReadsEachChildWithASourceOfTheFirstElement) {
    const std::wstring path = Fixture(L"file_list.xml");
    EXPECT_EQ(0, ListFrom(path.c_str(), entries));  // f, g and d are refused
    // Refusing an item does not empty the list: the status is 0, yet the accepted entries stay, in
    // order. The reader replaces one placeholder per destination and looks for $INSTALLDIR$ first,
    // so a $USERDATADIR$ beside it remains plain text.
    ExpectEntries({
        {Base(L"lib\\a.dll"), Install(L"\\x.dll"), 1},
        {Base(L"lib\\a.dll"), UserData(L"\\cfg\\b.ini"), 0},  // leading "\" or not: same path
        {Base(L"c.txt"), Install(L"\\$USERDATADIR$\\c.txt"), 0},
        {Base(L"e.txt"), Install(L"\\e$INSTALLDIR$.txt"), 0},  // absent cover after "TRUE"
        {Base(L"h.txt"), UserData(L"\\h.txt"), 0},
        {Base(L"i.txt"), UserData(L"\\i.txt"), 0},
    });
    // One line for opening the file, then one for each item with a source: its full source path
    // when accepted, an error line when refused. Here that makes 1 + 6 + 3 = 10 lines.
    EXPECT_EQ((std::vector<std::wstring>{
                  L"[Info] 打开文件" + path,
                  Base(L"lib\\a.dll"),
                  Base(L"lib\\a.dll"),
                  Base(L"c.txt"),
                  // the placeholder stands inside the path: it resolves against the
                  // current directory, not below the folder it names
                  L"[err] 目标路径无效$USERDATADIR$\\d" + Install(L".txt 源文件d.txt"),
                  Base(L"e.txt"),
                  L"[err] 目标路径无效 源文件f.txt",  // no dest at all
                  L"[err] 目标路径无效C:\\Windows\\g.txt 源文件g.txt",
                  Base(L"h.txt"),
                  Base(L"i.txt"),
              }),
              lines);
}

TEST_F(FileListTest, OtherFirstElements) {
    struct Case {
        const wchar_t* file;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        {L"shipped.xml", {}},
        {L"names_with_case.xml", {}},  // first element without children
        {L"all_sections.xml", {{Base(L"Skin\\menu.xml"), UserData(L"\\Skin\\menu.xml"), 0}}},
        // A first "Registrys" element: only its child with a source is a file item.
        {L"registrys_first.xml", {{Base(L"extra.dll"), Install(L"\\extra.dll"), 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.file, c.file + wcslen(c.file)));
        // The reader appends without clearing, so entries of the previous case would spoil the
        // size check.
        entries.clear();
        lines.clear();
        // A status of 1 says that no item was refused, not that one was found; manifests without
        // file items return it too.
        EXPECT_EQ(1, ListFrom(Fixture(c.file).c_str(), entries));
        ExpectEntries(c.expected);
        EXPECT_EQ(1 + c.expected.size(), lines.size());
    }
}

TEST_F(FileListTest, TextsInTheAnsiCodePage) {
    // Bytes that are not UTF-8 are read in the local code page, so the expected names hold only
    // where that is 936.
    ASSERT_EQ(936u, GetACP());
    installContext.installDir = L"C:\\用户\\Varnu";
    installContext.userDataDir = L"D:\\数据\\Varnu";
    EXPECT_EQ(1, ListFrom(Fixture(L"file_list_gbk.xml").c_str(), entries));
    ExpectEntries({
        {Base(L"皮肤\\菜单.xml"), L"D:\\数据\\Varnu\\皮肤\\菜单.xml", 1},
        {Base(L"设置.ini"), L"C:\\用户\\Varnu\\设置.ini", 0},
    });
    // The opening line and two accepted items; fatal, because lines[1] is read next.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(Base(L"皮肤\\菜单.xml"), lines[1]);
}

TEST_F(FileListTest, ManifestsThatGiveNothing) {
    struct Case {
        const wchar_t* file;
        bool logged;
    };
    const Case cases[] = {{L"missing.xml", false}, {L"not_xml.xml", true}, {L"no_element.xml", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.file, c.file + wcslen(c.file)));
        lines.clear();
        const std::wstring path = Fixture(c.file);
        EXPECT_EQ(0, ListFrom(path.c_str(), entries));
        EXPECT_TRUE(entries.empty());
        if (!c.logged) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(L"[Info] 打开文件" + path, lines[0]);
        // Only the steady parts of the error line are compared: its start, the path and the module
        // tag at the end. The error code and the line number may differ between the cases.
        EXPECT_EQ(0u, lines[1].find(L"[err="));
        EXPECT_NE(std::wstring::npos, lines[1].find(L"] 文件错误" + path + L" 行 "));
        const std::wstring tail = L" 代码文件 .\\file_list";
        // Without this check a shorter line would make the subtraction below wrap around, and
        // substr would throw.
        ASSERT_GE(lines[1].size(), tail.size());
        EXPECT_EQ(tail, lines[1].substr(lines[1].size() - tail.size()));
    }
}

TEST_F(FileListTest, Utf8TextsAndDirectoriesOutsideTheCodePageArriveWhole) {
    // 203 characters, 403 bytes in code page 936; Hangul has no ANSI form at all.
    installContext.installDir = L"C:\\" + std::wstring(200, L'汉');
    installContext.userDataDir = L"D:\\한글\\Varnu";
    const std::wstring dir = MakeTestDir(L"file-list-한글");  // the manifest folder too
    const std::wstring path = dir + L"\\Install.xml";
    ASSERT_TRUE(WriteFileBytes(path, WideToUtf8(
        L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Files>\r\n"
        L"<File source=\"资料\\说明.txt\" dest=\"$INSTALLDIR$\\说明.txt\" cover=\"TRUE\" />\r\n"
        L"<File source=\"한글\\😀.txt\" dest=\"$USERDATADIR$\\😀 안녕.txt\" />\r\n"
        L"<File source=\"\\かな.txt\" dest=\"$USERDATADIR$\\かな\\カナ.txt\" cover=\"FALSE\" />\r\n"
        L"</Files>\r\n")));

    EXPECT_EQ(1, ListFrom(path.c_str(), entries));
    // An absent cover gives 0 just as "FALSE" does. The third source brings its own leading
    // backslash, so the reader adds no second separator.
    ExpectEntries({
        {Base(L"资料\\说明.txt"), installContext.installDir + L"\\说明.txt", 1},
        {Base(L"한글\\😀.txt"), L"D:\\한글\\Varnu\\😀 안녕.txt", 0},
        {Base(L"かな.txt"), L"D:\\한글\\Varnu\\かな\\カナ.txt", 0},
    });
    EXPECT_EQ(4u, lines.size());
    RemoveTestTree(dir);
}

TEST_F(FileListTest, PathsThatDoNotFitAreRefusedWhole) {
    const std::wstring dir = MakeTestDir(L"file-list-long");
    const std::wstring path = dir + L"\\Install.xml";
    // The longest accepted path has 259 characters. kBase has 28, so room is 259 - 28 - 1 = 230,
    // and one more character makes 260.
    const size_t room = 259 - wcslen(kBase) - 1;  // characters left after the base folder and "\"
    const std::string fits(room, 's');
    const std::string tooLong(room + 1, 't');
    // The same limit for the resolved destination: kUserDataDir has 13 characters, which leaves
    // 245. The "x" added in the last item makes 260, although the text in the manifest, with its
    // placeholder, has a different length.
    const std::string destRoom(259 - wcslen(kUserDataDir) - 1, 'u');
    const std::string manifest =
        "<Files>"
        "<File source=\"" + fits + "\" dest=\"$USERDATADIR$\\" + destRoom + "\" />"
        "<File source=\"" + tooLong + "\" dest=\"$USERDATADIR$\\a\" />"
        "<File source=\"\\" + tooLong + "\" dest=\"$USERDATADIR$\\b\" />"
        "<File source=\"ok.txt\" dest=\"$USERDATADIR$\\" + destRoom + "x\" />"
        "</Files>";
    ASSERT_TRUE(WriteFileBytes(path, manifest));

    EXPECT_EQ(0, ListFrom(path.c_str(), entries));  // refused items: incomplete
    const std::wstring fitsWide(fits.begin(), fits.end());
    ExpectEntries({{Base(fitsWide), UserData(L"\\" + std::wstring(destRoom.begin(), destRoom.end())), 0}});
    // The opening line, the one accepted item, and an error line for each of the three refused
    // ones.
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(Base(fitsWide), lines[1]);
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(0u, lines[i].find(L"[err=206] 文件错误")) << i;
    RemoveTestTree(dir);
}
