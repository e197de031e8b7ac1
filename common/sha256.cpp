// SHA-256 through CryptoAPI.
#include "sha256.h"

#include <wincrypt.h>

#include <vector>

namespace {

class ScopedHash {
public:
    explicit ScopedHash(HCRYPTPROV provider) {
        if (provider == 0 || !CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash_)) hash_ = 0;
    }
    ~ScopedHash() {
        if (hash_ != 0) CryptDestroyHash(hash_);
    }
    ScopedHash(const ScopedHash&) = delete;
    ScopedHash& operator=(const ScopedHash&) = delete;
    HCRYPTHASH Get() const { return hash_; }
    bool Add(const void* data, DWORD size) {
        return hash_ != 0 && CryptHashData(hash_, static_cast<const BYTE*>(data), size, 0) != FALSE;
    }
    bool Finish(unsigned char (&digest)[32]) {
        DWORD size = sizeof(digest);
        return hash_ != 0 && CryptGetHashParam(hash_, HP_HASHVAL, digest, &size, 0) && size == sizeof(digest);
    }

private:
    HCRYPTHASH hash_ = 0;
};

}  // namespace

ULONG_PTR CryptoContext() {
    static PVOID volatile kept = nullptr;
    if (PVOID current = InterlockedCompareExchangePointer(&kept, nullptr, nullptr)) {
        return reinterpret_cast<ULONG_PTR>(current);
    }
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return 0;
    // Two threads may acquire at once: the first one kept serves, the other is let go.
    const PVOID before = InterlockedCompareExchangePointer(&kept, reinterpret_cast<PVOID>(provider), nullptr);
    if (before == nullptr) return provider;
    CryptReleaseContext(provider, 0);
    return reinterpret_cast<ULONG_PTR>(before);
}

int Sha256File(HANDLE file, unsigned char (&digest)[32]) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return 0;
    ScopedHash hash(CryptoContext());
    if (hash.Get() == 0) return 0;
    std::vector<BYTE> buffer(64 * 1024);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return 0;
        if (read == 0) break;
        if (!hash.Add(buffer.data(), read)) return 0;
    }
    return hash.Finish(digest) ? 1 : 0;
}

int Sha256Bytes(const void* data, size_t size, unsigned char (&digest)[32]) {
    Sha256Stream stream;
    return stream.Add(data, size) && stream.Finish(digest) ? 1 : 0;
}

Sha256Stream::Sha256Stream() {
    const HCRYPTPROV provider = CryptoContext();
    HCRYPTHASH hash = 0;
    if (provider == 0 || !CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        failed_ = true;
        return;
    }
    hash_ = hash;
}

Sha256Stream::~Sha256Stream() {
    if (hash_ != 0) CryptDestroyHash(static_cast<HCRYPTHASH>(hash_));
}

int Sha256Stream::Add(const void* data, size_t size) {
    const BYTE* at = static_cast<const BYTE*>(data);
    while (!failed_ && size > 0) {
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        if (!CryptHashData(static_cast<HCRYPTHASH>(hash_), at, chunk, 0)) failed_ = true;
        at += chunk;
        size -= chunk;
    }
    return failed_ ? 0 : 1;
}

int Sha256Stream::Finish(unsigned char (&digest)[32]) {
    DWORD size = sizeof(digest);
    if (failed_ || !CryptGetHashParam(static_cast<HCRYPTHASH>(hash_), HP_HASHVAL, digest, &size, 0) ||
        size != sizeof(digest)) {
        failed_ = true;
        return 0;
    }
    return 1;
}

std::wstring DigestHex(const unsigned char (&digest)[32]) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring hex;
    for (unsigned char byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

HANDLE OpenFileLocked(const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}
