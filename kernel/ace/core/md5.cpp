/*
 * Computes MD5 digests piece by piece. After ace_md5_init, each ace_md5_update runs the full
 * 64-byte blocks through transform and holds the rest back in the context's buffer. ace_md5_final
 * pads through the same update path, reads the digest from the chaining words and wipes the
 * context, which then needs a new init. ace_md5_string runs the whole sequence for one text and
 * places the hex form in the arena.
 */
#include "ace/core/md5.h"

#include <cstring>

#include "ace/core/mem.h"

namespace {

// Per-round left rotations.
constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The sine table: the integer part of 2^32 * |sin(i + 1)|.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must lie in 1 to 31, because a shift by 32 is undefined for a 32-bit value; kShift holds 4 to
// 23.
inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

void transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; i++) {
        // Built byte by byte, so the result depends on neither the host's byte order nor the
        // alignment of block: bytes 61 62 63 80 give 0x80636261.
        m[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        // Each group of sixteen steps reads every message word once, in an order of its own: g
        // runs 1, 6, 11, 0 from step 16 and 5, 8, 11, 14 from step 32.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // Taken before the words move on, since it needs the old a and b. The sums wrap modulo
        // 2^32, as MD5 requires.
        uint32_t next = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void ace_md5_init(AceMd5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count = 0;
    std::memset(context->buffer, 0, sizeof context->buffer);
}

void ace_md5_update(AceMd5Context* context, const void* bytes, size_t n) {
    if (n == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // Read before count grows: this is how many bytes already wait in the buffer.
    size_t used = static_cast<size_t>(context->count & 63);
    context->count += n;
    if (used) {
        size_t take = 64 - used;
        if (take > n) take = n;
        std::memcpy(context->buffer + used, p, take);
        p += take;
        n -= take;
        // The input ran out before the block was full. Otherwise, with 60 bytes waiting and 10 new
        // ones, 4 complete the block and 6 go on to the code below.
        if (used + take < 64) return;
        transform(context->state, context->buffer);
    }
    while (n >= 64) {
        // Full blocks are hashed straight from the caller's memory, without a copy.
        transform(context->state, p);
        p += 64;
        n -= 64;
    }
    // The buffer holds nothing pending here, so the tail of at most 63 bytes starts at its
    // beginning.
    if (n) std::memcpy(context->buffer, p, n);
}

void ace_md5_final(unsigned char digest[ACE_MD5_DIGEST_SIZE], AceMd5Context* context) {
    // Saved before padding, because the updates below also raise count and the length must cover
    // the message alone.
    uint64_t bits = context->count * 8;
    uint8_t pad[72] = {0x80};
    size_t used = static_cast<size_t>(context->count & 63);
    // Padding stops 8 bytes short of a block end to leave room for the length, and is at least the
    // one byte 0x80: 55 bytes used need 1, 56 need 64 and so spill into another block.
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    ace_md5_update(context, pad, padLength);
    uint8_t length[8];
    for (int i = 0; i < 8; i++) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    // These 8 bytes complete the last block, so transform has run on everything before the state
    // is read.
    ace_md5_update(context, length, 8);
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 4; k++)
            digest[4 * i + k] = static_cast<unsigned char>(context->state[i] >> (8 * k));
    }
    // Wipe through a volatile pointer so that the stores are not dropped.
    volatile unsigned char* wipe = reinterpret_cast<volatile unsigned char*>(context);
    for (size_t i = 0; i < sizeof *context; i++) wipe[i] = 0;
}

char* ace_md5_to_hex(const unsigned char digest[ACE_MD5_DIGEST_SIZE], char* text, int upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = 0; i < ACE_MD5_DIGEST_SIZE; i++) {
        // High half first: 0x0C becomes "0C".
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    text[2 * ACE_MD5_DIGEST_SIZE] = 0;
    return text;
}

char* ace_md5_string(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    AceMd5Context context;
    ace_md5_init(&context);
    ace_md5_update(&context, text, std::strlen(text));
    unsigned char digest[ACE_MD5_DIGEST_SIZE];
    ace_md5_final(digest, &context);
    char* out = static_cast<char*>(arena->malloc(ACE_MD5_TEXT_SIZE));
    return ace_md5_to_hex(digest, out, 1);
}
