// The payload resource, read in place from the running image.
#include "resource.h"

#include <windows.h>

int FindPayloadResource(const void** data, unsigned long* size) {
    *data = nullptr;
    *size = 0;
    // The image that runs, not the file at its name: that file can have been renamed
    // aside and another put there since the process started.
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(101), L"Varnu");
    if (found == nullptr) return 0;
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) return 0;
    *data = bytes;
    *size = SizeofResource(module, found);
    return 1;
}
