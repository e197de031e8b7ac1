// swap_on_appear <trigger> <replacement> <target> <temp-folder> <report> <event-name>:
// a user's program racing an installation. Signals "<event-name>.ready", waits (polling
// every millisecond, up to 120 s or until the named event is set) for trigger to
// appear, then copies replacement over target and over every staged uninstaller it
// finds, <temp-folder>\Varnu-*\Varnu\uninst.exe. Writes to report one line per file it
// replaced.
#include <windows.h>

#include <string>

namespace {

bool Replace(const std::wstring& replacement, const std::wstring& target) {
    // A file being copied or hashed at that moment is held for a little while.
    for (int attempt = 0; attempt < 200; ++attempt) {
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (CopyFileW(replacement.c_str(), target.c_str(), FALSE)) return true;
        Sleep(5);
    }
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 7) return 2;
    const std::wstring trigger = argv[1], replacement = argv[2], target = argv[3], temp = argv[4];
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, argv[6]);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (std::wstring(argv[6]) + L".ready").c_str());
    SetEvent(ready);
    const ULONGLONG deadline = GetTickCount64() + 120000;
    while (GetFileAttributesW(trigger.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() > deadline || WaitForSingleObject(quit, 1) == WAIT_OBJECT_0) return 1;
    }
    std::string report;
    if (Replace(replacement, target)) report += "installed\r\n";
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((temp + L"\\Varnu-*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
            const std::wstring staged = temp + L"\\" + entry.cFileName + L"\\Varnu\\uninst.exe";
            if (GetFileAttributesW(staged.c_str()) != INVALID_FILE_ATTRIBUTES && Replace(replacement, staged)) {
                report += "staged\r\n";
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    HANDLE file = CreateFileW(argv[5], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
        CloseHandle(file);
    }
    WaitForSingleObject(quit, 120000);
    return 0;
}
