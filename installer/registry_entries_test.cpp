/*
 * Puts items into the global RegistryEntryList, runs ApplyRegistryEntries against the real
 * registry and reads the values back with helpers of its own. The test keys lie under
 * Software\VarnuTests in HKCU and HKLM, with one more value directly at the HKCU root; CleanUp
 * removes these before and after a test, so that results do not depend on what an earlier run
 * left. ApplyRegistryEntries returns nothing, so the captured log lines are what tells a quiet run
 * from a failed write.
 */
#include "installer/registry_entries.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "common/log.h"
#include "common/manifest.h"
#include "common/registry.h"

namespace {

const char kScratch[] = "Software\\VarnuTests\\registry_entries";
const char kRootValue[] = "VarnuTests registry_entries root value";

// The defaults give a plain overwrite: an empty operation is not DEL and an empty cover is not
// FALSE, so ApplyRegistryEntries takes its last branch.
RegistryEntry Entry(const char* root, const std::string& path, const char* key, const std::string& value,
                    const char* operation = "", const char* cover = "") {
    return RegistryEntry{root, path, key, value, operation, cover};
}

std::string Sub(const char* name) { return std::string(kScratch) + "\\" + name; }

// The value's text, or "<missing>"; a value of another type reads as "<type N>".
std::string Read(HKEY root, const std::string& path, const char* name) {
    ScopedKey key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return "<missing>";
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
    if (type != REG_SZ) return "<type " + std::to_string(type) + ">";
    // One zero byte beyond the length that the first query reported ends the text even when the
    // value was stored without a terminator.
    std::vector<char> data(size + 1, '\0');
    RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    return std::string(data.data());
}

bool KeyExists(HKEY root, const std::string& path) {
    ScopedKey key;
    return RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, key.Put()) == ERROR_SUCCESS;
}

void Put(HKEY root, const std::string& path, const char* name, const std::string& text) {
    ASSERT_EQ(WriteRegistryString(root, path.c_str(), name, text.c_str()), 1);
}

class RegistryEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        CleanUp();
        SetLogCapture(&lines_);
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        RegistryEntryList.clear();
        CleanUp();
    }
    static void CleanUp() {
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\VarnuTests");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\VarnuTests");
        // Deleting the trees does not reach this value, which sits directly in HKEY_CURRENT_USER.
        // The results of the calls are ignored, as a missing key or value is the usual case.
        RegDeleteValueA(HKEY_CURRENT_USER, kRootValue);
    }

    std::vector<std::wstring> lines_;
};

TEST_F(RegistryEntriesTest, EachEntryChoosesItsOwnRoot) {
    const std::string path = Sub("roots");
    // Just the exact text HKEY_LOCAL_MACHINE leads to HKLM; lower case, another root's name and an
    // empty text end in HKCU. Machine and user items alternate at first, so a root carried over
    // from one item to the next would show.
    RegistryEntryList = {
        Entry("HKEY_LOCAL_MACHINE", path, "first", "1"),
        Entry("HKEY_CURRENT_USER", path, "second", "2"),
        Entry("HKEY_LOCAL_MACHINE", path, "third", "3"),
        Entry("hkey_local_machine", path, "lower", "4"),
        Entry("HKEY_CLASSES_ROOT", path, "classes", "5"),
        Entry("", path, "empty", "6"),
    };
    ApplyRegistryEntries();

    const struct {
        const char* name;
        const char* machine;
        const char* user;
    } cases[] = {
        {"first", "1", "<missing>"},   {"second", "<missing>", "2"}, {"third", "3", "<missing>"},
        {"lower", "<missing>", "4"},   {"classes", "<missing>", "5"}, {"empty", "<missing>", "6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, path, c.name), c.machine) << c.name;
        EXPECT_EQ(Read(HKEY_CURRENT_USER, path, c.name), c.user) << c.name;
    }
    EXPECT_TRUE(lines_.empty());
}

TEST_F(RegistryEntriesTest, DeleteRemovesOnlyTheValue) {
    const std::string path = Sub("del");
    Put(HKEY_CURRENT_USER, path, "gone", "x");
    Put(HKEY_CURRENT_USER, path, "lower", "x");
    // The first item also says FALSE for cover, which does not matter: DEL is tested first, so the
    // existing value is removed rather than kept.
    RegistryEntryList = {
        Entry("", path, "gone", "new", "DEL", "FALSE"),
        Entry("", path, "lower", "new", "del"),          // not "DEL": written
        Entry("", path, "never-there", "new", "DEL"),    // missing value: nothing
        Entry("", Sub("no-such-key"), "v", "new", "DEL"),  // missing sub-key: nothing
    };
    ApplyRegistryEntries();

    EXPECT_EQ(Read(HKEY_CURRENT_USER, path, "gone"), "<missing>");
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, path));
    EXPECT_EQ(Read(HKEY_CURRENT_USER, path, "lower"), "new");
    EXPECT_EQ(Read(HKEY_CURRENT_USER, path, "never-there"), "<missing>");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Sub("no-such-key")));
    EXPECT_TRUE(lines_.empty());
}

TEST_F(RegistryEntriesTest, CoverFalseKeepsWhatIsThere) {
    const std::string path = Sub("cover");
    // Longer than the 260-byte buffer of ValueExists: the query then answers ERROR_MORE_DATA,
    // which has to count as present or the text would be overwritten.
    const std::string longText(400, 'L');
    Put(HKEY_CURRENT_USER, path, "short", "old");
    Put(HKEY_CURRENT_USER, path, "long", longText);
    Put(HKEY_CURRENT_USER, path, "lower", "old");
    {
        ScopedKey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, key.Put()), ERROR_SUCCESS);
        const DWORD number = 7;
        // A number where a text is to be written still counts as present. Read shows it as type 4,
        // REG_DWORD.
        RegSetValueExA(key.Get(), "number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
    }
    // None of the levels a, b and c exists: opening the key fails, the value counts as absent, and
    // the write has to create the whole path.
    const std::string deep = Sub("cover\\a\\b\\c");
    RegistryEntryList = {
        Entry("", path, "short", "new", "", "FALSE"),
        Entry("", path, "long", "new", "", "FALSE"),
        Entry("", path, "number", "new", "", "FALSE"),
        Entry("", path, "missing", "new", "", "FALSE"),
        Entry("", path, "lower", "new", "", "false"),
        Entry("", deep, "v", "new", "", "FALSE"),
    };
    ApplyRegistryEntries();

    const struct {
        std::string path;
        const char* name;
        std::string expected;
    } cases[] = {
        {path, "short", "old"},    {path, "long", longText}, {path, "number", "<type 4>"},
        {path, "missing", "new"},  {path, "lower", "new"},   {deep, "v", "new"},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(HKEY_CURRENT_USER, c.path, c.name), c.expected) << c.name;
}

TEST_F(RegistryEntriesTest, EntriesApplyInOrderAndWriteWholeTexts) {
    const std::string path = Sub("order");
    const std::string longText = std::string(300, 'v') + "end";
    // The second item for "kept" finds the value that the first one wrote a moment earlier, so
    // items must take effect one by one in list order.
    RegistryEntryList = {
        Entry("", path, "twice", "first"),
        Entry("", path, "twice", "second"),
        Entry("", path, "kept", "first"),
        Entry("", path, "kept", "second", "", "FALSE"),
        Entry("", path, "long", longText),
        Entry("", path, "", "default value"),
    };
    ApplyRegistryEntries();

    EXPECT_EQ(Read(HKEY_CURRENT_USER, path, "twice"), "second");
    EXPECT_EQ(Read(HKEY_CURRENT_USER, path, "kept"), "first");
    EXPECT_EQ(Read(HKEY_CURRENT_USER, path, "long"), longText);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, path, ""), "default value");
}

TEST_F(RegistryEntriesTest, EmptyPathAddressesTheRootKey) {
    RegistryEntryList = {Entry("", "", kRootValue, "at the root")};
    ApplyRegistryEntries();
    EXPECT_EQ(Read(HKEY_CURRENT_USER, "", kRootValue), "at the root");

    // The write was checked before this delete, so the missing value afterwards is known to come
    // from the DEL item.
    RegistryEntryList = {Entry("", "", kRootValue, "", "DEL")};
    ApplyRegistryEntries();
    EXPECT_EQ(Read(HKEY_CURRENT_USER, "", kRootValue), "<missing>");
}

TEST_F(RegistryEntriesTest, AFailedWriteIsReportedAndTheNextEntryStillApplies) {
    const std::string path = Sub("after");
    // The leading backslash makes the registry refuse the path. The loop does not look at the
    // result of the write, so the second item still runs.
    RegistryEntryList = {
        Entry("", "\\VarnuTests bad path", "v", "x"),
        Entry("", path, "v", "written"),
    };
    ApplyRegistryEntries();
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], L"[Info] 写入注册表 \\VarnuTests bad path");
    EXPECT_EQ(0u, lines_[1].find(L"[err="));  // with the status the call returned
    EXPECT_EQ(Read(HKEY_CURRENT_USER, path, "v"), "written");
}

}  // namespace
