// Folder chains made of real folders.
#include "directory_chain.h"

#include <windows.h>

#include <cwchar>

#include "common/files.h"
#include "common/text.h"

namespace {

// Visits every prefix that ends before a separator, shortest first, then the whole
// path; a prefix longer than rootLength that is a link becomes a real folder.
void WalkChain(const wchar_t* path, size_t rootLength, bool createMissing) {
    if (path == nullptr) return;
    wchar_t prefix[kPathChars];
    if (!CopyText(prefix, path)) return;
    const size_t length = wcslen(prefix);
    for (size_t end = 0; end <= length; ++end) {
        if (end < length && prefix[end] != L'\\' && prefix[end] != L'/') continue;
        const wchar_t kept = prefix[end];
        prefix[end] = L'\0';
        if (end > rootLength && IsLink(prefix)) {
            if (RemoveLink(prefix)) CreateDirectoryW(prefix, nullptr);
        } else if (createMissing && GetFileAttributesW(prefix) == INVALID_FILE_ATTRIBUTES) {
            CreateDirectoryW(prefix, nullptr);
        }
        prefix[end] = kept;
    }
}

}  // namespace

void EnsureDirectoryChain(const wchar_t* path, size_t rootLength) { WalkChain(path, rootLength, true); }

void ReplaceLinkedFolders(const wchar_t* path, size_t rootLength) { WalkChain(path, rootLength, false); }

void EnsureFolderOf(const std::wstring& path, size_t rootLength, std::wstring& lastFolder) {
    const size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos || path.compare(0, cut + 1, lastFolder) == 0) return;
    lastFolder = path.substr(0, cut + 1);
    EnsureDirectoryChain(lastFolder.c_str(), rootLength);
}
