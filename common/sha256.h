// SHA-256 digests, for checking a file against the digest kept under HKLM, and random
// bytes: both through the system's CNG (bcrypt.dll, loaded from the system folder).
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// size bytes from the system's preferred random number generator; 1 on success.
int RandomBytes(unsigned char* bytes, unsigned long size);

// Digest of the data read from file's current position to its end; 1 when read whole.
int Sha256File(HANDLE file, unsigned char (&digest)[32]);

// Digest of size bytes at data; 1 on success.
int Sha256Bytes(const void* data, size_t size, unsigned char (&digest)[32]);

// A digest taken piece by piece as data passes by, so that bytes are hashed as they are
// written rather than read back from a file someone else may have changed meanwhile.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    // 1 when the bytes were taken in; after a failure the stream gives no digest.
    int Add(const void* data, size_t size);
    // The digest of everything added; 1 on success. Nothing may be added afterwards.
    int Finish(unsigned char (&digest)[32]);

private:
    void* hash_ = nullptr;  // BCRYPT_HASH_HANDLE
    std::vector<unsigned char> object_;  // the hash object's memory, which CNG asks of its caller
    bool failed_ = false;
};

// 64 lower-case hexadecimal digits.
std::wstring DigestHex(const unsigned char (&digest)[32]);

// Opens path for reading while denying writes and deletion (and renaming) to everyone
// else, so the bytes hashed are the bytes that stay there while the handle is open.
// INVALID_HANDLE_VALUE on failure (GetLastError tells why).
HANDLE OpenFileLocked(const wchar_t* path);
