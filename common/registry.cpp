// Registry string values.
#include "registry.h"

#include <cstring>

#include "handles.h"
#include "log.h"

int WriteRegistryString(HKEY root, const char* subKey, const char* name, const char* text) {
    if (subKey == nullptr || text == nullptr) return 0;
    // The text is written whole, however long: a cut value would be a different value.
    ScopedKey key;
    LONG status = RegCreateKeyA(root, subKey, key.Put());
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                static_cast<DWORD>(std::strlen(text) + 1));
    }
    if (status != ERROR_SUCCESS) {
        LogFormat(L"[Info] 写入注册表 %s", AnsiToWide(subKey));
        LogApiError(static_cast<DWORD>(status), L"RegSetValueExA", __LINE__, L"..\\common\\registry");
        return 0;
    }
    return 1;
}
