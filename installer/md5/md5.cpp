// MD5 after RFC 1321.
#include "md5.h"

#include <cstring>

namespace {

// n must stay between 1 and 31, because shifting a 32-bit value by 32 is undefined; kShift
// supplies 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Works as a bitwise choice: where a bit of x is 1 the result takes y's bit, otherwise z's. G
// chooses the same way, with z as the selector.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Per-step shift amounts, four per round.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The sine-derived constants T[1..64].
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Finalize takes the first 1 to 64 bytes of this, so the 0x80 marker is always included and zeros
// follow it.
const uint8_t kPadding[64] = {0x80};

// Shifting instead of copying memory keeps the output the same on any host byte order: 0x67452301
// becomes 01 23 45 67.
void EncodeLittleEndian(uint8_t* out, const uint32_t* in, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        out[i * 4] = static_cast<uint8_t>(in[i]);
        out[i * 4 + 1] = static_cast<uint8_t>(in[i] >> 8);
        out[i * 4 + 2] = static_cast<uint8_t>(in[i] >> 16);
        out[i * 4 + 3] = static_cast<uint8_t>(in[i] >> 24);
    }
}

}  // namespace

Md5Context::Md5Context()
    : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, count_{0, 0}, buffer_{}, digest_{} {}

void Md5Context::Transform(const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 16) |
               (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        uint32_t mix;
        int index;
        switch (round) {
            case 0: mix = F(b, c, d); index = step; break;
            // The multipliers 5, 3 and 7 share no factor with 16, so each round reads every word
            // of x once. Step 16 gives 81 % 16 = 1, step 17 gives 6.
            case 1: mix = G(b, c, d); index = (5 * step + 1) % 16; break;
            case 2: mix = H(b, c, d); index = (3 * step + 5) % 16; break;
            default: mix = I(b, c, d); index = (7 * step) % 16; break;
        }
        // The sums wrap modulo 2^32, as the algorithm requires; unsigned arithmetic makes that
        // well defined.
        const uint32_t next = b + RotateLeft(a + mix + x[index] + kSine[step], kShift[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the earlier state, not put in its place, which chains each
    // block to all those before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5Context::Update(const void* data, size_t length) {
    finalized_ = false;
    const uint8_t* input = static_cast<const uint8_t*>(data);
    // Bytes waiting in buffer_, derived from the bit count: 520 bits are 65 bytes, so 1 is
    // waiting.
    size_t used = (count_[0] >> 3) & 0x3f;

    const uint64_t bits = static_cast<uint64_t>(length) << 3;
    const uint32_t low = count_[0] + static_cast<uint32_t>(bits);
    // An unsigned sum smaller than its operand has wrapped, so a carry goes to the high word:
    // 0xfffffff8 + 8 gives 0.
    if (low < count_[0]) ++count_[1];
    count_[0] = low;
    count_[1] += static_cast<uint32_t>(bits >> 32);

    size_t offset = 0;
    // With 60 bytes waiting and 100 arriving, 4 complete the buffer, 64 are hashed straight from
    // the input and 32 are kept.
    if (used + length >= 64) {
        const size_t fill = 64 - used;
        std::memcpy(buffer_ + used, input, fill);
        Transform(buffer_);
        for (offset = fill; offset + 64 <= length; offset += 64) Transform(input + offset);
        used = 0;
    }
    // Fewer than 64 bytes are ever left waiting here, and an empty input copies nothing.
    if (offset < length) std::memcpy(buffer_ + used, input + offset, length - offset);
}

void Md5Context::Finalize() {
    // Closing bytes and length go through the running state; it is restored afterwards
    // so the context can keep taking data.
    uint32_t savedState[4];
    uint32_t savedCount[2];
    uint8_t savedBuffer[64];
    std::memcpy(savedState, state_, sizeof(state_));
    std::memcpy(savedCount, count_, sizeof(count_));
    std::memcpy(savedBuffer, buffer_, sizeof(buffer_));

    uint8_t length[8];
    // The length must be encoded before the padding goes in, since Update counts padding bytes
    // too.
    EncodeLittleEndian(length, count_, 2);
    const size_t used = (count_[0] >> 3) & 0x3f;
    // Pads to 56 modulo 64, leaving room for the 8 length bytes: 55 waiting bytes take 1, 56 take
    // 64 and run into another block.
    const size_t padding = used < 56 ? 56 - used : 120 - used;
    Update(kPadding, padding);
    Update(length, 8);
    // Has to come before the restore below, which overwrites the finished state.
    EncodeLittleEndian(digest_, state_, 4);

    std::memcpy(state_, savedState, sizeof(state_));
    std::memcpy(count_, savedCount, sizeof(count_));
    std::memcpy(buffer_, savedBuffer, sizeof(buffer_));
    // Set last because the Update calls above clear it.
    finalized_ = true;
}

std::string Md5Context::HexDigest() {
    if (!finalized_) Finalize();
    static const char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[i * 2] = kDigits[digest_[i] >> 4];
        text[i * 2 + 1] = kDigits[digest_[i] & 0x0f];
    }
    return text;
}
