// Reading uninstall.xml as the installer writes it, and telling a damaged one.
#include "common/record_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

// Writes a record with CR LF line ends, several top-level elements, an escaped '&' and raw UTF-8
// bytes, then checks what is read back. File and shortcut names come back as wide text, while
// registry values stay UTF-8.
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
    // Four children lie under Paths, but Other is not a File and is passed over.
    ASSERT_EQ(record.files.size(), 3u);
    EXPECT_EQ(record.files[0], L"C:\\Users\\u\\AppData\\Roaming\\Varnu\\rules.dat");
    EXPECT_EQ(record.files[1], L"Varnu.exe");
    EXPECT_EQ(record.files[2], L"皮肤\\R&D.xml");
    // The Registry element with three empty attributes is kept as an entry, not dropped.
    ASSERT_EQ(record.values.size(), 2u);
    EXPECT_EQ(record.values[0].Root, "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(record.values[0].Path, "Software\\Varnu");
    EXPECT_EQ(record.values[0].Key, "\xE9\x94\xAE");
    EXPECT_EQ(record.values[1].Root, "");
    EXPECT_EQ(record.desktopLnk, L"Varnu");
    EXPECT_EQ(record.programGroupLnk, L"Varnu 瓦");
    EXPECT_EQ(record.programGroupName, L"Varnu Group");
}

// The cases fail at different steps: the cut record in the depth scan, since its last tag never
// closes; the one without Paths only after parsing, as it is well-formed.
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
        // The cases share one path, so a file left by an earlier case must not stand in for a
        // missing one.
        DeleteFileW(path.c_str());
        if (c.content != nullptr) {
            ASSERT_TRUE(WriteFileBytes(path, c.content));
        }
        UninstallRecord record;
        // A leftover entry shows that a failed read empties the record instead of leaving old data
        // in it.
        record.files.push_back(L"stale");
        EXPECT_EQ(ReadUninstallRecord(path.c_str(), &record), 0);
        EXPECT_TRUE(record.files.empty());
        EXPECT_TRUE(record.programGroupName.empty());
    }
}

TEST(RecordNestingWithin, CountsAtLeastAsDeepAsTheParserGoes) {
    // With a limit of 2 the scan gives up at the third start tag, however many follow.
    const std::string deep = [] {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += "<a>";
        return text;
    }();
    // Traced with the limit of 2: "closed and opened again" goes 1, 2, 1, 2, 1, 0, 1, 0 and
    // passes; "three deep" reaches 3 and is refused; "empty third" passes because a self-closing
    // tag adds nothing. In "self-closing in a quoted value" the '/' lies inside quotes, so b
    // counts as open and c makes 3.
    const struct {
        const char* name;
        std::string text;
        bool accepted;  // with a limit of 2
    } cases[] = {
        {"record", "<?xml version=\"1.0\" ?>\r\n<Paths>\r\n    <File name=\"a&lt;b>\" />\r\n</Paths>\r\n"
                   "<Shortcut>\r\n    <ToolTip name=\"\" />\r\n</Shortcut>\r\n", true},
        {"three deep", "<a><b><c></c></b></a>", false},
        {"empty third", "<a><b><c /></b></a>", true},
        {"closed and opened again", "<a><b></b><b></b></a><a></a>", true},
        {"100,000 deep", deep, false},
        {"self-closing in a quoted value", "<a><b x=\"/\"><c></c></b></a>", false},
        {"end tag in a quoted value", "<a x=\"</a>\"><b><c>", false},
        {"stray quote", "<a x=y\"><b><c>", false},
        {"comment", "<a><!-- <b> --></a>", false},
        {"cdata", "<a><![CDATA[x]]></a>", false},
        {"end tag without a start", "</a><a><b><c>", false},
        {"unterminated tag", "<a><b", false},
        {"unquoted value ending the tag", "<a><b x=y/><c/></a>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordNestingWithin(c.text, 2), c.accepted ? 1 : 0);
    }
}

// The digest covers the file's bytes as stored, here the nine characters written below with no
// line end. An empty Paths element is enough for a valid record, so the read succeeds although it
// names no files.
TEST(ReadUninstallRecord, GivesTheDigestOfTheBytesItParsed) {
    const std::wstring dir = MakeTestDir(L"uninst-record-digest");
    const std::wstring path = dir + L"\\uninstall.xml";
    UninstallRecord record;
    ASSERT_TRUE(WriteFileBytes(path, "<Paths />"));
    ASSERT_EQ(ReadUninstallRecord(path.c_str(), &record), 1);
    EXPECT_EQ(record.digest, L"23e232fb5adacc49badf2ab8c065aa79085aeaf42048e1d30a02d3835dfab452");
}

}  // namespace
