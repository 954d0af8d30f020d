// Base64 coding of byte strings with the standard alphabet
// "A-Za-z0-9+/" and "=" padding, and the sizes callers allocate for it.
//
//   std::vector<char> text(base64_encoded_size(n));
//   text[base64_encode(n, bytes, text.data())] = 0;
//   std::vector<unsigned char> back(base64_decoded_size(strlen(text.data())));
//   int64_t m = base64_decode(text.data(), back.data());   // -1 when malformed
//
// Decoding is strict: a text whose length is not a multiple of four, padding
// in the wrong place, or any character outside the alphabet (white space
// included) is refused. Decoding ends at the first group that ends with
// padding.
#pragma once

#include <cstdint>

class AceAttach;

// Characters of the encoding of n bytes plus one for a terminator:
// (n + 2) / 3 * 4 + 1. 1 for n <= 0.
int64_t base64_encoded_size(int64_t n);
// Bytes a decoding of a text of n characters may write, its terminating zero
// included: n / 4 * 3 + 1. 1 for n <= 0.
int64_t base64_decoded_size(int64_t n);
// Writes the encoding of the n bytes at bytes into out (room for
// base64_encoded_size(n) - 1 characters; no terminator is written). Returns
// the number of characters written; 0 for n <= 0, -1 for a null pointer with
// n > 0.
int64_t base64_encode(int64_t n, const void* bytes, char* out);
// The encoding of the bytes of text (up to its terminator) as a new
// NUL-terminated string of arena; null for a null text or arena.
char* base64_encode_string(const char* text, AceAttach* arena);
// Decodes text into out and terminates the output with a zero byte. Returns
// the number of bytes before the terminator, or -1 for a malformed text (the
// contents of out are then undefined). A null text gives 0 and a terminated
// empty output. capacity is the size of out in bytes; a negative capacity
// means out holds base64_decoded_size(strlen(text)) bytes. Nothing is written
// at or past out + capacity: a text whose decoding would not fit gives -1.
int64_t base64_decode(const char* text, void* out, int64_t capacity = -1);
