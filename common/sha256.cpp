// SHA-256 and random bytes through CNG.
#include "sha256.h"

#include <bcrypt.h>

#include "system_dll.h"

namespace {

using OpenAlgorithm = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseAlgorithm = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using GetProperty = NTSTATUS(WINAPI*)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);
using CreateHash = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashData = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// bcrypt.dll and its SHA-256 provider, loaded and opened on first use and kept until the
// process ends: the provider's handle serves every thread, each digest has its own
// hash object.
struct Cng {
    // These fields are filled once by LoadCng and only read afterwards. A null pointer or handle
    // is the sole record of something that could not be loaded or opened.
    HMODULE module = nullptr;
    // Set only after the four digest functions were found and the object length was read. A
    // non-null handle here therefore means createHash, hashData, finishHash and destroyHash can be
    // called without testing them.
    BCRYPT_ALG_HANDLE sha256 = nullptr;
    ULONG objectLength = 0;
    CreateHash createHash = nullptr;
    HashData hashData = nullptr;
    FinishHash finishHash = nullptr;
    DestroyHash destroyHash = nullptr;
    GenRandom genRandom = nullptr;
};

// Returns TRUE even when something is missing: the initialization then counts as done, so later
// callers do not try again and find the null fields instead.
BOOL CALLBACK LoadCng(PINIT_ONCE, PVOID argument, PVOID*) {
    Cng* cng = static_cast<Cng*>(argument);
    cng->module = LoadSystemLibrary(L"bcrypt.dll");
    if (cng->module == nullptr) return TRUE;
    const auto open = GetSystemProc<OpenAlgorithm>(cng->module, "BCryptOpenAlgorithmProvider");
    const auto close = GetSystemProc<CloseAlgorithm>(cng->module, "BCryptCloseAlgorithmProvider");
    const auto getProperty = GetSystemProc<GetProperty>(cng->module, "BCryptGetProperty");
    cng->createHash = GetSystemProc<CreateHash>(cng->module, "BCryptCreateHash");
    cng->hashData = GetSystemProc<HashData>(cng->module, "BCryptHashData");
    cng->finishHash = GetSystemProc<FinishHash>(cng->module, "BCryptFinishHash");
    cng->destroyHash = GetSystemProc<DestroyHash>(cng->module, "BCryptDestroyHash");
    // Left out of the check below because RandomBytes needs no SHA-256 provider; either service
    // can work while the other is absent.
    cng->genRandom = GetSystemProc<GenRandom>(cng->module, "BCryptGenRandom");
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    ULONG length = 0;
    ULONG size = 0;
    if (open == nullptr || close == nullptr || getProperty == nullptr || cng->createHash == nullptr ||
        cng->hashData == nullptr || cng->finishHash == nullptr || cng->destroyHash == nullptr ||
        !BCRYPT_SUCCESS(open(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return TRUE;
    }
    // The handle is stored only once the length is known, since each stream sizes its memory by
    // it. Otherwise it is still held by this function alone and is closed here.
    if (BCRYPT_SUCCESS(getProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                   sizeof(length), &size, 0)) &&
        size == sizeof(length)) {
        cng->sha256 = algorithm;
        cng->objectLength = length;
    } else {
        close(algorithm, 0);
    }
    return TRUE;
}

// Threads that arrive during the first call wait until LoadCng has finished, so each caller gets a
// completely filled Cng and can read it without a lock.
const Cng& TheCng() {
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    static Cng cng;
    InitOnceExecuteOnce(&once, LoadCng, &cng, nullptr);
    return cng;
}

}  // namespace

int RandomBytes(unsigned char* bytes, unsigned long size) {
    const Cng& cng = TheCng();
    return cng.genRandom != nullptr &&
                   BCRYPT_SUCCESS(cng.genRandom(nullptr, bytes, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG))
               ? 1
               : 0;
}

int Sha256File(HANDLE file, unsigned char (&digest)[32]) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return 0;
    Sha256Stream hash;
    std::vector<BYTE> buffer(64 * 1024);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return 0;
        // A successful read of zero bytes is the end of the file. An empty file gets here without
        // any Add and yields the digest of empty input.
        if (read == 0) break;
        if (!hash.Add(buffer.data(), read)) return 0;
    }
    return hash.Finish(digest);
}

int Sha256Bytes(const void* data, size_t size, unsigned char (&digest)[32]) {
    Sha256Stream stream;
    return stream.Add(data, size) && stream.Finish(digest) ? 1 : 0;
}

// A constructor has no result to return, so a failure is kept in failed_ and comes out as 0 from
// Add and Finish.
Sha256Stream::Sha256Stream() {
    const Cng& cng = TheCng();
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Sized before createHash and left alone afterwards: the hash object lives inside this memory
    // until destroyHash, so a reallocation would pull it from under CNG.
    object_.resize(cng.objectLength);
    if (cng.sha256 == nullptr ||
        !BCRYPT_SUCCESS(cng.createHash(cng.sha256, &hash, object_.data(), static_cast<ULONG>(object_.size()),
                                       nullptr, 0, 0))) {
        failed_ = true;
        return;
    }
    hash_ = hash;
}

Sha256Stream::~Sha256Stream() {
    // Runs before the members are destroyed, so object_ still exists while CNG tears down the hash
    // object within it.
    if (hash_ != nullptr) TheCng().destroyHash(hash_);
}

int Sha256Stream::Add(const void* data, size_t size) {
    const Cng& cng = TheCng();
    const UCHAR* at = static_cast<const UCHAR*>(data);
    // With size 0 the loop is skipped and data is not touched, so an empty piece succeeds on a
    // working stream. A failure ends the loop and blocks later calls.
    while (!failed_ && size > 0) {
        // CNG takes a 32-bit length while size may be 64-bit, so large input goes in steps of 256
        // MiB: 600 MiB is passed as 256, 256 and 88.
        const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(cng.hashData(hash_, const_cast<PUCHAR>(at), chunk, 0))) failed_ = true;
        at += chunk;
        size -= chunk;
    }
    return failed_ ? 0 : 1;
}

int Sha256Stream::Finish(unsigned char (&digest)[32]) {
    if (failed_ || !BCRYPT_SUCCESS(TheCng().finishHash(hash_, digest, sizeof(digest), 0))) {
        failed_ = true;
        return 0;
    }
    return 1;
}

std::wstring DigestHex(const unsigned char (&digest)[32]) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring hex;
    for (unsigned char byte : digest) {
        // High half first, so byte 0xE3 becomes "e3". Digests are compared as plain strings, which
        // makes the lower-case digits part of the contract.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

HANDLE OpenFileLocked(const wchar_t* path) {
    // Sharing is checked both ways: the open also fails when someone already holds the file open
    // for writing.
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}
