// Command-line checks.
#include "input_checks.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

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

bool FindLogSwitch(const wchar_t* commandLine, std::wstring* path) {
    if (commandLine == nullptr || commandLine[0] == L'\0') return false;
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(commandLine, &count);
    if (arguments == nullptr) return false;
    bool found = false;
    for (int i = 1; i + 1 < count && !found; ++i) {
        if (wcscmp(arguments[i], L"-log") != 0) continue;
        const wchar_t* value = arguments[i + 1];
        if (value[0] == L'\0' || wcscmp(value, L"/S") == 0) break;
        *path = value;
        found = true;
    }
    LocalFree(arguments);
    return found;
}
