// TeraWord: a query word compiled into 64-bit position masks, and the
// bit-parallel matchers that compare it with candidate strings.
//
// The pattern and every text are token strings (see map.h and utf8.h): tokens
// 1 to 249 are ordinary, 0xFA is the any-token wildcard, 0xFB ... 0xFC encloses
// local alternatives that count as one position, 0xFD separates words and 0xFF
// is the star. Compiling the pattern gives, for every token code, the set of
// pattern positions the token matches (bit i = position i). A text is then read
// position by position, and each position costs a handful of word operations:
//
//   token t (ordinary, 0xFC, 0xFE)  masks[t]
//   0xFB t1 t2 ... 0xFC             masks[t1] | masks[t2] | ...  (one position)
//   0xFA                            all ones: matches every pattern position
//   0xFD                            masks[0xFD]: bit 0, every word start, the end
//   0xFF                            masks[0xFF]: the positions that follow a star
//
// An empty or unclosed group ends the text. The option WordOption::NO_GLOB
// drops every special code 0xFA..0xFF from the text (as mapping with NO_GLOB
// does), so that only ordinary tokens are read. A position never matches
// beyond the pattern: the matchers look only at the bits of the m pattern
// positions (plus the end position where a matcher needs it).
//
// With a map the pattern and the texts are mapped through it first. Without a
// map both are taken as token strings as they stand. The *_tokens variants
// take a text that is already a token string and allocate nothing: callers
// that map a text once and compare it with several words use them.
//
// Results: without a model a raw value (a distance or a match count), with a
// model the model's quality for (query length, match value, entry length) in
// positions; -1 for a null text, a word without pattern, a pattern too long for
// one word (64 or more tokens) and refused options.
//
// A compiled word is immutable: any number of threads may compare with it at
// the same time.
#pragma once

#include <cstdint>

#include "ace/mem.h"
#include "tera/eval.h"

class TeraMap;
struct TeraLongMasks;

// The option bits every matcher takes.
struct WordOption {
    static constexpr int NO_GLOB = 1;            // read the text without special codes
    static constexpr int TRANSPOSE = 2;          // a swap of two adjacent tokens costs 1
    static constexpr int MATCH_LAST = 32;        // localisation: the last of equally good matches
    static constexpr int LONGEST = 64;           // localisation: the longest path of minimal cost
    static constexpr int SHORTTAB = 128;         // shorter tableau display
    static constexpr int TABLEAU = 256;          // full tableau display
    static constexpr int INCL_UNMAP = 512;       // unmapped characters count to the matched part
    static constexpr int EDIT_SEQ = 1024;        // return the edit sequence from localisation
    static constexpr int DECOMPOSE = 2048;       // return the text split into prefix, match, suffix
    static constexpr int INSERT_PREFIX = 4096;   // leading pattern tokens may stay unmatched
    static constexpr int INSERT_SUFFIX = 8192;   // trailing pattern tokens may stay unmatched
    static constexpr int DELETE_PREFIX = 16384;  // leading text tokens may stay unmatched
    static constexpr int DELETE_SUFFIX = 32768;  // trailing text tokens may stay unmatched
    static constexpr int APPEND_MATCH = 65536;   // marks of subword and subset add the matched positions
};

class TeraWord {
  public:
    // Most positions a pattern can have in one 64-bit word; the token count
    // (groups once, separators and stars counted) must stay below 64.
    static constexpr int MAX_POSITIONS = 63;

    // A word without pattern: token_length() is -1 and every matcher gives -1.
    TeraWord();
    // Compiles pattern. With a map the pattern is mapped through it (without
    // special codes when no_glob is set); without one it is read as a token
    // string (no_glob then drops the special codes). A null pattern gives a word
    // without pattern. The map is not owned and must outlive the word.
    explicit TeraWord(const char* pattern, const TeraMap* map = nullptr, int no_glob = 0);
    ~TeraWord();
    TeraWord(const TeraWord&) = delete;
    TeraWord& operator=(const TeraWord&) = delete;

    // Number of pattern positions; -1 without pattern.
    int token_length() const { return length; }
    // True when the pattern has 64 or more tokens and cannot be compared in one
    // word (the matchers then give -1).
    bool is_long() const { return long_pattern; }
    // The compiled pattern as a token string; null without pattern.
    const char* get_text() const { return text; }
    // The position masks, one per token code.
    const uint64_t* get_masks() const { return masks; }
    const TeraMap* get_map() const { return map; }

    // --- Matchers on texts (mapped through the word's map when it has one) ---

    // Edit distance with free prefixes and suffixes: INSERT_PREFIX and
    // INSERT_SUFFIX let leading or trailing pattern tokens stay unmatched,
    // DELETE_PREFIX and DELETE_SUFFIX leading or trailing text tokens, each at
    // no cost; TRANSPOSE makes a swap of two adjacent tokens cost 1. Refused
    // with -1: INSERT_PREFIX with DELETE_SUFFIX, INSERT_SUFFIX with
    // DELETE_PREFIX. The model always gets (m, match value, n), the match value
    // being, for distance e:
    //   none: max(m, n) - e            INSERT_PREFIX and/or INSERT_SUFFIX: n - e
    //   DELETE_PREFIX, DELETE_SUFFIX, both: m - e
    //   INSERT_PREFIX + DELETE_PREFIX: min(m, n) - e
    //   INSERT_SUFFIX + DELETE_SUFFIX: the better of a1 = m - (pattern against
    //     its best text prefix) and a2 = n - (text against its best pattern
    //     prefix), the longer side's value reduced by the length difference;
    //     the raw result is then n - a2 or m - a1.
    int leven(const char* text, TeraModelFunc model, int options) const;
    // Length of the longest common subsequence; model(m, lcs, n).
    int lcs(const char* text, TeraModelFunc model, int options) const;
    // Positions (among the first 64) at which text and pattern hold matching
    // tokens, under TRANSPOSE a swapped pair counting its second position;
    // model(m, matches, positions read).
    int count(const char* text, TeraModelFunc model, int options) const;
    // Pattern positions matched by one of the first 64 text tokens at most one
    // position away; model(m, matches, positions read), 0 when nothing matches.
    // Without a model the match count.
    int bipos(const char* text, TeraModelFunc model, int options) const;
    // LCS of the tokens plus LCS of the bigrams; model(2m, matches, 2n), 0 when
    // nothing matches. Without a model the match count.
    int biseq(const char* text, TeraModelFunc model, int options) const;
    // Common bigrams, with a start bigram unless DELETE_PREFIX and an end
    // bigram unless DELETE_SUFFIX (TRANSPOSE lets a bigram skip one token);
    // model(pattern bigrams, matches, text bigrams), 0 when nothing matches.
    int bigrams(const char* text, TeraModelFunc model, int options) const;
    // 1 when the text matches the pattern read as a glob ("*" any run, "?" any
    // token, a group any member), else 0.
    int wildcard(const char* text, int no_glob) const;

    // Set-like matchers: how much of one string is found in order, with free
    // jumps, inside the other. They share a greedy step over a set of active
    // positions: a match keeps only the positions after the matched ones, a
    // miss widens the set by one position.
    // The text looked for inside the pattern (text separators and stars are
    // skipped); with a model and a match, model(m, matches, n).
    int subset(const char* text, TeraModelFunc model, int options) const;
    // The pattern looked for inside the text, the order of the text positions
    // kept however long the text is; with a model and a match,
    // model(m, matches, n).
    int superset(const char* text, TeraModelFunc model, int options) const;
    // superset when the pattern has fewer positions than the text has tokens,
    // else subset.
    int blockedit(const char* text, TeraModelFunc model, int options) const;
    // subset with free jumps from word separator to word separator and after
    // abbreviation stars; one match less when the text ends inside a pattern
    // word.
    int subword(const char* text, TeraModelFunc model, int options) const;
    // The whole pattern aligned with a window of a multi-word text that starts
    // at a word boundary (starting inside a word costs the tokens to the nearer
    // boundary) and ends at a word end. Without a model the distance, with one
    // model(m, m - distance, window length).
    int scan(const char* text, TeraModelFunc model, int options) const;

    // --- The same on token strings; no allocation ---

    int leven_tokens(const char* tokens, TeraModelFunc model, int options) const;
    int lcs_tokens(const char* tokens, TeraModelFunc model, int options) const;
    int count_tokens(const char* tokens, TeraModelFunc model, int options) const;
    int bipos_tokens(const char* tokens, TeraModelFunc model, int options) const;
    int biseq_tokens(const char* tokens, TeraModelFunc model, int options) const;
    int bigrams_tokens(const char* tokens, TeraModelFunc model, int options) const;
    int wildcard_tokens(const char* tokens, int no_glob) const;
    int subset_tokens(const char* tokens, TeraModelFunc model, int options) const;
    int superset_tokens(const char* tokens, TeraModelFunc model, int options) const;
    int blockedit_tokens(const char* tokens, TeraModelFunc model, int options) const;
    int subword_tokens(const char* tokens, TeraModelFunc model, int options) const;
    int scan_tokens(const char* tokens, TeraModelFunc model, int options) const;

  private:
    // Fills masks and length from the token string text.
    void compile();
    // True when the matchers cannot run (no pattern, or a long one).
    bool refused() const { return length < 0 || long_pattern; }
    // The text as a token string: itself without a map, else mapped into
    // buffer (256 bytes) or, when it is longer, into scratch.
    const char* map_text(const char* source, int no_glob, char* buffer, AceAttach* scratch) const;

    AceAttach arena;            // owns text
    const TeraMap* map;         // not owned; null: texts are token strings
    uint64_t masks[256];        // per token code, the pattern positions it matches
    int length;                 // pattern positions; -1 without pattern
    bool long_pattern;          // 64 or more tokens: needs the two-word tables
    TeraLongMasks* long_masks;  // two-word tables of long patterns (not built here)
    char* text;                 // the compiled token string, in arena
};
