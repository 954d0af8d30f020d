// The binding's own UTF-16 <-> UTF-8 codec: standard UTF-8 on the kernel side
// (not the modified UTF-8 of the JNI string functions), length-bounded on
// both sides, so nothing ever scans a JNI buffer for a terminator.
#pragma once

#include <cstdint>

// Bytes the UTF-8 form of the len units at src takes. A high surrogate
// without its low partner counts as U+FFFD (3 bytes); a lone low surrogate is
// written as its own three-byte form.
int64_t rin_utf16_utf8_length(const uint16_t* src, int64_t len);

// Encodes the len units at src into buf, writing a code point only while the
// running total stays within capacity (so the text is cut at a character
// boundary), then a 0 byte (buf holds capacity + 1 bytes). Returns the bytes
// written without the terminator; 0 for a null source or buffer.
int64_t rin_utf16_to_utf8(const uint16_t* src, int64_t len, char* buf, int64_t capacity);

// Decodes the len bytes at src into buf (capacity units, plus one for the 0
// unit that follows the written ones; buf may be null to count only).
// Returns the units the whole source needs, also when they exceed capacity.
// Rules: a byte sequence that is ill-formed, overlong or above U+10FFFF gives
// U+FFFD and decoding restarts at the byte that broke it (C3 41 keeps the
// "A"); a stray continuation byte or a byte F8..FF is skipped; C0 80 is
// U+0000; a UTF-8-encoded surrogate (ED A0..BF xx) gives that unit, so a
// six-byte pair decodes to the same pair of units; a sequence cut short by
// the end of the source ends the conversion.
int64_t rin_utf8_to_utf16(const char* src, int64_t len, uint16_t* buf, int64_t capacity);
