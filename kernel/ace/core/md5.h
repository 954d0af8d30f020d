// MD5 digests (RFC 1321), computed locally.
//
// AceFile keeps a running digest of every byte a written stream receives and
// reports it at close; texts get their digest as 32 upper-case hex digits.
// MD5 serves as an integrity report for stored files only, never as a
// protection against tampering.
#pragma once

#include <cstddef>
#include <cstdint>

class AceAttach;

constexpr int ACE_MD5_DIGEST_SIZE = 16;
// A digest as hexadecimal text: 32 digits and a NUL.
constexpr int ACE_MD5_TEXT_SIZE = 33;

// The MD5 state of RFC 1321.
struct AceMd5Context {
    uint32_t state[4];   // the four chaining words A, B, C, D
    uint64_t count;      // bytes processed so far
    uint8_t buffer[64];  // bytes of the unfinished block (count % 64 of them)
};

// Sets the initial chaining words and a count of 0.
void ace_md5_init(AceMd5Context* context);
// Feeds n bytes (any n, 0 included; bytes may be null when n is 0).
void ace_md5_update(AceMd5Context* context, const void* bytes, size_t n);
// Pads, writes the 16-byte digest and wipes the context.
void ace_md5_final(unsigned char digest[ACE_MD5_DIGEST_SIZE], AceMd5Context* context);

// Writes the digest as 32 hexadecimal digits and a NUL into text (33 bytes):
// "%02X" per byte when upperCase, else "%02x". Returns text.
char* ace_md5_to_hex(const unsigned char digest[ACE_MD5_DIGEST_SIZE], char* text, int upperCase);

// The digest of the bytes of a NUL-terminated text (the NUL excluded) as 32
// upper-case hexadecimal digits in a new 33-byte block of arena; null for a
// null text or a null arena.
char* ace_md5_string(const char* text, AceAttach* arena);
