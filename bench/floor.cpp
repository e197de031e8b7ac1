// bench_floor <source tree> <destination>: the I/O floor of an installation. Reads every
// file of the tree into memory first (not timed), then writes the same folders and bytes
// under the destination and prints "write_ms=<ms>".
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One folder or file of the tree, held in memory so that the timed loop never touches the source.
struct Item {
    // Starts with a backslash, as in "\sub\a.txt", so it is appended directly to either root.
    std::wstring relative;
    bool folder;
    std::string bytes;
};

// Walks depth first, calling itself for each subfolder; relative is empty for the root. A folder
// that cannot be listed adds nothing.
void Collect(const std::wstring& root, const std::wstring& relative, std::vector<Item>& items) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((root + relative + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = entry.cFileName;
        // Following these two entries would recurse without end.
        if (name == L"." || name == L"..") continue;
        const std::wstring child = relative + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Goes in before its contents: wmain creates in list order, and CreateDirectoryW makes
            // only the last level of a path.
            items.push_back({child, true, {}});
            Collect(root, child, items);
        } else {
            Item item{child, false, {}};
            HANDLE file = CreateFileW((root + child).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                item.bytes.resize(GetFileSize(file, nullptr));
                DWORD n = 0;
                if (!item.bytes.empty()) ReadFile(file, &item.bytes[0], static_cast<DWORD>(item.bytes.size()), &n, nullptr);
                CloseHandle(file);
            }
            items.push_back(std::move(item));
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    std::vector<Item> items;
    Collect(argv[1], L"", items);
    const std::wstring destination = argv[2];

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    // Inside the timed span; the result is ignored, so a destination that already exists is
    // accepted.
    CreateDirectoryW(destination.c_str(), nullptr);
    for (const Item& item : items) {
        const std::wstring path = destination + item.relative;
        if (item.folder) {
            CreateDirectoryW(path.c_str(), nullptr);
            continue;
        }
        // Replaces a file left by an earlier run. A failure here exits with 1 and prints no time.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 1;
        DWORD n = 0;
        WriteFile(file, item.bytes.data(), static_cast<DWORD>(item.bytes.size()), &n, nullptr);
        CloseHandle(file);
    }
    QueryPerformanceCounter(&end);
    // Ticks to milliseconds: 25,000,000 ticks at 10,000,000 per second print as 2500.0.
    std::printf("write_ms=%.1f\n", 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
    return 0;
}
