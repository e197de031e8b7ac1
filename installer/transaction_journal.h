// The set-aside journal as bytes: a header line, then one record per append, each the
// append's lines closed by a line carrying their length and CRC-32. A run killed while
// it appends, or a write the system never finished before a power cut, leaves a last
// record that is cut short or does not match: reading ends there, so a line counts only
// together with the whole append it came with. The checksum finds tears, not forgeries:
// the journal lies where the user can write.
#pragma once
#include <string>
#include <vector>

// The first line of a journal this build writes.
extern const char kJournalHeader[];

// The bytes that append lines (each ending in '\n') to a journal as one record.
std::string JournalRecord(const std::string& lines);

// What a journal's bytes say.
struct JournalText {
    std::vector<std::string> lines;  // of the whole records, in order, without their ends
    // Written by an earlier build, which appended its lines without closing them into
    // records: every whole line is given, and none of them proves the others were written.
    bool earlier = false;
};

// 1 when bytes are a journal (begin with a journal header); text then holds the lines of
// every record from the first up to the first one that is not whole.
int ReadJournalText(const std::string& bytes, JournalText* text);
