// MD5 message digest (RFC 1321) as a running computation: feed data with Update, read
// the digest with HexDigest, and go on feeding afterwards if needed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class Md5Context {
public:
    Md5Context();

    // Adds data; a digest read before is recomputed on the next HexDigest.
    void Update(const void* data, size_t length);

    // The digest of everything fed so far as 32 lowercase hexadecimal digits. Reading it
    // leaves the running state as it was, so more data may follow.
    std::string HexDigest();

private:
    void Transform(const uint8_t block[64]);
    void Finalize();

    uint32_t state_[4];
    uint32_t count_[2];  // bits processed, low word first
    uint8_t buffer_[64];
    uint8_t digest_[16];
    bool finalized_ = false;
};
