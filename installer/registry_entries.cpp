// The manifest's registry items: each deletes a value, writes it, or writes it only
// where it is not there yet.
#include "registry_entries.h"

#include <windows.h>

#include "common/handles.h"
#include "common/manifest.h"
#include "common/product.h"
#include "common/registry.h"

namespace {

// A value is there when it can be read, whatever its type or length.
bool ValueExists(HKEY root, const RegistryEntry& entry) {
    ScopedKey key;
    if (RegOpenKeyA(root, entry.Path.c_str(), key.Put()) != ERROR_SUCCESS) return false;
    BYTE data[260];
    DWORD size = sizeof(data);
    const LONG status = RegQueryValueExA(key.Get(), entry.Key.c_str(), nullptr, nullptr, data, &size);
    return status == ERROR_SUCCESS || status == ERROR_MORE_DATA;
}

}  // namespace

void ApplyRegistryEntries() {
    for (const RegistryEntry& entry : RegistryEntryList) {
        const HKEY root = RegistryRootOf(entry.Root);
        if (entry.Opreation == "DEL") {
            ScopedKey key;
            if (RegOpenKeyA(root, entry.Path.c_str(), key.Put()) == ERROR_SUCCESS) {
                RegDeleteValueA(key.Get(), entry.Key.c_str());
            }
        } else if (entry.cover == "FALSE") {
            if (!ValueExists(root, entry)) {
                WriteRegistryString(root, entry.Path.c_str(), entry.Key.c_str(), entry.Value.c_str());
            }
        } else {
            WriteRegistryString(root, entry.Path.c_str(), entry.Key.c_str(), entry.Value.c_str());
        }
    }
}
