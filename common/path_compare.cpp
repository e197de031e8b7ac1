// Whole-path comparison.
#include "path_compare.h"

#include <windows.h>

#include "text.h"

std::wstring CollapseSeparators(const std::wstring& path) {
    const size_t lead = path.compare(0, 2, L"\\\\") == 0 ? 2 : 0;
    std::wstring out = path.substr(0, lead);
    for (size_t i = lead; i < path.size(); ++i) {
        if (path[i] == L'\\' && !out.empty() && out.back() == L'\\' && out.size() > lead) continue;
        out += path[i];
    }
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
    return n > 0 && n < static_cast<DWORD>(kPathChars) ? std::wstring(buffer) : path;
}
