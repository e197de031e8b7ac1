// The registry data an update may have to put back, read as it was before the run and
// written back: the uninstall key and the values the previous installation recorded.
#include "installer/transaction_registry.h"

#include <algorithm>

#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/log.h"
#include "common/product.h"
#include "common/text.h"
#include "common/trace_places.h"
#include "common/trusted_record.h"

namespace {

const wchar_t kModule[] = L".\\transaction_registry";

void RestoreValue(const SavedValue& value) {
    ScopedKey key;
    LONG status = RegCreateKeyExW(value.root, value.path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(),
                                  nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key.Get(), value.name.c_str(), 0, value.type, value.data.data(),
                                static_cast<DWORD>(value.data.size()));
    }
    if (status != ERROR_SUCCESS) LogApiError(static_cast<DWORD>(status), L"RegSetValueExW", __LINE__, kModule);
}

}  // namespace

// A registry value as the narrow calls of the installer and uninstaller name it.
SavedValue ReadValue(HKEY root, const std::wstring& path, const std::wstring& name) {
    SavedValue saved;
    saved.root = root;
    saved.path = path;
    saved.name = name;
    ScopedKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return saved;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &saved.type, nullptr, &bytes) != ERROR_SUCCESS) {
        return saved;
    }
    saved.data.resize(bytes);
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &saved.type, saved.data.data(), &bytes) ==
        ERROR_SUCCESS) {
        saved.data.resize(bytes);
        saved.existed = true;
    }
    return saved;
}

void SaveUninstallKey(InstallTransaction& t) {
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeyW, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return;
    t.hadUninstallKey = true;
    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        return;
    }
    // Each value comes with its name and data from the one open key; one that grew since
    // the key was sized is read again once the buffers fit it.
    std::vector<wchar_t> name(longestName + 1);
    std::vector<BYTE> data(longestData);
    for (DWORD index = 0, retries = 0; index < count; ++index) {
        DWORD nameChars = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(data.size());
        const LONG status =
            RegEnumValueW(key.Get(), index, name.data(), &nameChars, nullptr, &type, data.data(), &bytes);
        if (status == ERROR_MORE_DATA && retries++ < 8 &&
            RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                             &longestData, nullptr, nullptr) == ERROR_SUCCESS) {
            name.resize(std::max<size_t>(name.size(), longestName + 1));
            data.resize(std::max<size_t>(data.size(), std::max(longestData, bytes)));
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) continue;
        SavedValue value;
        value.root = HKEY_LOCAL_MACHINE;
        value.path = kUninstallKeyW;
        value.name.assign(name.data(), nameChars);
        value.existed = true;
        value.type = type;
        value.data.assign(data.begin(), data.begin() + bytes);
        t.uninstallKey.push_back(std::move(value));
    }
}

// The values the old uninstaller removes: those of the trusted list under HKLM. Names
// are never taken from a record the user may have edited: the record's own list counts
// only when its digest is the one recorded under HKLM.
void SaveRecordedValues(InstallTransaction& t, const UninstallRecord& record) {
    std::vector<RecordedValue> values;
    ReadTrustedRegistryList(&values);
    std::wstring recorded;
    if (!record.digest.empty() && ReadTrustedDigest(kRecordDigestValue, &recorded) && recorded == record.digest) {
        values.insert(values.end(), record.values.begin(), record.values.end());
    }
    for (const RecordedValue& value : values) {
        const HKEY root = RegistryRootOf(value.Root);
        // The installer wrote them through the ANSI calls; these are the names those calls use.
        t.values.push_back(ReadValue(root, AnsiToWide(Utf8ToAnsi(value.Path)), AnsiToWide(Utf8ToAnsi(value.Key))));
    }
}

// The uninstall key exactly as it was: values this run or the old uninstaller wrote
// or removed are undone with it.
void RestoreKeyAndValues(bool hadKey, const std::vector<SavedValue>& key, const std::vector<SavedValue>& values) {
    ScopedAdministrator administrator;
    TraceIdentity(trace::kRestoreUninstallKey);
    const LONG status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeyW, KEY_WOW64_32KEY, 0);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) LOG_STATUS_ERROR(L"RegDeleteKeyExW", status);
    if (hadKey) {
        ScopedKey created;
        const LONG made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeyW, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                          created.Put(), nullptr);
        if (made != ERROR_SUCCESS) LOG_STATUS_ERROR(L"RegCreateKeyExW", made);
        for (const SavedValue& value : key) RestoreValue(value);
    }
    for (const SavedValue& value : values) {
        if (value.existed) RestoreValue(value);
    }
}
