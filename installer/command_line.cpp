// Command-line reading of the entry; pure functions over the text.
#include "command_line.h"

#include <cwchar>

std::wstring ReadUpdateFlag(const wchar_t* commandLine) {
    if (commandLine != nullptr && wcsstr(commandLine, L"-update") != nullptr) return L"-update";
    return std::wstring();
}

std::wstring ReadDirValue(const wchar_t* rest) {
    const size_t n = wcslen(rest);
    size_t skip = 0;
    while (skip < n && (rest[skip] == L' ' || rest[skip] == L'"')) ++skip;
    // Text made only of blanks and quotes keeps its start, so the cuts below still apply to it.
    // For a blank and a quote m is 2: the blank at 0 is no cut, the quote at 1 is, and one blank
    // remains.
    if (skip == n) skip = 0;
    const wchar_t* value = rest + skip;
    const size_t m = n - skip;
    auto cuts = [](wchar_t c) { return c == L'"' || c == L'/'; };
    size_t length = m;
    // The next-to-last position is tested first so that a pair goes in one cut: C:/Varnu/" has m =
    // 10 and a slash at 8, so length 8 drops slash and quote together.
    if (m >= 2 && cuts(value[m - 2])) {
        length = m - 2;
    } else if (m >= 1 && cuts(value[m - 1])) {
        length = m - 1;
    }
    return std::wstring(value, length);
}

bool FindDirArgument(const wchar_t* commandLine, std::wstring& dir) {
    if (commandLine == nullptr) return false;
    const wchar_t* found = wcsstr(commandLine, L"-dir");
    if (found == nullptr) return false;
    // When the line ends right after "-dir", this points at the terminator and the value is empty.
    dir = ReadDirValue(found + 4);
    return true;
}

bool FindLogArgument(const wchar_t* commandLine, std::wstring& path) {
    if (commandLine == nullptr) return false;
    const wchar_t* dir = wcsstr(commandLine, L"-dir");
    const std::wstring searched(commandLine, dir != nullptr ? static_cast<size_t>(dir - commandLine) : wcslen(commandLine));
    const size_t found = searched.find(L"-log");
    if (found == std::wstring::npos) return false;
    size_t start = found + 4;
    while (start < searched.size() && searched[start] == L' ') ++start;
    size_t end = std::wstring::npos;
    if (start < searched.size() && searched[start] == L'"') {
        ++start;
        end = searched.find(L'"', start);
    } else {
        if (start < searched.size() && searched[start] == L'-') return false;  // the next option
        end = searched.find(L' ', start);
    }
    if (end == std::wstring::npos) end = searched.size();
    // An empty value counts as none: for -log "" both start and end are 6, for a bare -log both
    // are 4.
    if (end <= start) return false;
    path = searched.substr(start, end - start);
    return true;
}
