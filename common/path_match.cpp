// Path comparison as the file system resolves names.
#include "path_match.h"

#include <windows.h>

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
        if (pending && !out.empty()) out += L'\\';
        pending = false;
        out += c;
    }
    return out;
}

}  // namespace

bool SameFilePath(const std::wstring& a, const std::wstring& b) {
    const std::wstring x = Canonical(a);
    const std::wstring y = Canonical(b);
    // Ordinal and case-insensitive, as NTFS compares names; no locale rules.
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()),
                                TRUE) == CSTR_EQUAL;
}
