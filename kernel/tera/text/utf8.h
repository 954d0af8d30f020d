// The UTF-8 codec of the text level and the small stateless functions over
// token strings, glob texts and query texts that maps, transforms and their
// callers share.
//
// Texts are NUL-terminated byte strings. No function here reads past the
// terminating NUL, whatever the bytes before it: a truncated or malformed
// sequence is stepped over byte by byte by the counting and scanning
// functions, and refused by the decoder.
//
// Token strings are the output of a character map: tokens 1 to 249 are
// ordinary, 0xFB ... 0xFC encloses local alternatives that count as one
// position, and 0xFA, 0xFD, 0xFE, 0xFF are the remaining special tokens.
//
// Functions returning text take an arena and return a new block of it (null
// for a null text or a null arena).
#pragma once

#include <cstdint>

#include "ace/core/mem.h"

// Longest UTF-8 encoding of one code point.
constexpr int TERA_UTF8_MAX = 4;
// Largest code point the codec encodes and decodes.
constexpr int TERA_UNICODE_MAX = 0x10FFFF;

// ---------------------------------------------------------------------------
// UTF-8 codec

// Decodes the character at text into *code and returns its byte length (1 to
// 4; a NUL decodes as code point 0 of length 1). Malformed input (a lone
// continuation byte, a lead byte without its continuation bytes, an overlong
// form, a surrogate, a code point above U+10FFFF, bytes 0xF8 to 0xFF) throws
// AceException "ERROR: non UTF-8 char in stream" with the detail
// "first byte = %X  stream ='%s'\n" (the text from the failing byte; its first
// 32 bytes and "..." when it is longer).
int utf8_decode(int* code, const char* text);
// Writes the encoding of code (0 to U+10FFFF) into buffer (room for 4 bytes,
// no NUL written) and returns its length; other values throw AceException
// "unicode is too large: " with the code point as detail.
int utf8_encode(int code, char* buffer);
// First byte of the encoding of code: the code point itself below 128, else
// 0xC0, 0xE0 or 0xF0 with the high bits. Code points of 0x200000 and above (or
// negative) are reported as a warning to the default reporter and throw
// AceException "Cannot handle more than 4 byte of UTF-8 values".
int utf8_lead_byte(int code);
// Encoding length (1 to 4) of code, with the bounds and failure of
// utf8_lead_byte.
int utf8_code_len(int code);
// Length announced by a first byte: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3,
// 11110xxx 4, anything else 1.
inline int utf8_char_len(unsigned char first) {
    if (first < 0x80) return 1;
    if ((first & 0xE0) == 0xC0) return 2;
    if ((first & 0xF0) == 0xE0) return 3;
    if ((first & 0xF8) == 0xF0) return 4;
    return 1;
}
// True for a continuation byte 10xxxxxx.
inline bool is_utf8_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}
// The position behind the character at text: its lead byte and as many of
// the announced continuation bytes as follow it (a truncated or broken
// sequence ends early, a stray byte is one character). Never moves past the
// NUL; at the NUL it returns text itself.
const char* utf8_next(const char* text);
// Number of characters of text as utf8_next steps through it; 0 for null.
int utf8_count(const char* text);
// The characters of text in reverse order, each character's bytes kept in
// order (characters as utf8_next delimits them).
char* utf8_reverse(const char* text, AceAttach* arena);

// ---------------------------------------------------------------------------
// Token strings

// Special tokens of a token string: the one set of codes every matcher,
// kernel, map and stored dictionary uses (the glob names of map.h are the
// same codes). Ordinary tokens lie below TERA_TOKEN_FIRST_SPECIAL.
constexpr unsigned char TERA_TOKEN_ANY = 0xFA;        // any-token wildcard ("?")
constexpr unsigned char TERA_TOKEN_ALT_OPEN = 0xFB;   // opens local alternatives ("[")
constexpr unsigned char TERA_TOKEN_ALT_CLOSE = 0xFC;  // closes local alternatives ("]")
constexpr unsigned char TERA_TOKEN_SEPARATOR = 0xFD;  // word separator ("|")
constexpr unsigned char TERA_TOKEN_ALT_SEG = 0xFE;    // segmentation separator ("!")
constexpr unsigned char TERA_TOKEN_STAR = 0xFF;       // any run of tokens ("*")
constexpr int TERA_TOKEN_FIRST_SPECIAL = TERA_TOKEN_ANY;

// Positions of a token string: one token, or one group 0xFB ... 0xFC whose
// members are the tokens between the brackets.
struct TeraToken {
    // Number of positions; -1 for an empty group or a group that is not closed.
    static int alt_len(const char* tokens);
    // The pointer behind the position at p (behind the 0xFC of a group); p
    // itself at the NUL; null for a group that is not closed.
    static const char* next(const char* p);
    // Sorts the members of every group ascending, in place; returns the number
    // of positions, or -1 for an empty or unclosed group (earlier groups stay
    // sorted).
    static int sort_alternatives(char* tokens);
    // Stores the byte offset of every position's start into starts and returns
    // the number of positions; -1 for a null array or a bad group. With
    // capacity >= 0 at most capacity offsets are stored and a longer string
    // gives -1; a negative capacity means the caller sized the array by
    // alt_len.
    static int positions(const char* tokens, int* starts, int capacity = -1);
};

// ---------------------------------------------------------------------------
// Glob texts

// Number of positions of a glob text: a group from "[" to the next "]" counts
// as one position, every other byte as one. "[]" or a "[" without its "]"
// gives -1. With offsets, offsets[k] receives the byte offset of position k
// and the entry after the last the text's length (room for count + 1 ints).
int tera_real_len(const char* text, int* offsets);

// ---------------------------------------------------------------------------
// Text utilities

// Copy of text in which the first character is kept and every further
// character except the blank becomes one "*"; null for null. Used to write
// query texts into logs and time analyses.
char* mask_query_string(const char* text, AceAttach* arena);

// Flags of tera_accept.
constexpr int TERA_ACCEPT_LENGTH = 1;   // refuse words longer than 32 bytes
constexpr int TERA_ACCEPT_REPEATS = 4;  // refuse words of mostly repeated bytes
// 1 when word passes the tests the flags select, else 0 (0 for null). With
// TERA_ACCEPT_LENGTH a word longer than 32 bytes is refused; with
// TERA_ACCEPT_REPEATS a word is refused when more of its bytes repeat the byte
// before them than half its byte length (rounded down).
int tera_accept(const char* word, int flags);

// Splits text into at most n pieces separated by runs of separator (empty
// pieces are skipped). With quotes, a piece that starts with a double quote
// runs to the next double quote (or the end of the text), the quotes not being
// part of it. Each piece is copied into the arena, with the separator put in
// front when leading is set and at the back when trailing is set. Returns the
// number of pieces; -1 for a null text, pieces array or arena.
int split_on_separator(const char* text, char** pieces, int n, char separator, int leading, int trailing,
                       int quotes, AceAttach* arena);

// The word n-grams of text: the words are the runs between separator bytes
// (separators[b] nonzero); the result holds, in order of their first and then
// their last word, the texts from a word's start to a later (or the same)
// word's end whose length reaches minimum (bytes, or characters with
// count_characters) and outside of which some word is not empty (so that the
// whole text is never one of them). Runs that start or end with an empty word
// are skipped. Stores the number of texts in *count; returns null (count 0)
// when there is none, or for a null text, separator table or arena. A word of
// many parts has about parts^2 / 2 runs: when they and their texts (held
// here and by the caller's key set) would pass the memory the process may
// still take, or number more than an int holds, it throws std::bad_alloc
// saying so.
char** collect_word_ngrams(const char* text, int* count, const unsigned char* separators, int minimum,
                           int count_characters, AceAttach* arena);

// The random numbers of the text level come from a generator of their own, a
// per-thread 32-bit state advanced to state * 214013 + 2531011, so that a seed
// gives the same sequence on every platform. The state starts at 1.
void tera_srand(unsigned seed);
// Bits 16 to 30 of the next state: a number from 0 to 32767.
int tera_rand();
// A number below n from three tera_rand values r1, r2, r3: bits 4 to 14 of r1
// as bits 0 to 10, bits 4 to 14 of r2 as bits 11 to 21, bits 4 to 13 of r3 as
// bits 22 to 31, modulo n; 0 for n = 0.
unsigned tera_random(unsigned n);
// Shuffles values in place from the end: for k = count down to 2 the element at
// k - 1 is swapped with the one at tera_random(k). Returns count (0 for a null
// array or a negative count).
int tera_shuffle(unsigned* values, int count);
