// hold_mutex <name> <owned: 0 or 1> <event-name>: creates the named mutex, owning it or
// not, as any program may that picks a common name; signals "<event-name>.ready" and
// keeps the mutex until the named event is set or 120 s have passed.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const bool owned = argv[2][0] == L'1';
    HANDLE mutex = CreateMutexW(nullptr, owned ? TRUE : FALSE, argv[1]);
    if (mutex == nullptr) return 1;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, argv[3]);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (std::wstring(argv[3]) + L".ready").c_str());
    SetEvent(ready);
    WaitForSingleObject(release, 120000);
    if (owned) ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}
