// swap_payload <what> <replacement> <installer> <temp-folder> <report> <event-name>:
// a user's program that forges what an installation reads, beside the run. Signals
// "<event-name>.ready", then, by what:
//   installer  waits for the "InstallWnd" mutex, renames the running installer aside
//              (<installer>.aside) and copies replacement to its name, once;
//   archive    waits for the run's staging folder (<temp-folder>\Varnu-*) and puts
//              replacement at <staging>\Varnu.zip again and again, by renaming a fresh
//              copy over it;
//   manifest   waits for the staging folder and copies replacement over
//              <staging>\Varnu\Install.xml again and again, whenever it is there.
// Polls every millisecond at most; stops when the named event is set (or after 120 s)
// and writes to report the number of times its forgery was put in place.
#include <windows.h>

#include <string>

namespace {

bool Quit(HANDLE quit, ULONGLONG deadline) {
    return GetTickCount64() > deadline || WaitForSingleObject(quit, 0) == WAIT_OBJECT_0;
}

// The first folder <temp>\Varnu-*; empty when there is none yet.
std::wstring StagingFolder(const std::wstring& temp) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((temp + L"\\Varnu-*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return std::wstring();
    std::wstring found;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) found = temp + L"\\" + entry.cFileName;
    } while (found.empty() && FindNextFileW(find, &entry));
    FindClose(find);
    return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 7) return 2;
    const std::wstring what = argv[1], replacement = argv[2], installer = argv[3], temp = argv[4];
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, argv[6]);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (std::wstring(argv[6]) + L".ready").c_str());
    SetEvent(ready);
    const ULONGLONG deadline = GetTickCount64() + 120000;
    unsigned swaps = 0;

    if (what == L"installer") {
        for (;;) {
            HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"InstallWnd");
            if (mutex != nullptr) {
                CloseHandle(mutex);
                break;
            }
            if (Quit(quit, deadline)) return 1;
            Sleep(1);
        }
        if (MoveFileW(installer.c_str(), (installer + L".aside").c_str()) &&
            CopyFileW(replacement.c_str(), installer.c_str(), FALSE)) {
            ++swaps;
        }
    } else if (what == L"archive" || what == L"manifest") {
        std::wstring staging;
        while ((staging = StagingFolder(temp)).empty()) {
            if (Quit(quit, deadline)) return 1;
            Sleep(1);
        }
        const std::wstring archive = staging + L"\\Varnu.zip";
        const std::wstring fresh = staging + L"\\Varnu.zip.new";
        const std::wstring manifest = staging + L"\\Varnu\\Install.xml";
        while (!Quit(quit, deadline)) {
            if (what == L"archive") {
                if (CopyFileW(replacement.c_str(), fresh.c_str(), FALSE) &&
                    MoveFileExW(fresh.c_str(), archive.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                    ++swaps;
                }
            } else if (GetFileAttributesW(manifest.c_str()) != INVALID_FILE_ATTRIBUTES &&
                       CopyFileW(replacement.c_str(), manifest.c_str(), FALSE)) {
                ++swaps;
            }
            // Once the run has removed its staging folder there is nothing left to forge.
            if (GetFileAttributesW(staging.c_str()) == INVALID_FILE_ATTRIBUTES) break;
        }
    } else {
        return 2;
    }

    HANDLE file = CreateFileW(argv[5], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const std::string text = std::to_string(swaps);
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }
    WaitForSingleObject(quit, 120000);
    return 0;
}
