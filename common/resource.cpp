// Payload resource writer.
#include "resource.h"

#include <windows.h>

#include "files.h"
#include "handles.h"

int WriteResourceToFile(const wchar_t* path) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(101), L"Varnu");
    if (found == nullptr) return 0;
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(nullptr, found);
    if (data == nullptr) return 0;

    // A link planted under the archive's name would make an elevated write land
    // wherever it points: remove the link first.
    RemoveReparsePoint(path);
    ScopedHandle file(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return 0;
    // A short write (a full disk) is a failed write: nothing may be unpacked from it.
    DWORD written = 0;
    return WriteFile(file.Get(), data, size, &written, nullptr) && written == size ? 1 : 0;
}
