/*
 * Checks the client identifier first from fixed inputs, then as written to a real config.ini. The
 * composing tests pass a counter in place of the random source, so even the fallback machine part
 * has a known value. The file test asks the system for the first adapter by its own query and
 * decides from the answer what can be expected: without a braced adapter name the machine part is
 * random and two runs cannot be compared. It points installContext.installDir at a test folder and
 * puts the old value back at the end.
 */
#include "common/identity.h"

#include <windows.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/handles.h"
#include "common/system_dll.h"
#include "tests/support/test_support.h"

namespace {

const char kBraced[] = "{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}";
// kBraced without its braces and hyphens, in lower case: the 32 digits the identifier should begin
// with.
const char kMachine[] = "0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d";
const char kSetupDigest[] = "8b1fdfac8fe38356708b4bb683ff7cca";  // MD5 of "setup.exe"
const char kOtherDigest[] = "5e25d8f39c27c7f855abc30b7f0fbd19";  // MD5 of "other.exe"
// What 32 draws counting up from 0 give as digits: 0 to 15 once, then 16 to 31 wrapped to the same
// sixteen.
const char kCounting[] = "0123456789abcdef0123456789abcdef";

AdapterFacts Adapter(const std::string& name) {
    AdapterFacts facts;
    facts.name = name;
    // The leading zero byte shows that each byte is padded to two digits: the text must be
    // "001a2b3c4d5e", not "01a2b3c4d5e".
    const unsigned char address[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::copy(address, address + 6, facts.address);
    return facts;
}

}  // namespace

TEST(ComposeSerialGuid, BuildsTheIdentifierFromItsPieces) {
    const AdapterFacts braced = Adapter(kBraced);
    const AdapterFacts lowerBraced = Adapter("{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d}");
    const AdapterFacts empty = Adapter("");
    const AdapterFacts shortName = Adapter("{0A1B2C3D}");
    // This name has the right length of 38 and fails only on its braces, as the next one fails
    // only on its last digit, G; each reaches a different check of the form.
    const AdapterFacts unbraced = Adapter("x0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5Dx");
    const AdapterFacts notHex = Adapter("{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5G}");
    const std::string tail = std::string("190000001619") + "001a2b3c4d5e" + "19";
    const struct {
        const char* label;
        const AdapterFacts* adapter;
        const char* fileName;
        const char* version;
        std::string expected;
    } cases[] = {
        {"braced name", &braced, "Setup.exe", "2.0.0.7", kMachine + tail + kSetupDigest + "19" + "2.0.0.7"},
        {"upper-case file name", &braced, "SETUP.EXE", "2.0.0.7", kMachine + tail + kSetupDigest + "192.0.0.7"},
        {"other file name", &braced, "other.exe", "2.0.0.7", kMachine + tail + kOtherDigest + "192.0.0.7"},
        {"no version", &braced, "Setup.exe", "", kMachine + tail + kSetupDigest + "19"},
        {"lower-case name", &lowerBraced, "Setup.exe", "", kMachine + tail + kSetupDigest + "19"},
        {"empty name", &empty, "Setup.exe", "", kCounting + tail + kSetupDigest + "19"},
        {"short name", &shortName, "Setup.exe", "", kCounting + tail + kSetupDigest + "19"},
        {"no braces", &unbraced, "Setup.exe", "", kCounting + tail + kSetupDigest + "19"},
        {"not hexadecimal", &notHex, "Setup.exe", "", kCounting + tail + kSetupDigest + "19"},
        {"no adapter", nullptr, "Setup.exe", "2.0.0.7", ""},
    };
    for (const auto& c : cases) {
        // Starts again at 0 for every case, so each name that is not usable yields exactly
        // kCounting.
        int next = 0;
        const std::string id =
            ComposeSerialGuid(c.adapter, c.fileName, c.version, [&next]() { return next++; });
        EXPECT_EQ(id, c.expected) << c.label;
        if (!c.expected.empty()) {
            // 92 is the fixed part: machine 32, constant 12, address 12, separator 2, digest 32,
            // separator 2. The version adds its own length.
            EXPECT_EQ(id.size(), 92u + std::strlen(c.version)) << c.label;
        }
    }
}

TEST(ComposeSerialGuid, RandomDrawsBeyondSixteenWrap) {
    const AdapterFacts empty = Adapter("");
    // The first draw is 16010, and 16010 modulo 16 is 10, the digit "a"; six draws later the
    // sequence wraps to "0".
    int next = 16 * 1000 + 10;  // large draws are taken modulo 16
    const std::string id = ComposeSerialGuid(&empty, "a", "", [&next]() { return next++; });
    EXPECT_EQ(id.substr(0, 32), "abcdef0123456789abcdef0123456789");
}

namespace {

// The first adapter as the system reports it, asked here independently of the product.
bool FirstAdapterName(std::string& name) {
    using GetAdaptersInfoFunction = ULONG(WINAPI*)(PIP_ADAPTER_INFO, PULONG);
    ScopedModule module(LoadSystemLibrary(L"iphlpapi.dll"));
    const auto query = GetSystemProc<GetAdaptersInfoFunction>(module, "GetAdaptersInfo");
    if (query == nullptr) return false;
    ULONG size = 0;
    // Asked without a buffer, the call reports an overflow and sets size to the bytes needed. With
    // no adapter it gives another status, so the function returns false and the test expects an
    // empty identifier.
    if (query(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return false;
    std::vector<unsigned char> buffer(size);
    const auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    if (query(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size) != ERROR_SUCCESS) return false;
    name = info->AdapterName;
    return true;
}

std::wstring ReadProfile(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
    wchar_t text[1024] = {};
    // The default text tells a key that is absent from one that is there with an empty value.
    GetPrivateProfileStringW(section, key, L"<missing>", text, 1024, file.c_str());
    return text;
}

// Carries the result out of the thread. It must outlive the thread, and may be read only after the
// wait for it.
struct AheadIdentity {
    std::wstring identity;
    int made = 0;
};

DWORD WINAPI MakeIdentityAhead(LPVOID parameter) {
    AheadIdentity* ahead = static_cast<AheadIdentity*>(parameter);
    ahead->made = MakeClientIdentity(&ahead->identity);
    return 0;
}

}  // namespace

TEST(WriteClientIdentity, WritesTheKeyAndKeepsTheRestOfTheFile) {
    const std::wstring savedInstallDir = installContext.installDir;
    installContext.installDir = MakeTestDir(L"identity");
    const std::wstring config = installContext.installDir + L"\\config.ini";
    // Another section, another key in the same section and an old value, so the test can see that
    // one value changes and its neighbours stay.
    ASSERT_TRUE(WriteFileBytes(config, "[other]\r\nkey=value\r\n[interface]\r\nkeep=1\r\nserialguid=old\r\n"));

    WriteClientIdentity();
    const std::wstring first = ReadProfile(config, L"interface", L"serialguid");
    // Written twice, to show below that the identifier is stable when its machine part comes from
    // the adapter.
    WriteClientIdentity();
    const std::wstring second = ReadProfile(config, L"interface", L"serialguid");

    EXPECT_EQ(ReadProfile(config, L"other", L"key"), L"value");
    EXPECT_EQ(ReadProfile(config, L"interface", L"keep"), L"1");

    // This test program carries no version record, so the identifier ends after the
    // digest of its own lower-cased file name and the separator.
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string fileName = std::strrchr(module, '\\') + 1;
    std::transform(fileName.begin(), fileName.end(), fileName.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // The digest in the expected ending belongs to this exact name, so a renamed test program
    // stops here instead of failing on the digest.
    ASSERT_EQ(fileName, "common_tests.exe");
    // Separator "19", the 32 digits of the digest, separator "19"; nothing follows because the
    // version is empty.
    const std::wstring ending = L"1959c747ef90e3cc9e7719eaf87a686efb19";

    std::string adapterName;
    if (!FirstAdapterName(adapterName)) {
        // The key is still written, with an empty value; a key left out would read as "<missing>".
        EXPECT_EQ(first, L"");
    } else {
        // Only the fixed part, since the version adds no characters.
        ASSERT_EQ(first.size(), 92u);
        EXPECT_EQ(first.substr(32, 12), L"190000001619");
        EXPECT_EQ(first.substr(first.size() - ending.size()), ending);
        // Any other name leads to a random machine part, so neither the digits nor the equality of
        // the two runs can be tested.
        if (adapterName.size() == 38 && adapterName[0] == '{') {
            std::wstring machine;
            for (size_t i = 1; i < 37; ++i) {
                if (adapterName[i] != '-') machine += static_cast<wchar_t>(tolower(adapterName[i]));
            }
            EXPECT_EQ(first.substr(0, 32), machine);
            EXPECT_EQ(second, first);
        }
    }

    // Worked out ahead on another thread, it is the same identifier; a write without one
    // leaves the file as it is.
    AheadIdentity ahead;
    {
        HANDLE thread = CreateThread(nullptr, 0, MakeIdentityAhead, &ahead, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        // The wait must come before made and identity are read, because the thread writes both.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    ASSERT_EQ(1, ahead.made);
    // Puts a known old value back, so the write with null can be seen to change nothing.
    ASSERT_TRUE(WriteFileBytes(config, "[interface]\r\nserialguid=old\r\n"));
    WriteClientIdentity(nullptr);
    EXPECT_EQ(L"old", ReadProfile(config, L"interface", L"serialguid"));
    WriteClientIdentity(&ahead.identity);
    if (adapterName.size() == 38 && adapterName[0] == '{') {
        EXPECT_EQ(first, ReadProfile(config, L"interface", L"serialguid"));
    } else {
        // With a random machine part the first identifier cannot be expected again, so the file is
        // compared with what the thread made.
        EXPECT_EQ(ahead.identity, ReadProfile(config, L"interface", L"serialguid"));
    }
    RemoveTestTree(installContext.installDir);
    installContext.installDir = savedInstallDir;
}
