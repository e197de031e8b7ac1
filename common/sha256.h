// SHA-256 digests through the system's CryptoAPI (advapi32, PROV_RSA_AES), for checking a
// file against the digest kept under HKLM.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

// Digest of the data read from file's current position to its end; 1 when read whole.
int Sha256File(HANDLE file, unsigned char (&digest)[32]);

// Digest of size bytes at data; 1 on success.
int Sha256Bytes(const void* data, size_t size, unsigned char (&digest)[32]);

// 64 lower-case hexadecimal digits.
std::wstring DigestHex(const unsigned char (&digest)[32]);

// Opens path for reading while denying writes and deletion (and renaming) to everyone
// else, so the bytes hashed are the bytes that stay there while the handle is open.
// INVALID_HANDLE_VALUE on failure (GetLastError tells why).
HANDLE OpenFileLocked(const wchar_t* path);
