// The registry list of the trusted record: what is written reads back the same, empty
// fields included, and damaged data gives no list at all.
#include "common/trusted_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Holds EncodeRegistryList and DecodeRegistryList to each other without touching the registry. One
// test encodes lists and compares what decoding returns, field by field through this operator; the
// other feeds hand-built data to the decoder and expects 0 and an emptied vector.
bool operator==(const RecordedValue& a, const RecordedValue& b) {
    return a.Root == b.Root && a.Path == b.Path && a.Key == b.Key;
}

TEST(RegistryList, ReadsBackWhatWasWritten) {
    const std::vector<std::vector<RecordedValue>> lists = {
        {},
        {{"HKEY_LOCAL_MACHINE", "Software\\Varnu", "Path"}},
        {{"", "", ""}, {"HKEY_CURRENT_USER", "Software\\瓦努", "名|称\\>x"}, {"x", "a\\b", ""}},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(testing::Message() << list.size() << " values");
        const std::wstring data = EncodeRegistryList(list);
        EXPECT_EQ(data.back(), L'\0');
        // The stale entry shows that decoding replaces the vector's contents instead of adding to
        // them.
        std::vector<RecordedValue> read{{"stale", "", ""}};
        // One more than size() takes in the string's own terminator, so the decoder also meets a
        // character after the closing null.
        ASSERT_EQ(DecodeRegistryList(data.c_str(), data.size() + 1, &read), 1);
        ASSERT_EQ(read.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) EXPECT_TRUE(read[i] == list[i]) << i;
    }
}

TEST(RegistryList, RefusesDataThatIsNotWholeMarkedTriples) {
    const struct {
        const char* name;
        std::wstring data;
    } cases[] = {
        {"two fields", std::wstring(L">HKEY_CURRENT_USER\0>Software\0\0", 30)},
        {"unmarked field", std::wstring(L">HKEY_CURRENT_USER\0Software\0>Key\0\0", 34)},
        {"no closing string", std::wstring(L">a\0>b\0>c\0", 9)},
        {"cut in a field", std::wstring(L">a\0>b\0>c", 8)},
    };
    // The cases fail at different checks: two fields are not a multiple of three, Software lacks
    // its mark, the third runs out of data after a complete field, and the fourth runs out inside
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RecordedValue> read{{"stale", "", ""}};
        EXPECT_EQ(DecodeRegistryList(c.data.data(), c.data.size(), &read), 0);
        EXPECT_TRUE(read.empty());
    }
}

}  // namespace
