/*
 * Turns bytes into base64 text and back, four characters for every three bytes. The encoder
 * indexes the alphabet string directly, while the decoder goes through a reverse table that is
 * computed from the same string at compile time. Both size functions count a terminator, which
 * base64_decode writes itself and base64_encode leaves to its caller. Buffers are sized with them
 * first, as base64_encode_string does for its arena copy.
 */
#include "tera/transform/base64.h"

#include <cstring>

#include "ace/core/mem.h"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr unsigned char NOT_IN_ALPHABET = 255;

// Byte -> index in the alphabet, 255 for every other byte.
struct DecodeTable {
    unsigned char index[256];
    constexpr DecodeTable() : index() {
        for (int i = 0; i < 256; i++) index[i] = NOT_IN_ALPHABET;
        for (int i = 0; i < 64; i++)
            index[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
};

constexpr DecodeTable decodeTable;

}  // namespace

int64_t base64_encoded_size(int64_t n) {
    if (n <= 0) return 1;
    // Dividing before multiplying rounds up to whole groups: n = 4 gives 6 / 3 = 2 groups, so 8
    // characters and the terminator, 9.
    return (n + 2) / 3 * 4 + 1;
}

int64_t base64_decoded_size(int64_t n) {
    if (n <= 0) return 1;
    return n / 4 * 3 + 1;
}

int64_t base64_encode(int64_t n, const void* bytes, char* out) {
    if (n <= 0) return 0;
    if (!bytes || !out) return -1;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    char* w = out;
    int64_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form 24 bits that are cut into four 6-bit indices: "abc" is 0x616263, which
        // gives 24, 22, 9 and 35, the characters "YWJj".
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *w++ = alphabet[v >> 18];
        *w++ = alphabet[(v >> 12) & 63];
        *w++ = alphabet[(v >> 6) & 63];
        *w++ = alphabet[v & 63];
    }
    int64_t rest = n - i;
    if (rest > 0) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
        *w++ = alphabet[v >> 18];
        *w++ = alphabet[(v >> 12) & 63];
        *w++ = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        *w++ = '=';
    }
    return w - out;
}

char* base64_encode_string(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    int64_t n = static_cast<int64_t>(std::strlen(text));
    char* out = static_cast<char*>(arena->malloc(base64_encoded_size(n)));
    // An empty text encodes to 0 characters, so the terminator then lands at out[0].
    out[base64_encode(n, text, out)] = 0;
    return out;
}

int64_t base64_decode(const char* text, void* out, int64_t capacity) {
    unsigned char* w = static_cast<unsigned char*>(out);
    if (!text) {
        if (!w || capacity == 0) return -1;
        *w = 0;
        return 0;
    }
    if (!w) return -1;
    int64_t n = static_cast<int64_t>(std::strlen(text));
    if (capacity < 0) capacity = base64_decoded_size(n);
    if (capacity < 1) return -1;
    // Room for the bytes, excluding the terminator.
    int64_t room = capacity - 1;
    int64_t written = 0;
    // Read as unsigned, bytes above 127 cannot become negative table indices.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + n;
    while (p < end) {
        if (end - p < 4) return -1;
        unsigned char c0 = decodeTable.index[p[0]];
        unsigned char c1 = decodeTable.index[p[1]];
        if (c0 == NOT_IN_ALPHABET || c1 == NOT_IN_ALPHABET) return -1;
        bool pad2 = p[2] == '=';
        bool pad3 = p[3] == '=';
        if (pad2 && !pad3) return -1;
        // A pad counts as 0 so that it passes the alphabet check below; bytes then decides how
        // much of the group is stored.
        unsigned char c2 = pad2 ? 0 : decodeTable.index[p[2]];
        unsigned char c3 = pad3 ? 0 : decodeTable.index[p[3]];
        if (c2 == NOT_IN_ALPHABET || c3 == NOT_IN_ALPHABET) return -1;
        int bytes = pad2 ? 1 : pad3 ? 2 : 3;
        // Checked before the group is stored, so a group is written whole or not at all and the
        // terminator keeps its place.
        if (written + bytes > room) return -1;
        w[written++] = static_cast<unsigned char>(c0 << 2 | c1 >> 4);
        if (bytes > 1) w[written++] = static_cast<unsigned char>((c1 & 15) << 4 | c2 >> 2);
        if (bytes > 2) w[written++] = static_cast<unsigned char>((c2 & 3) << 6 | c3);
        p += 4;
        if (bytes < 3) break;
    }
    w[written] = 0;
    return written;
}
