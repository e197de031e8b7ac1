// plant_folder <watched> <plant> <event-name>: signals "<event-name>.ready", then, the
// moment the watched path appears, makes the folder plant with a file planted.txt in it,
// as a program of the user's racing an elevated run would. It ends when the named event
// is set or 60 s have passed; its exit code is 0 when it planted, 1 when it lost the race.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, argv[3]);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (std::wstring(argv[3]) + L".ready").c_str());
    SetEvent(ready);
    int result = 1;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000 && WaitForSingleObject(release, 0) != WAIT_OBJECT_0) {
        if (GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES) continue;
        if (CreateDirectoryW(argv[2], nullptr)) {
            HANDLE file = CreateFileW((std::wstring(argv[2]) + L"\\planted.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            result = 0;
        }
        break;
    }
    WaitForSingleObject(release, 60000);
    return result;
}
