// TeraWords: several words compiled side by side into shared 64-bit position
// masks, compared with a text in one pass, and the phrase comparison that
// pairs the words of an input phrase with the compiled words by a
// minimum-cost assignment (tera_hungarian).
//
// Layout of a block. Up to 64 positions are shared by the words of a block,
// each word followed by one gap position:
//
//   anna maria jo   ->  positions 0-3, 5-9, 11-12; gaps 4, 10, 13
//
// The gap bits (ends) stop the carries and borrows of the bit-parallel steps
// at every word end, so that one step per text token advances every word of
// the block at once. A word that would need position 64 opens a new block; a
// first word of 64 or more tokens keeps its first 64 positions, has no gap and
// fills its block alone.
//
// Compiled tokens: every token takes one position, except the star 0xFF, which
// marks the next position and takes none; a group 0xFB ... 0xFC is one
// position matched by each member (a group not closed ends the word); 0xFD is
// an ordinary token here. The texts compared with the words are always read
// without special codes, so a "?" position (0xFA) matches no text token.
//
// Results: with a model the largest quality over all words, without one the
// smallest raw value (the Levenshtein distance) or the largest (LCS, count);
// -1 for a null text, for words that compiled to an empty first block and for
// refused option combinations (see leven). values, when given, receives one
// value per compiled word w at values[w * stride].
//
// Compiled words are immutable: any number of threads may compare with them.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"

class TeraMap;

// One block of words sharing 64 positions.
struct TeraTokenWords {
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // Most words one block can hold (every word takes at least its gap).
    static constexpr int MAX_BLOCK_WORDS = 64;

    TeraTokenWords* next;            // the next block, owned; null for the last
    uint64_t masks[256];             // per token code, the positions it matches (all words of the block)
    uint64_t ends;                   // one bit per word at its gap position (none for a word of 64 positions)
    uint64_t lengths;                // each word's length, added as a number shifted to its first position
    int count;                       // number of words in this block
    uint8_t start[MAX_BLOCK_WORDS];  // first position of every word
    uint8_t length[MAX_BLOCK_WORDS];  // positions of every word (up to 64)

    // Clears the block. Compiles the token strings words[0 .. n-1] from the
    // first on, until a word needs position 64 (a first word is then cut to 64
    // positions); returns how many words went into the block (at least 1 when
    // n > 0).
    int build(const char* const* words, int n);

    // Word-by-word comparisons of the block against a token string (special
    // codes already dropped); values as TeraWords. Return -1 for refused
    // options (leven), else the best value of the block (the smallest distance
    // without a model, the largest value otherwise); a block of no words
    // gives -1.
    int leven(const unsigned char* text, TeraModelFunc model, int options, int* values, int stride) const;
    int lcs(const unsigned char* text, TeraModelFunc model, int* values, int stride, bool always_model) const;
    int count_positions(const unsigned char* text, TeraModelFunc model, int options, int* values,
                        int stride) const;

  private:
    // The free-text-suffix comparison (DELETE_SUFFIX, with or without
    // DELETE_PREFIX; with INSERT_SUFFIX the FRONT rule).
    int factor(const unsigned char* text, TeraModelFunc model, int options, int* values, int stride) const;
    // The positions that receive the carry of the top row: every word's first
    // position, none with DELETE_PREFIX.
    uint64_t carry_mask(bool deletePrefix) const;
};

class TeraWords {
  public:
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // Most pieces from_text makes of one text.
    static constexpr int MAX_PIECES = 256;

    // Compiles strings[0 .. n-1]. With a map each string is mapped through it
    // (without special codes when no_glob is set); without one the strings are
    // token strings (no_glob then drops their special codes). Null strings
    // compile as empty words. The map is not owned and must outlive the words.
    TeraWords(const char* const* strings, int n, const TeraMap* map, int no_glob);
    // Frees the blocks behind the first and the arena.
    ~TeraWords();
    TeraWords(const TeraWords&) = delete;
    TeraWords& operator=(const TeraWords&) = delete;

    // Maps text and splits the token string at the first token of the
    // separator character (a code point; 0 means the word separator 0xFD) into
    // at most 256 words. A separator that maps to no token leaves the text one
    // word. With no_glob the words lose their special codes; a glob separator
    // (such as "|" mapped to 0xFD) still splits. Null for a null text; the
    // caller deletes the result.
    static TeraWords* from_text(const char* text, int separator, const TeraMap* map, int no_glob);

    // Number of compiled words over all blocks.
    int num_words() const { return word_count; }
    // Positions of compiled word w (up to 64); -1 outside 0 .. num_words()-1.
    int word_length(int w) const;
    const TeraMap* get_map() const { return map; }
    // The first block (its chain through next).
    const TeraTokenWords* first_block() const { return &first; }

    // Word-by-word Levenshtein with the prefix and suffix options of
    // TeraWord::leven (INSERT_PREFIX with DELETE_SUFFIX, or INSERT_SUFFIX with
    // DELETE_PREFIX, refused with -1) and TRANSPOSE. Every word's distance and
    // match value equal those of TeraWord::leven for that word alone; its
    // value is model(word length, match value, text length) with a model (0
    // for an empty word), else the distance (the text length for an empty
    // word). Returns the largest value with a model, else the smallest.
    int leven(const char* text, TeraModelFunc model, int options, int* values = nullptr,
              int stride = 1) const;
    // Word-by-word LCS: a word's value is its LCS length, or with a model
    // model(text length, LCS, word length) when the LCS is not 0 (0 when it
    // is). Returns the largest value.
    int lcs(const char* text, TeraModelFunc model, int* values = nullptr, int stride = 1) const;
    // Word-by-word positional count over the first 64 text positions (TRANSPOSE
    // lets a swapped pair count its second position): a word's value is its
    // number of hits, or with a model model(word length, hits, text positions
    // read, at most 64) when the hits are not 0. Returns the largest value.
    int count(const char* text, TeraModelFunc model, int options, int* values = nullptr,
              int stride = 1) const;

    // Pairs the n input words with the words of the first block by a minimum
    // total cost, the cost of a pair being the cost form of the model (model
    // number) for the input word against the compiled word: by Levenshtein
    // with options (cost of (compiled length, match value, input length)), or
    // with lcs_flag by LCS (cost of (input length, LCS, compiled length)). An
    // empty compiled word costs 255. mates[i], when given, receives the
    // compiled word assigned to input word i or -1, matches[i] 255 minus the
    // cost of its pair (0 without mate). Returns 255 when the total cost is 0,
    // else the cost form of (n * 255, total cost, words * 255); -1 for no
    // input words, an empty first block, an unknown model or refused options.
    int phrase(int n, const char* const* words, int model, int lcs_flag, int options, int* mates,
               int* matches) const;

  private:
    TeraWords() = default;
    // Builds the blocks from the n token strings.
    void build(const char* const* tokens, int n);
    // The text as a token string without special codes: mapped into buffer
    // (STACK_TEXT bytes) when it fits, else into scratch.
    const unsigned char* map_text(const char* text, char* buffer, AceAttach* scratch) const;

    AceAttach arena;               // owns the mapped words
    TeraTokenWords first{};        // the first block, inline
    const TeraMap* map = nullptr;  // not owned; null: strings are token strings
    int word_count = 0;            // compiled words over all blocks
};

// Minimum-cost assignment of every row to a different column of a small
// integer cost matrix (cost[row][column], rows <= columns). Returns the
// minimum total cost and, when assignment is given, each row's column there.
// 0 for no rows or no columns (every row then gets -1); -1 for more rows than
// columns or a null matrix. Equal solutions are decided by a fixed order of
// steps (the columns are always scanned from the last to the first). With the
// trace switch BIPARTITE_PRINT the matrix and the matching are printed to
// standard output.
int tera_hungarian(int rows, int columns, const int* const* cost, int* assignment);
