// Whole-path comparison.
#include "path_compare.h"

#include <windows.h>

#include "text.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The path's segments joined by single "\", without separators at either end.
std::wstring Canonical(const std::wstring& path) {
    std::wstring out;
    out.reserve(path.size());
    bool pending = false;  // a separator seen since the last segment character
    for (wchar_t c : path) {
        if (IsSeparator(c)) {
            pending = true;
            continue;
        }
        // A separator is written only when another segment character follows, so a trailing run
        // never reaches the output, and the empty check drops a leading one: "/lib\\a.dll" becomes
        // "lib\a.dll".
        if (pending && !out.empty()) out += L'\\';
        pending = false;
        out += c;
    }
    return out;
}

}  // namespace

std::wstring CollapseSeparators(const std::wstring& path) {
    // A leading pair marks a network path and is copied as it stands; collapsing it would turn
    // "\\srv\share" into a path on the current drive. Only "\" is collapsed here, "/" stays.
    const size_t lead = path.compare(0, 2, L"\\\\") == 0 ? 2 : 0;
    std::wstring out = path.substr(0, lead);
    for (size_t i = lead; i < path.size(); ++i) {
        if (path[i] == L'\\' && !out.empty() && out.back() == L'\\' && out.size() > lead) continue;
        out += path[i];
    }
    // "C:\" keeps its separator, because "C:" alone means the current folder of that drive.
    if (out.size() > lead + 1 && out.back() == L'\\' && !(out.size() == 3 && out[1] == L':')) {
        out.pop_back();
    }
    return out;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring LongPathForm(const std::wstring& path) {
    wchar_t buffer[kPathChars];
    const DWORD n = GetLongPathNameW(path.c_str(), buffer, kPathChars);
    // On success n is the length without the terminator; for a buffer too small it is the size
    // needed, and 0 is failure. Both of those return the path as given.
    return n > 0 && n < static_cast<DWORD>(kPathChars) ? std::wstring(buffer) : path;
}

bool SameFilePath(const std::wstring& a, const std::wstring& b) { return SamePath(Canonical(a), Canonical(b)); }

std::wstring FoldPath(const std::wstring& path) {
    std::wstring folded = path;
    if (!folded.empty()) CharUpperBuffW(&folded[0], static_cast<DWORD>(folded.size()));
    return folded;
}

bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
    // The size test comes first, so the index is in range and something must follow the separator.
    // For folder "C:\a", "C:\a\b" passes, "C:\a\" is too short and "C:\ab\c" has "b" at index 4.
    return !folder.empty() && path.size() > folder.size() + 1 && path[folder.size()] == L'\\' &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}
