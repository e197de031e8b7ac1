// Reading uninstall.xml.
#include "record_reader.h"

#include "files.h"

#include <windows.h>

#include <cstring>

#include "common/handles.h"
#include "common/product.h"
#include "common/sha256.h"
#include "common/text.h"
#include "tinyxml.h"

namespace {

// A missing attribute and an empty one both give "", so callers cannot tell them apart.
std::string AttributeText(const TiXmlElement* element, const char* name) {
    const char* value = element->Attribute(name);
    return value != nullptr ? value : "";
}

// Line ends as the XML parser's own file loader makes them: CR LF and a lone CR become LF.
std::string NormalizeLineEnds(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            text += '\n';
            // The LF of a CR LF pair is skipped, so "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            text += bytes[i];
        }
    }
    return text;
}

}  // namespace

// depth counts the elements open so far: a start tag adds one, an end tag takes one off, a
// self-closing tag changes nothing, so with a limit of 2 an empty element inside two open ones
// still passes. End tag names are not compared here, and elements may stay open at the end.
int RecordNestingWithin(const std::string& text, int maxDepth) {
    int depth = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != '<') continue;
        const char next = i + 1 < n ? text[i + 1] : '\0';
        if (next == '!') return 0;  // comment, CDATA or document type: never written
        if (next == '?' || next == '/') {
            if (next == '/' && --depth < 0) return 0;
            // Stopping at '<' too keeps a tag without its '>' from borrowing that of a later tag.
            size_t end = i + 2;
            while (end < n && text[end] != '>' && text[end] != '<') ++end;
            if (end == n || text[end] == '<') return 0;
            i = end;
            continue;
        }
        // A start tag: quotes open only where an attribute value begins.
        char quote = 0;
        // lastOutside includes blanks and decides below whether the tag closes itself;
        // lastSignificant skips them, so a quote is accepted in x = "1" but not in x=y".
        char lastOutside = '<';
        char lastSignificant = '<';
        size_t end = i + 1;
        for (; end < n; ++end) {
            const char c = text[end];
            if (quote != 0) {
                if (c == '<') return 0;
                if (c == quote) {
                    quote = 0;
                    lastOutside = c;
                    lastSignificant = c;
                }
                continue;
            }
            if (c == '<') return 0;
            if (c == '>') break;
            if (c == '"' || c == '\'') {
                if (lastSignificant != '=') return 0;
                quote = c;
                continue;
            }
            lastOutside = c;
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') lastSignificant = c;
        }
        if (end == n) return 0;
        // A '/' inside quotes does not close the tag: after x="/" lastOutside is the quote, so the
        // element counts as open. A blank between '/' and '>' has the same effect, which can only
        // raise the depth.
        if (lastOutside != '/' && ++depth > maxDepth) return 0;
        i = end;
    }
    return 1;
}

int ReadUninstallRecord(const wchar_t* path, UninstallRecord* record) {
    *record = UninstallRecord();
    std::string bytes;
    // The size limit and the depth scan come before the parser, which recurses into nested
    // elements and could exhaust the stack on deep input.
    if (!ReadBoundedFile(path, kRecordMaxBytes, FILE_ATTRIBUTE_NORMAL, &bytes) || !RecordNestingWithin(bytes, kRecordMaxDepth)) return 0;
    unsigned char digest[32];
    if (!Sha256Bytes(bytes.data(), bytes.size(), digest)) return 0;

    // Parsed from the bytes hashed, so the digest describes exactly what was read.
    const std::string text = NormalizeLineEnds(bytes);
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return 0;

    // Filled aside and copied out at the end, so a failure on the way leaves the caller's record
    // empty.
    UninstallRecord read;
    bool havePaths = false;
    // The record has no single root: its sections are siblings at the top, taken in whatever order
    // they come.
    for (const TiXmlElement* top = document.FirstChildElement(); top != nullptr;
         top = top->NextSiblingElement()) {
        const char* name = top->Value();
        if (strcmp(name, kRecordPaths) == 0) {
            havePaths = true;
            for (const TiXmlElement* item = top->FirstChildElement(kRecordFileElement); item != nullptr;
                 item = item->NextSiblingElement(kRecordFileElement)) {
                // A File without a name still adds an empty entry, which ResolveRecordedFile
                // refuses.
                read.files.push_back(Utf8ToWide(AttributeText(item, kRecordName)));
            }
        } else if (strcmp(name, kRecordRegistrys) == 0) {
            for (const TiXmlElement* item = top->FirstChildElement(kRecordRegistry); item != nullptr;
                 item = item->NextSiblingElement(kRecordRegistry)) {
                read.values.push_back({AttributeText(item, kRecordRoot), AttributeText(item, kRecordPath),
                                       AttributeText(item, kRecordKey)});
            }
        } else if (strcmp(name, kRecordShortcut) == 0) {
            for (const TiXmlElement* item = top->FirstChildElement(); item != nullptr;
                 item = item->NextSiblingElement()) {
                const std::wstring itemText = Utf8ToWide(AttributeText(item, kRecordName));
                // A repeated element overwrites the earlier one; children with other names are
                // passed over.
                if (strcmp(item->Value(), kRecordDesktopLnk) == 0) read.desktopLnk = itemText;
                if (strcmp(item->Value(), kRecordProgramGroupLnk) == 0) read.programGroupLnk = itemText;
                if (strcmp(item->Value(), kRecordProgramGroupName) == 0) read.programGroupName = itemText;
            }
        }
    }
    if (!havePaths) return 0;
    // The hash was taken before line ends were normalized, so the same record with LF instead of
    // CR LF has another digest.
    read.digest = DigestHex(digest);
    *record = read;
    return 1;
}
