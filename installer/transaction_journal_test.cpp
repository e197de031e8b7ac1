/*
 * Builds journals in memory with JournalRecord, damages them at chosen bytes and checks which
 * lines ReadJournalText still gives. No file is touched: a torn append is just a shortened or
 * edited string. The tests share two sample records and the lines expected from them, so damage to
 * the second must leave exactly the first one's lines. The return value depends on the header
 * alone, so a torn journal still reads as 1.
 */
#include "installer/transaction_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const std::string kFirst = "S\tC:\\t\\Varnu-0a1b2c3d\nM\tC:\\a\\Varnu.exe\tC:\\a\\.setup-previous\\0\\0\n";
const std::string kSecond = "P\tC:\\a\\Varnu.exe\nP\tC:\\a\\Skin\\new.png\n";
// The text above without its line ends; change both together. kBothLines copies from kFirstLines
// and so has to be defined after it.
const Lines kFirstLines{"S\tC:\\t\\Varnu-0a1b2c3d", "M\tC:\\a\\Varnu.exe\tC:\\a\\.setup-previous\\0\\0"};
const Lines kBothLines{kFirstLines[0], kFirstLines[1], "P\tC:\\a\\Varnu.exe", "P\tC:\\a\\Skin\\new.png"};

Lines Read(const std::string& bytes, int* result = nullptr) {
    JournalText text;
    const int read = ReadJournalText(bytes, &text);
    if (result != nullptr) *result = read;
    return text.lines;
}

// The record with the character fromEnd places before its end changed: to, or another
// digit when to is 0.
std::string Changed(const std::string& record, size_t fromEnd, char to = 0) {
    std::string changed = record;
    // fromEnd counts from 1, the final '\n'. 2 to 9 are the checksum digits, 10 the tab and 11 the
    // length's last digit: kSecond is 37 bytes, so 11 turns 37 into 31.
    char& c = changed[changed.size() - fromEnd];
    c = to != 0 ? to : c == '1' ? '2' : '1';
    return changed;
}

}  // namespace

TEST(TransactionJournal, OnlyWholeRecordsAreBelieved) {
    const std::string first = JournalRecord(kFirst);
    const std::string second = JournalRecord(kSecond);
    std::string secondBodyChanged = second;
    secondBodyChanged[3] = 'X';  // the same length, another checksum
    std::string secondLonger = second;
    // The lines are now 46 bytes while the closing line still says 37, so the whole record is
    // refused, not just the added line.
    secondLonger.insert(0, "P\tC:\\a\\x\n");  // a line no checksum covers
    const struct {
        const char* name;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"whole", kJournalHeader + first + second, kBothLines},
        {"header only", kJournalHeader, {}},
        {"a record's lines without their closing line", kJournalHeader + kFirst, {}},
        {"the last record's lines changed", kJournalHeader + first + secondBodyChanged, kFirstLines},
        {"a line before the last record's own", kJournalHeader + first + secondLonger, kFirstLines},
        {"a checksum that is no number", kJournalHeader + first + Changed(second, 2, 'g'), kFirstLines},
        {"another checksum", kJournalHeader + first + Changed(second, 2), kFirstLines},
        {"another length", kJournalHeader + first + Changed(second, 11), kFirstLines},
        {"nothing after a record that does not match", kJournalHeader + Changed(first, 2) + second, {}},
        {"a closing line without its end", kJournalHeader + first + second.substr(0, second.size() - 1), kFirstLines},
        {"a record of no lines", kJournalHeader + JournalRecord("") + first, kFirstLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 0;
        EXPECT_EQ(c.lines, Read(c.bytes, &result));
        EXPECT_EQ(1, result);
    }
}

TEST(TransactionJournal, ARecordCutAtAnyByteCountsForNothing) {
    const std::string whole = kJournalHeader + JournalRecord(kFirst);
    const std::string last = JournalRecord(kSecond);
    // Cut 0 leaves the first record alone, from 37 on both of kSecond's lines are present but not
    // closed, and the longest cut lacks only the final '\n'.
    for (size_t cut = 0; cut < last.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(kFirstLines, Read(whole + last.substr(0, cut)));
    }
    EXPECT_EQ(kBothLines, Read(whole + last));
    // The same for the first record: a journal cut in it names nothing.
    const std::string only = JournalRecord(kFirst);
    for (size_t cut = 0; cut < only.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(Lines{}, Read(kJournalHeader + only.substr(0, cut)));
    }
}

TEST(TransactionJournal, AnEarlierBuildsJournalGivesItsWholeLinesAndSaysSo) {
    const std::string earlier = "varnu set-aside 1\n";
    JournalText text;
    ASSERT_EQ(1, ReadJournalText(earlier + kSecond + "M\tC:\\a\\cut", &text));
    EXPECT_TRUE(text.earlier);
    EXPECT_EQ((Lines{"P\tC:\\a\\Varnu.exe", "P\tC:\\a\\Skin\\new.png"}), text.lines);

    // Reusing text shows that a second read resets the flag the first one left true.
    ASSERT_EQ(1, ReadJournalText(kJournalHeader + JournalRecord(kSecond), &text));
    EXPECT_FALSE(text.earlier);

    // Anything else is no journal.
    for (const std::string& bytes : {std::string(), std::string("varnu set-aside 3\n") + JournalRecord(kSecond),
                                     std::string(kJournalHeader).substr(0, 10), JournalRecord(kSecond)}) {
        // An unknown header number or a header cut short gives 0, unlike a bare whole header,
        // which gives 1 and no lines.
        int result = 1;
        EXPECT_EQ(Lines{}, Read(bytes, &result));
        EXPECT_EQ(0, result);
    }
}
