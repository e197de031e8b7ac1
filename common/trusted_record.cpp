// Reading the trusted record under the uninstall key.
#include "trusted_record.h"

#include "common/handles.h"
#include "common/product.h"
#include "common/text.h"

namespace {

// Reads a value of the uninstall key whole, as wide text; 0 when missing or of another
// type.
int ReadKeyValue(const char* name, DWORD expectedType, std::vector<wchar_t>* data) {
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeyW, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.Put()) !=
        ERROR_SUCCESS) {
        return 0;
    }
    const std::wstring valueName = AnsiToWide(name);
    // The size query and the read are two calls, and the value can change between them.
    // ERROR_MORE_DATA starts over with a fresh size, and the limit of four tries means a value
    // that keeps growing ends in 0 rather than an endless loop.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD bytes = 0;
        if (RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
            type != expectedType) {
            return 0;
        }
        // Room for two terminators the data may lack.
        data->assign(bytes / sizeof(wchar_t) + 2, L'\0');
        DWORD got = bytes;
        const LONG status = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type,
                                             reinterpret_cast<BYTE*>(data->data()), &got);
        if (status == ERROR_MORE_DATA) continue;  // grew in between
        if (status != ERROR_SUCCESS || type != expectedType) return 0;
        // The second read may return less than the first announced, so the buffer is cut to what
        // arrived before two terminators go on. ReadUninstallValue relies on them to find the end
        // of a string stored without one.
        data->resize(got / sizeof(wchar_t));
        data->push_back(L'\0');
        data->push_back(L'\0');
        return 1;
    }
    return 0;
}

}  // namespace

std::wstring EncodeRegistryList(const std::vector<RecordedValue>& values) {
    std::wstring data;
    for (const RecordedValue& value : values) {
        // The mark before each field keeps an empty field from looking like the empty string that
        // closes the list. With > as the mark, the fields "a", "" and "c" become >a, > and >c,
        // each ended by a null, and one more null closes the list.
        for (const std::string* field : {&value.Root, &value.Path, &value.Key}) {
            data += kRegistryFieldMark;
            data += Utf8ToWide(*field);
            data += L'\0';
        }
    }
    data += L'\0';
    return data;
}

int DecodeRegistryList(const wchar_t* data, size_t chars, std::vector<RecordedValue>* values) {
    values->clear();
    std::vector<std::string> fields;
    size_t at = 0;
    // Stops at the first empty string, so whatever follows it is ignored, including the extra
    // terminators ReadKeyValue appends.
    while (at < chars && data[at] != L'\0') {
        size_t end = at;
        while (end < chars && data[end] != L'\0') ++end;
        // Reaching chars here means the field has no terminator of its own, so the data was cut
        // short.
        if (end == chars || data[at] != kRegistryFieldMark) return 0;
        fields.push_back(WideToUtf8(std::wstring(data + at + 1, end - at - 1)));
        at = end + 1;
    }
    if (at >= chars || fields.size() % 3 != 0) return 0;  // no closing empty string
    // Values are filled only after the whole list has passed, so a refusal leaves the vector empty
    // instead of half filled. Data holding just the closing null gives no fields and succeeds as
    // an empty list.
    for (size_t i = 0; i < fields.size(); i += 3) values->push_back({fields[i], fields[i + 1], fields[i + 2]});
    return 1;
}

int ReadTrustedRegistryList(std::vector<RecordedValue>* values) {
    values->clear();
    std::vector<wchar_t> data;
    if (!ReadKeyValue(kRegistryListValue, REG_MULTI_SZ, &data)) return 0;
    return DecodeRegistryList(data.data(), data.size(), values);
}

std::wstring ReadUninstallValue(const char* name) {
    std::vector<wchar_t> data;
    if (!ReadKeyValue(name, REG_SZ, &data)) return std::wstring();
    return data.data();
}

int ReadTrustedDigest(const char* name, std::wstring* hex) {
    hex->clear();
    const std::wstring text = ReadUninstallValue(name);
    if (text.size() != 64) return 0;
    for (wchar_t c : text) {
        // Capital digits are refused too: CheckUninstallerCopy compares this text with DigestHex
        // character by character. 64 digits are the 32 bytes of a SHA-256.
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return 0;
    }
    *hex = text;
    return 1;
}
