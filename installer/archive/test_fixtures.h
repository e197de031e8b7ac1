// Test-only helpers of the archive tests: the crafted archives written at build time,
// and the listing of an unpacked tree.
#pragma once
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

// Full path of a crafted archive; the build passes their folder in VARNU_ARCHIVE_FIXTURES.
inline std::wstring FixturePath(const wchar_t* name) {
    wchar_t dir[1024] = {};
    GetEnvironmentVariableW(L"VARNU_ARCHIVE_FIXTURES", dir, 1024);
    std::wstring path = dir;
    if (!path.empty() && path[0] == L'/') path = UnixToWindowsPath(std::string(path.begin(), path.end()));
    return path + L"\\" + name;
}

// The bytes of a crafted archive, to open in memory as the installer opens its payload.
inline std::string FixtureBytes(const wchar_t* name) { return ReadFileBytes(FixturePath(name)); }

// Every file and folder below root as a relative path, folders with a trailing "\", sorted.
inline void ListTree(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>* out) {
    WIN32_FIND_DATAW entry;
    const std::wstring base = relative.empty() ? root : root + L"\\" + relative;
    HANDLE find = FindFirstFileW((base + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out->push_back(child + L"\\");
            ListTree(root, child, out);
        } else {
            out->push_back(child);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

inline std::vector<std::wstring> ListTree(const std::wstring& root) {
    std::vector<std::wstring> out;
    ListTree(root, L"", &out);
    std::sort(out.begin(), out.end());
    return out;
}
