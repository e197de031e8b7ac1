// The uninstall record uninstall.xml as it is read back: the placed files, the manifest's
// registry values and the shortcut names, all as recorded (UTF-8 decoded). The
// uninstaller removes by it; the installer sets a previous installation aside by it.
// The record lies in a folder the user can write, so it is bounded before it is parsed.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// One "Registry" element: texts in UTF-8, as the installer recorded them.
struct RecordedValue {
    std::string Root;
    std::string Path;
    std::string Key;
};

struct UninstallRecord {
    std::vector<std::wstring> files;       // "File" names, relative or full
    std::vector<RecordedValue> values;
    std::wstring desktopLnk;               // "Shortcut" children's names
    std::wstring programGroupLnk;
    std::wstring programGroupName;
    std::wstring digest;                   // SHA-256 of the bytes parsed, hexadecimal
};

// A record larger than this, or nested deeper, is not one the installer wrote.
constexpr size_t kRecordMaxBytes = 8 * 1024 * 1024;
constexpr int kRecordMaxDepth = 16;

// 1 when the elements of text nest at most maxDepth deep, found by one pass over the
// bytes (no recursion, whatever the input). The installer escapes '<' in what it
// writes and writes no comments, CDATA or document type, so text holding those, a
// stray quote in a tag or an end tag without its start is refused as well. Counts
// never less deep than the XML parser would go.
int RecordNestingWithin(const std::string& text, int maxDepth);

// 1 when the record was read and holds a "Paths" element; 0 when it is missing or
// damaged (larger than kRecordMaxBytes, nested deeper than kRecordMaxDepth, not
// well-formed, or without "Paths"), and then record is left empty.
int ReadUninstallRecord(const wchar_t* path, UninstallRecord* record);
