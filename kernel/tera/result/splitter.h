// TeraSplitter: maps a query through a TeraMap into tokens and finds its
// words. The result (TeraSplitter::Result) holds the token string, a flag byte
// per token boundary, the split points (every word start plus the end of the
// text) with their character positions, and the split point of every token.
// Scans over a query (scan graphs, automata, multi-word indexes) take one node
// per split point.
//
//   TeraSplitter::Result result;
//   result.from_string("Main Street 12", 0, map, nullptr, nullptr);
//   char** words;
//   int n = result.get_words(&words, &arena);   // Main, Street, 12
//
// Character positions and token indices are stored in signed 16 bits: a text
// of more than TERA_SPLIT_MAX_LENGTH bytes, or one that maps to more tokens,
// is refused with an error, never wrapped.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"

class TeraMap;
class TeraMapScanner;

// Longest text, and most tokens, a split can describe.
constexpr int TERA_SPLIT_MAX_LENGTH = 32767;

class TeraSplitter {
  public:
    // Option bits.
    enum Option : unsigned {
        RAW = 0x01,                // local alternatives are not grouped; glob entries are skipped
        SPLIT_AT_UNMAPPED = 0x10,  // characters that map to nothing end a word
        BLANK_SEPARATES = 0x20,    // the blank is a separator
        DIGIT_CLASS = 0x40,        // digits form a class of their own inside words
        NUL_SPECIAL = 0x80,        // the end of the text counts as a special character
        SPLIT_ALL = 0x100,         // every token starts a new word
    };
    // Table bits.
    static constexpr unsigned char SEPARATOR = 0x01;
    static constexpr unsigned char SPECIAL = 0x04;
    // Boundary flags.
    static constexpr unsigned char WORD_END = 0x01;      // a word ended before the token
    static constexpr unsigned char WORD_START = 0x02;    // a word starts at the token
    static constexpr unsigned char SPECIAL_SEEN = 0x04;  // a special character or a token 255 was met
    static constexpr unsigned char FORCED_END = 0x08;    // a word end forced by caller flags
    static constexpr unsigned char FORCED_SPLIT = 0x10;  // a forced split, or the end of the text
    // Caller flag bits, one byte per text byte.
    static constexpr unsigned char CALLER_WORD_END = 0x01;
    static constexpr unsigned char CALLER_WORD_START = 0x02;

    // One split point (8 bytes).
    struct Split {
        int16_t token;           // token index of the split point
        int16_t word_end_token;  // token index where the preceding word ended
        int16_t word_start;      // character position where the word starting here begins
        int16_t word_end;        // character position where the preceding word ended (0: none recorded)
    };

    static_assert(sizeof(Split) == 8, "a split point is four 16-bit fields");

    // A text split into tokens and words; every array lives in mem.
    class Result {
      public:
        Result() = default;
        Result(const Result&) = delete;
        Result& operator=(const Result&) = delete;

        // Copies length bytes of text (negative: up to the NUL; null: empty)
        // as the text to split; earlier split data is dropped. 0.
        int set_text(const char* text, int length = -1);
        // Copies the text and splits it with a splitter of the given option
        // bits 0x01 to 0x10 plus BLANK_SEPARATES (higher bits are not taken),
        // without caller flags. Returns convert's result.
        int from_string(const char* text, unsigned options, const TeraMap* map, const char* separators,
                        const char* specials);
        // The words as new strings of arena: word i runs from split point i's
        // word start to split point i + 1's word end (to its word start when it
        // records no word end). *out gets the array; returns num_splits - 1,
        // or -1 when there is no split point (or out or arena is null).
        int get_words(char*** out, AceAttach* arena) const;
        // The text from split point i's word start to split point j's word end
        // (the two positions in ascending order), copied into arena; null for
        // a split point out of range or a null arena.
        char* get_lit_string(int i, int j, AceAttach* arena) const;
        // The first non-negative token_split entry at or after token; -1 when
        // there is none.
        int word_index(int token) const;

        // Counts the tokens of the scanner's text (a group of alternatives
        // counting once) and allocates the arrays for them. Returns the count;
        // -1 for a broken group (a group not closed, or empty), -2 for more
        // than TERA_SPLIT_MAX_LENGTH tokens. The scanner is rewound.
        int init(TeraMapScanner* scanner);
        // Drops every array and the text.
        void clear();

      private:
        // True when split point s recorded the end of the word before it.
        bool records_word_end(int s) const;

      public:
        AceAttach mem;                            // holds the text and every array
        int32_t text_len = 0;                     // bytes of text
        char* text = nullptr;                     // copy of the split text
        uint32_t all_flags = 0;                   // OR of all boundary flags
        int32_t token_bytes = 0;                  // length of tokens (groups counted in full)
        char* tokens = nullptr;                   // the token string; a group is 0xFB, its tokens, 0xFC
        int32_t num_tokens = 0;                   // tokens, a group counting once
        char** token_starts = nullptr;            // num_tokens + 1 pointers into tokens: starts and the end
        unsigned char* boundary_flags = nullptr;  // num_tokens + 1: flags of the boundary before token k
        int32_t* token_split = nullptr;           // num_tokens + 1: the split point of each boundary
        int32_t num_splits = 0;                   // split points
        Split* splits = nullptr;                  // num_splits entries
    };

    // Builds the byte table: 9 to 13 separate, the blank too with
    // BLANK_SEPARATES; the bytes of separators separate, those of specials
    // separate and are special (for a UTF-8 map only bytes below 128 are
    // taken); with NUL_SPECIAL the byte 0 is special. The map is not owned.
    TeraSplitter(const char* separators, const char* specials, const TeraMap* map, unsigned options);

    // Splits result's text (set before). callerFlags, when given, holds one
    // byte per text byte: CALLER_WORD_END forces a word end, CALLER_WORD_START
    // a word start at that byte (inside words only). Returns the number of
    // tokens; -1 for a text that cannot be scanned (a broken group of
    // alternatives: check report "result->init(&scanner)"), for a text longer
    // than TERA_SPLIT_MAX_LENGTH bytes or tokens, or for a null result or map.
    int convert(Result* result, const unsigned char* callerFlags) const;

    // Number of leading bytes of text up to its first separator (0 for null).
    int word_length(const char* text) const;

    // Splitter options from recall option bits: 0x01 to 0x10 taken over,
    // BLANK_SEPARATES always, recall bit 0x1000 gives NUL_SPECIAL and recall
    // bit 0x20000 gives SPLIT_ALL.
    static unsigned options_from_recall(unsigned recallOptions);

    unsigned char table[256];  // per byte: SEPARATOR, SPECIAL
    const TeraMap* map;        // not owned
    unsigned options;          // option bits (others ignored)
};
