// Command-line, record-name and shortcut-name checks.
#include "input_checks.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "common/names.h"

namespace {

bool IsDriveForm(const wchar_t* text) {
    const wchar_t letter = text[0] | 0x20;
    return letter >= L'a' && letter <= L'z' && text[1] == L':' && text[2] == L'\\';
}

// Splits text at separators into segments, dropping empty ones. False when a segment
// is "." or "..", ends in "." or " ", or holds a forbidden character.
bool SplitSegments(const wchar_t* text, std::vector<std::wstring>* segments) {
    std::wstring segment;
    for (const wchar_t* p = text;; ++p) {
        if (*p == L'\\' || *p == L'\0') {
            if (!segment.empty()) {
                const wchar_t last = segment.back();
                if (last == L'.' || last == L' ') return false;  // covers "." and ".."
                segments->push_back(segment);
                segment.clear();
            }
            if (*p == L'\0') return true;
        } else if (IsForbiddenNameChar(*p)) {
            return false;
        } else {
            segment += *p;
        }
    }
}

std::wstring Join(std::wstring head, const std::vector<std::wstring>& segments) {
    for (const std::wstring& segment : segments) head += L"\\" + segment;
    return head;
}

// The normal form of a base folder: "X:\a\b" or "\\server\share\a", never a drive or
// share root. False when the folder has neither form.
bool NormalizeBase(const wchar_t* folder, std::wstring* out) {
    if (folder == nullptr) return false;
    std::vector<std::wstring> segments;
    if (IsDriveForm(folder)) {
        if (!SplitSegments(folder + 3, &segments) || segments.empty()) return false;
        *out = Join(std::wstring(folder, 2), segments);
        return true;
    }
    if (folder[0] == L'\\' && folder[1] == L'\\' && folder[2] != L'\\') {
        if (!SplitSegments(folder + 2, &segments) || segments.size() < 3) return false;
        *out = L"\\" + Join(L"", segments);
        return true;
    }
    return false;
}

bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
    return path.size() > folder.size() + 1 && path[folder.size()] == L'\\' &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool HasSilentSwitch(const wchar_t* commandLine) {
    if (commandLine == nullptr || commandLine[0] == L'\0') return false;
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(commandLine, &count);
    if (arguments == nullptr) return false;
    bool silent = false;
    for (int i = 1; i < count; ++i) {
        if (wcscmp(arguments[i], L"/S") == 0) silent = true;
    }
    LocalFree(arguments);
    return silent;
}

int ResolveRecordedFile(const wchar_t* name, const wchar_t* installDir,
                        const wchar_t* userDataDir, RecordedFile* out) {
    out->path[0] = L'\0';
    out->baseLength = 0;
    if (name == nullptr || name[0] == L'\0' || name[wcslen(name) - 1] == L'\\') return 0;

    std::wstring installBase;
    std::wstring userDataBase;
    const bool haveInstall = NormalizeBase(installDir, &installBase);
    const bool haveUserData = NormalizeBase(userDataDir, &userDataBase);

    std::vector<std::wstring> segments;
    std::wstring path;
    const std::wstring* base = nullptr;
    if (IsDriveForm(name)) {
        if (!SplitSegments(name + 3, &segments) || segments.empty()) return 0;
        path = Join(std::wstring(name, 2), segments);
        if (haveInstall && StartsWithFolder(path, installBase)) {
            base = &installBase;
        } else if (haveUserData && StartsWithFolder(path, userDataBase)) {
            base = &userDataBase;
        }
    } else if (name[0] != L'\\' && haveInstall) {
        if (!SplitSegments(name, &segments) || segments.empty()) return 0;
        path = Join(installBase, segments);
        base = &installBase;
    }
    if (base == nullptr || !CopyText(out->path, path.c_str())) return 0;
    out->baseLength = base->size();
    return 1;
}

bool CrossesLink(const RecordedFile& file, bool (*isLink)(const wchar_t* path)) {
    std::wstring prefix(file.path, file.baseLength);
    if (isLink(prefix.c_str())) return true;
    const std::wstring path = file.path;
    for (size_t at = path.find(L'\\', file.baseLength + 1); at != std::wstring::npos;
         at = path.find(L'\\', at + 1)) {
        prefix.assign(path, 0, at);
        if (isLink(prefix.c_str())) return true;
    }
    return false;
}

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
