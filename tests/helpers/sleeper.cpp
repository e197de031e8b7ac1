// sleeper [ms]: a program that only runs (default 120 s); copied as Varnu.exe it stands
// for a running application. Finishing on its own it exits with 7, so a test tells it
// from a termination (exit code 0).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    Sleep(argc > 1 ? static_cast<DWORD>(wcstoul(argv[1], nullptr, 10)) : 120000);
    return 7;
}
