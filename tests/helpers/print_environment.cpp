// print_environment NAME...: writes "NAME=value" for each named variable and
// "GetTempPathW=<path>" as debug-output lines, then exits with code 3.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        wchar_t value[4096] = {};
        GetEnvironmentVariableW(argv[i], value, 4096);
        OutputDebugStringW((std::wstring(argv[i]) + L"=" + value).c_str());
    }
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    OutputDebugStringW((std::wstring(L"GetTempPathW=") + temp).c_str());
    return 3;
}
