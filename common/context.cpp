// Install context and its default directories.
#include "context.h"

#include <vector>

InstallContext installContext;
std::wstring updateFlag;
HANDLE instanceMutex = nullptr;
CRITICAL_SECTION installLock;

namespace {

// The whole value of an environment variable, however long; empty when unset.
std::wstring ReadEnvironment(const wchar_t* name) {
    std::vector<wchar_t> value(260, L'\0');
    DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    // A value that fits returns its length without the terminator, so n stays below the size;
    // otherwise n is the size needed, terminator included. A value of 300 characters returns 301
    // here and is read again into a buffer of 302.
    if (n >= value.size()) {
        value.assign(n + 1, L'\0');
        n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        // The value can grow between the two calls; it is then given up as empty, since the buffer
        // holds no usable text.
        if (n >= value.size()) return std::wstring();
    }
    return std::wstring(value.data(), n);
}

std::wstring ReadTempPath() {
    std::vector<wchar_t> value(260, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(value.size()), value.data());
    // Same size rule as in ReadEnvironment.
    if (n >= value.size()) {
        value.assign(n + 1, L'\0');
        n = GetTempPathW(static_cast<DWORD>(value.size()), value.data());
        if (n >= value.size()) return std::wstring();
    }
    std::wstring path(value.data(), n);
    if (!path.empty()) path.pop_back();  // the system always appends a backslash
    return path;
}

}  // namespace

void InitContextPaths() {
    installContext.userDataDir = ReadEnvironment(L"APPDATA") + L"\\Varnu";
    installContext.installDir = installContext.userDataDir;
    installContext.tempDir = ReadTempPath();
}
