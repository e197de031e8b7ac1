// Records of the set-aside journal: closing an append's lines, and reading back only the
// records that reached the file whole.
#include "installer/transaction_journal.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

const char kJournalHeader[] = "varnu set-aside 2\n";

namespace {

// Before records: the same lines, each appended as it came.
const char kEarlierHeader[] = "varnu set-aside 1\n";

// "E\t<length of the record's lines, decimal>\t<their CRC-32, eight hex digits>\n".
const char kClosing[] = "E\t";

unsigned long Crc(const char* data, size_t size) {
    return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
}

bool StartsWith(const std::string& bytes, size_t at, const char* prefix) {
    return bytes.compare(at, std::strlen(prefix), prefix) == 0;
}

// The whole lines of bytes[begin, end); a last line without its end was cut and is left out.
void AddLines(const std::string& bytes, size_t begin, size_t end, std::vector<std::string>* lines) {
    for (size_t newline = bytes.find('\n', begin); newline != std::string::npos && newline < end;
         newline = bytes.find('\n', begin)) {
        lines->push_back(bytes.substr(begin, newline - begin));
        begin = newline + 1;
    }
}

// The closing line's text (without its end) is "E\t<digits>\t<8 hex digits>" and says
// that bytes[begin, end) are a record.
bool Closes(const std::string& line, const std::string& bytes, size_t begin, size_t end) {
    const size_t tab = line.find('\t', 2);
    if (tab == std::string::npos || tab == 2 || tab > 2 + 10 || line.size() != tab + 1 + 8) return false;
    unsigned long long length = 0;
    for (size_t i = 2; i < tab; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        length = length * 10 + static_cast<unsigned>(line[i] - '0');
    }
    unsigned long crc = 0;
    for (size_t i = tab + 1; i < line.size(); ++i) {
        const char c = line[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        crc = crc * 16 + static_cast<unsigned long>(digit);
    }
    return length == end - begin && crc == Crc(bytes.data() + begin, end - begin);
}

}  // namespace

std::string JournalRecord(const std::string& lines) {
    char closing[32];
    std::snprintf(closing, sizeof(closing), "%s%lu\t%08lx\n", kClosing, static_cast<unsigned long>(lines.size()),
                  Crc(lines.data(), lines.size()));
    return lines + closing;
}

int ReadJournalText(const std::string& bytes, JournalText* text) {
    text->lines.clear();
    text->earlier = StartsWith(bytes, 0, kEarlierHeader);
    if (text->earlier) {
        AddLines(bytes, std::strlen(kEarlierHeader), bytes.size(), &text->lines);
        return 1;
    }
    if (!StartsWith(bytes, 0, kJournalHeader)) return 0;
    // Lines are taken up to each closing line that matches them; anything else after the
    // last one (a record cut short, a closing line that does not match) ends the reading.
    size_t record = std::strlen(kJournalHeader);
    for (size_t at = record; at < bytes.size();) {
        const size_t newline = bytes.find('\n', at);
        if (newline == std::string::npos) break;
        if (StartsWith(bytes, at, kClosing)) {
            if (!Closes(bytes.substr(at, newline - at), bytes, record, at)) break;
            AddLines(bytes, record, at, &text->lines);
            record = newline + 1;
        }
        at = newline + 1;
    }
    return 1;
}
