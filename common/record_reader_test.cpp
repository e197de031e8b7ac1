// Reading uninstall.xml as the installer writes it, and telling a damaged one.
#include "common/record_reader.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(ReadUninstallRecord, ReadsFilesValuesAndShortcutNames) {
    const std::wstring dir = MakeTestDir(L"uninst-record-read");
    const std::wstring path = dir + L"\\uninstall.xml";
    ASSERT_TRUE(WriteFileBytes(path,
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<Paths>\r\n"
        "    <File name=\"C:\\Users\\u\\AppData\\Roaming\\Varnu\\rules.dat\" />\r\n"
        "    <File name=\"Varnu.exe\" />\r\n"
        "    <File name=\"\xE7\x9A\xAE\xE8\x82\xA4\\R&amp;D.xml\" />\r\n"
        "    <Other name=\"ignored\" />\r\n"
        "</Paths>\r\n"
        "<Registrys>\r\n"
        "    <Registry Root=\"HKEY_LOCAL_MACHINE\" Path=\"Software\\Varnu\" Key=\"\xE9\x94\xAE\" />\r\n"
        "    <Registry Root=\"\" Path=\"\" Key=\"\" />\r\n"
        "</Registrys>\r\n"
        "<Shortcut>\r\n"
        "    <DesktopLnk name=\"Varnu\" />\r\n"
        "    <ProgramGroupLnk name=\"Varnu \xE7\x93\xA6\" />\r\n"
        "    <ProgramGroupName name=\"Varnu Group\" />\r\n"
        "    <UninstallLnk name=\"Uninstall\" />\r\n"
        "    <ToolTip name=\"tip\" />\r\n"
        "</Shortcut>\r\n"));
    UninstallRecord record;
    ASSERT_EQ(ReadUninstallRecord(path.c_str(), &record), 1);
    ASSERT_EQ(record.files.size(), 3u);
    EXPECT_EQ(record.files[0], L"C:\\Users\\u\\AppData\\Roaming\\Varnu\\rules.dat");
    EXPECT_EQ(record.files[1], L"Varnu.exe");
    EXPECT_EQ(record.files[2], L"皮肤\\R&D.xml");
    ASSERT_EQ(record.values.size(), 2u);
    EXPECT_EQ(record.values[0].Root, "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(record.values[0].Path, "Software\\Varnu");
    EXPECT_EQ(record.values[0].Key, "\xE9\x94\xAE");
    EXPECT_EQ(record.values[1].Root, "");
    EXPECT_EQ(record.desktopLnk, L"Varnu");
    EXPECT_EQ(record.programGroupLnk, L"Varnu 瓦");
    EXPECT_EQ(record.programGroupName, L"Varnu Group");
}

TEST(ReadUninstallRecord, MissingOrDamagedRecordGivesNothing) {
    const std::wstring dir = MakeTestDir(L"uninst-record-damaged");
    struct Case {
        const char* name;
        const char* content;  // null: no file
    } cases[] = {
        {"missing", nullptr},
        {"empty", ""},
        {"cut short", "<?xml version=\"1.0\" ?>\r\n<Paths>\r\n    <File name=\"Varnu.exe\" />\r\n    <File name="},
        {"not xml", "MZ\x90\x00"},
        {"no Paths", "<Shortcut>\r\n    <DesktopLnk name=\"Varnu\" />\r\n</Shortcut>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = dir + L"\\uninstall.xml";
        DeleteFileW(path.c_str());
        if (c.content != nullptr) {
            ASSERT_TRUE(WriteFileBytes(path, c.content));
        }
        UninstallRecord record;
        record.files.push_back(L"stale");
        EXPECT_EQ(ReadUninstallRecord(path.c_str(), &record), 0);
        EXPECT_TRUE(record.files.empty());
        EXPECT_TRUE(record.programGroupName.empty());
    }
}

}  // namespace
