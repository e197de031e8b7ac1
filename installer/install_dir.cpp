// Checking the installation folder.
#include "install_dir.h"

#include <cwchar>

#include "common/names.h"
#include "common/removal.h"
#include "common/text.h"

namespace {

// The longest file name the installer joins to the folder itself.
constexpr size_t kLongestOwnName = sizeof("\\uninstall.xml") - 1;

bool IsLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Every segment of text, separated by "\", is a plain file name.
bool PlainSegments(const std::wstring& text, size_t from) {
    size_t start = from;
    for (;;) {
        const size_t end = text.find(L'\\', start);
        const std::wstring segment = text.substr(start, end == std::wstring::npos ? end : end - start);
        if (segment.empty() || segment == L"." || segment == L"..") return false;
        for (wchar_t c : segment) {
            if (IsForbiddenNameChar(c)) return false;
        }
        if (segment.back() == L'.' || segment.back() == L' ') return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

}  // namespace

int CheckInstallDir(const std::wstring& dir, std::wstring* usable) {
    std::wstring folder = dir;
    if (folder.size() > 1 && folder.back() == L'\\' && folder[folder.size() - 2] != L'\\') folder.pop_back();
    if (folder.size() + kLongestOwnName >= static_cast<size_t>(kPathChars)) return 0;

    size_t rootLength = 0;  // "X:\" or "\\server\share\"
    if (folder.size() >= 3 && IsLetter(folder[0]) && folder[1] == L':' && folder[2] == L'\\') {
        rootLength = 3;
    } else if (folder.compare(0, 2, L"\\\\") == 0) {
        const size_t server = folder.find(L'\\', 2);
        const size_t share = server == std::wstring::npos ? server : folder.find(L'\\', server + 1);
        if (share == std::wstring::npos || server == 2 || share == server + 1) return 0;
        if (!PlainSegments(folder.substr(0, share), 2)) return 0;
        rootLength = share + 1;
    } else {
        return 0;  // relative, drive-relative or rooted on the current drive
    }
    if (folder.size() <= rootLength) return 0;  // the root itself
    if (!PlainSegments(folder, rootLength)) return 0;
    if (IsProtectedFolder(folder.c_str())) return 0;
    if (usable != nullptr) *usable = folder;
    return 1;
}
