// hold_file <path> <event-name>: opens path without share-delete (so it can be neither
// deleted nor moved), signals "<event-name>.ready", and holds the file until the named
// event is set or 60 s have passed.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, argv[2]);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (std::wstring(argv[2]) + L".ready").c_str());
    SetEvent(ready);
    WaitForSingleObject(release, 60000);
    CloseHandle(file);
    return 0;
}
