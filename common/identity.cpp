// Client identifier: machine part, hardware address, digest of the installer's file
// name and its version, stored as "serialguid" in installDir\config.ini.
#include "identity.h"

#include <windows.h>
#include <iphlpapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "context.h"
#include "files.h"
#include "log.h"
#include "handles.h"
#include "installer/md5/md5.h"
#include "system_dll.h"
#include "text.h"
#include "version.h"

namespace {

const wchar_t kModule[] = L"..\\common\\identity";
const char kHexDigits[] = "0123456789abcdef";

// Changes only A to Z and ignores the locale, so the same name bytes always give the same digest.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "{8-4-4-4-12}": 38 characters, hyphens at 9, 14, 19 and 24, hexadecimal digits between.
bool IsBracedGuid(const std::string& name) {
    // The size is tested first: front and back need a non-empty string, and the loop below reads
    // up to index 36.
    if (name.size() != 38 || name.front() != '{' || name.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphen ? name[i] != '-' : !IsHexDigit(name[i])) return false;
    }
    return true;
}

// The first adapter the system reports; false when it reports none.
bool QueryFirstAdapter(AdapterFacts& facts) {
    using GetAdaptersInfoFunction = ULONG(WINAPI*)(PIP_ADAPTER_INFO, PULONG);
    // Has to outlive both calls through getAdaptersInfo, as its destructor lets the library go.
    ScopedModule module(LoadSystemLibrary(L"iphlpapi.dll"));
    const auto getAdaptersInfo = GetSystemProc<GetAdaptersInfoFunction>(module, "GetAdaptersInfo");
    if (getAdaptersInfo == nullptr) return false;

    // The first call offers room for one adapter, which is enough on a machine with a single one.
    ULONG size = sizeof(IP_ADAPTER_INFO);
    std::vector<IP_ADAPTER_INFO> records(1);
    ULONG status = getAdaptersInfo(records.data(), &size);
    // On overflow the call has set size to the bytes it needs. The division rounds down, so one
    // record is added: a need of two and a half records gives 2 + 1 = 3. size is then set to the
    // real length of the new buffer.
    if (status == ERROR_BUFFER_OVERFLOW) {
        records.assign(size / sizeof(IP_ADAPTER_INFO) + 1, IP_ADAPTER_INFO());
        size = static_cast<ULONG>(records.size() * sizeof(IP_ADAPTER_INFO));
        status = getAdaptersInfo(records.data(), &size);
    }
    // Also the way out when there is no adapter, or when the list grew again between the two
    // calls.
    if (status != ERROR_SUCCESS) return false;

    const IP_ADAPTER_INFO& first = records[0];
    // strnlen keeps the read inside the fixed array even if no null ends the name.
    facts.name.assign(first.AdapterName, strnlen(first.AdapterName, sizeof(first.AdapterName)));
    for (int i = 0; i < 6; ++i) facts.address[i] = first.Address[i];
    return true;
}

}  // namespace

// The parts have fixed lengths, 32 + 12 + 12 + 2 + 32 + 2 = 92 characters, and the version comes
// last because its length varies.
std::string ComposeSerialGuid(const AdapterFacts* adapter, const std::string& fileName,
                              const std::string& versionText, const std::function<int()>& random) {
    if (adapter == nullptr) return std::string();
    std::string result;

    // The pieces start one past the brace and each hyphen, at 1, 10, 15, 20 and 25, and give 8 + 4
    // + 4 + 4 + 12 = 32 digits. In the other branch, adding 16 after the first remainder keeps the
    // index in 0 to 15 even for a negative draw: -3 gives -3, then 13.
    if (IsBracedGuid(adapter->name)) {
        const std::string name = LowerAscii(adapter->name);
        result += name.substr(1, 8);
        result += name.substr(10, 4);
        result += name.substr(15, 4);
        result += name.substr(20, 4);
        result += name.substr(25, 12);
    } else {
        // No usable adapter identity: a fresh random machine part on every run.
        for (int i = 0; i < 32; ++i) result += kHexDigits[((random() % 16) + 16) % 16];
    }

    result += "190000001619";
    // Six bytes at two digits each, and the terminating null.
    char address[13];
    std::snprintf(address, sizeof(address), "%02x%02x%02x%02x%02x%02x", adapter->address[0],
                  adapter->address[1], adapter->address[2], adapter->address[3], adapter->address[4],
                  adapter->address[5]);
    result += address;
    result += "19";

    // Lower-cased first, so "Setup.exe" and "SETUP.EXE" give the same digest.
    const std::string lowerName = LowerAscii(fileName);
    Md5Context md5;
    md5.Update(lowerName.data(), lowerName.size());
    result += md5.HexDigest();

    result += "19";
    result += versionText;
    return result;
}

std::string ComputeSerialGuid(const std::string& versionText, const std::string& fileName) {
    AdapterFacts adapter;
    if (!QueryFirstAdapter(adapter)) return std::string();
    // Seeding waits for the first draw, so a braced adapter name leaves the process's rand
    // sequence untouched. The seed is in whole seconds: two calls within one second draw the same
    // digits.
    bool seeded = false;
    const auto random = [&seeded]() {
        if (!seeded) {
            std::srand(static_cast<unsigned>(std::time(nullptr)));
            seeded = true;
        }
        return std::rand();
    };
    return ComposeSerialGuid(&adapter, fileName, versionText, random);
}

int MakeClientIdentity(std::wstring* identity) {
    // The whole module path, however long: a cut path would name another file.
    std::vector<char> modulePath(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, modulePath.data(), static_cast<DWORD>(modulePath.size()));
        if (n == 0) return 0;
        // A cut name fills the buffer and returns its full size, so only a smaller n proves the
        // path whole. Otherwise the buffer doubles, from 260 to 520 to 1040, and the call is
        // repeated.
        if (n < modulePath.size()) break;
        modulePath.assign(modulePath.size() * 2, '\0');
    }
    const std::string path = modulePath.data();

    // Zeroed, so the version is an empty string if nothing is written to it.
    char versionText[260] = {};
    GetFileVersionText(path.c_str(), versionText);

    const size_t slash = path.rfind('\\');
    if (slash == std::string::npos) return 0;
    const std::string fileName = path.substr(slash + 1);

    *identity = AnsiToWide(ComputeSerialGuid(versionText, fileName));
    return 1;
}

void WriteClientIdentity(const std::wstring* identity) {
    wchar_t configPath[kPathChars];
    if (!FormatText(configPath, L"%s\\%s", installContext.installDir, L"config.ini")) {
        LogPathTooLong(installContext.installDir.c_str(), __LINE__, kModule);
        return;
    }
    if (identity == nullptr) return;
    // Replaces this one key and leaves the rest of the file alone. An empty identifier, as made
    // without an adapter, is still written and replaces an older value.
    if (!WritePrivateProfileStringW(L"interface", L"serialguid", identity->c_str(), configPath)) {
        LOG_FILE_ERROR(configPath);
    }
}

void WriteClientIdentity() {
    std::wstring identity;
    // A failure is passed on as null rather than as an empty string, so a serialguid already in
    // the file is kept.
    const bool made = MakeClientIdentity(&identity) != 0;
    WriteClientIdentity(made ? &identity : nullptr);
}
