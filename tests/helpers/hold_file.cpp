// hold_file <path> [<trigger-path> <milliseconds>] <event-name>: opens path without
// share-delete (so it can be neither deleted nor moved), signals "<event-name>.ready",
// and holds the file until the named event is set or 60 s have passed. With a trigger,
// it lets go that many milliseconds after the trigger path has appeared: a file held
// for a moment, as an antivirus or an indexer holds one.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 5) return 2;
    const wchar_t* eventName = argv[argc - 1];
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, eventName);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (std::wstring(eventName) + L".ready").c_str());
    SetEvent(ready);
    if (argc == 5) {
        const DWORD after = static_cast<DWORD>(wcstoul(argv[3], nullptr, 10));
        for (int i = 0; i < 3000 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) {
            if (WaitForSingleObject(release, 20) == WAIT_OBJECT_0) break;
        }
        WaitForSingleObject(release, after);
    } else {
        WaitForSingleObject(release, 60000);
    }
    CloseHandle(file);
    return 0;
}
