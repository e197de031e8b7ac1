// Target paths of archive items.
#include "target_path.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>

#include "common/files.h"

namespace {
const wchar_t kModule[] = L".\\archive\\target_path";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Windows opens these as devices whatever folder they are named in, with or without an
// extension.
bool IsDeviceName(const wchar_t* part, size_t length) {
    size_t base = 0;
    while (base < length && part[base] != L'.') ++base;
    while (base > 0 && part[base - 1] == L' ') --base;
    wchar_t upper[8] = {};
    if (base == 0 || base >= 8) return false;
    for (size_t i = 0; i < base; ++i) upper[i] = static_cast<wchar_t>(towupper(part[i]));
    static const wchar_t* const kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* name : kNames) {
        if (wcscmp(upper, name) == 0) return true;
    }
    return base == 4 && (wcsncmp(upper, L"COM", 3) == 0 || wcsncmp(upper, L"LPT", 3) == 0) &&
           upper[3] >= L'0' && upper[3] <= L'9';
}

// A part made only of dots and blanks names the folder itself or its parent once
// Windows has trimmed it.
bool IsDotsAndBlanks(const wchar_t* part, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (part[i] != L'.' && part[i] != L' ') return false;
    }
    return true;
}

}  // namespace

int IsSafeItemName(const wchar_t* itemName) {
    if (itemName == nullptr || itemName[0] == L'\0') return 0;
    if (wcschr(itemName, L':') != nullptr) return 0;  // a drive or a data stream
    const wchar_t* part = itemName;
    for (;;) {
        size_t length = 0;
        while (part[length] != L'\0' && !IsSeparator(part[length])) ++length;
        const bool lastPart = part[length] == L'\0';
        if (length == 0) return lastPart && part != itemName ? 1 : 0;  // only a folder's final separator
        if (IsDotsAndBlanks(part, length) || IsDeviceName(part, length)) return 0;
        if (lastPart) return 1;
        part += length + 1;
    }
}

int BuildTargetPath(const wchar_t* targetDir, const wchar_t* itemName, wchar_t (&path)[kPathChars]) {
    path[0] = L'\0';
    if (targetDir == nullptr || !IsSafeItemName(itemName)) return 0;
    wchar_t relative[kPathChars];
    if (!CopyText(relative, itemName)) return 0;
    for (wchar_t* c = relative; *c != L'\0'; ++c) {
        if (*c == L'/') *c = L'\\';
    }
    if (!FormatText(path, L"%s\\%s", targetDir, relative)) {
        LogPathTooLong(relative, __LINE__, kModule);
        return 0;
    }
    return 1;
}
