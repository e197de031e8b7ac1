// Shell-link and program-group names.
#include "names.h"

#include <cwchar>

bool IsForbiddenNameChar(wchar_t c) { return c < 0x20 || wcschr(L"\\/:*?\"<>|", c) != nullptr; }

bool IsPlainName(const std::wstring& name) {
    if (name.empty() || name.find(L"..") != std::wstring::npos) return false;
    for (wchar_t c : name) {
        if (IsForbiddenNameChar(c)) return false;
    }
    return name.back() != L'.' && name.back() != L' ';
}
