// Shell-link and program-group names.
#include "names.h"

#include <cwchar>

#include "text.h"

bool IsForbiddenNameChar(wchar_t c) { return c < 0x20 || wcschr(L"\\/:*?\"<>|", c) != nullptr; }

bool IsPlainName(const std::wstring& name) {
    if (name.empty() || name.find(L"..") != std::wstring::npos) return false;
    for (wchar_t c : name) {
        if (IsForbiddenNameChar(c)) return false;
    }
    return name.back() != L'.' && name.back() != L' ';
}

int ProgramGroupFolder(const std::wstring& name, std::wstring* folder) {
    if (name.empty() || name.size() >= static_cast<size_t>(kPathChars)) return 0;
    std::wstring out;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find(L'\\', start);
        std::wstring segment = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (segment == L"." || segment == L"..") return 0;
        for (wchar_t c : segment) {
            if (IsForbiddenNameChar(c)) return 0;
        }
        // Windows drops them when it makes the folder; the uninstaller must name the
        // same folder, and a segment of dots and blanks would name its parent.
        const size_t kept = segment.find_last_not_of(L". ");
        if (kept == std::wstring::npos) return 0;  // empty, or dots and blanks only
        segment.erase(kept + 1);
        if (!out.empty()) out += L'\\';
        out += segment;
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    *folder = out;
    return 1;
}
