// idle <event-name>: a program that just runs: signals "<event-name>.ready" and waits
// until the named event is set or 60 s have passed. Copied under other names, it stands
// for a running application whose executable is in use.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, argv[1]);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (std::wstring(argv[1]) + L".ready").c_str());
    SetEvent(ready);
    WaitForSingleObject(quit, 60000);
    return 0;
}
