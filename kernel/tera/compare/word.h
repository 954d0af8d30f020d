// TeraWord: a query word compiled into position masks, and the bit-parallel
// matchers that compare it with candidate strings.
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
// A pattern of up to 63 tokens (groups once, separators and stars counted)
// keeps its positions in one 64-bit word per token code. A longer one is a
// long pattern: its positions, at most 127 (the tokens behind the 127th
// position are left out), are kept in pairs of 64-bit words, and every matcher
// runs the same kernel on the pairs, carrying and borrowing between the two
// words. Results are the same as for a short pattern, except that the
// positional count, BIPOS and the count marks read up to 128 text positions
// instead of 64, and that a long pattern without positions (separators and
// stars only) gives -1 (or the empty string) from the Levenshtein comparison
// without DELETE_SUFFIX, the positional count, LCS, localisation, word matching
// and the count and LCS marks.
//
// With a map the pattern and the texts are mapped through it first. Without a
// map both are taken as token strings as they stand. The *_tokens variants
// take a text that is already a token string and allocate nothing: callers
// that map a text once and compare it with several words use them.
//
// Results: without a model a raw value (a distance or a match count), with a
// model the model's quality for (query length, match value, entry length) in
// positions; -1 for a null text, a word without pattern and refused options.
// The localisation and the marks are declared at the end (word_mark.cpp).
//
// A compiled word is immutable: any number of threads may compare with it at
// the same time.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"

class TeraMap;
struct TeraLongMasks;

// What TeraWord::localize_result finds. The caller passes it fresh (as
// constructed); its strings live in its own arena.
struct LocalizeResult {
    LocalizeResult() = default;
    LocalizeResult(const LocalizeResult&) = delete;
    LocalizeResult& operator=(const LocalizeResult&) = delete;

    AceAttach arena;        // owns the strings below
    int norm_quality = 0;   // raw_value scaled to 0..255
    int raw_value = 0;      // the match value of the alignment
    int insert_prefix = 0;  // INSERT_PREFIX: the last leading pattern position left out (0 for none or one)
    int insert_suffix = 0;  // m; INSERT_SUFFIX: the last pattern position used (-1 for none)
    int delete_prefix = 0;  // DELETE_PREFIX: the text positions before the alignment
    int delete_suffix = 0;  // the text position right after the alignment
    int reason_flags = 0;   // always 0
    char* edit_seq = nullptr;      // EDIT_SEQ: the edit sequence in text order
    char* input_prefix = nullptr;  // DECOMPOSE: the text before the alignment
    char* input_match = nullptr;   // DECOMPOSE: the aligned part of the text
    char* input_suffix = nullptr;  // DECOMPOSE: the text after the alignment
};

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
    // Most positions of a long pattern (pairs of 64-bit words).
    static constexpr int MAX_LONG_POSITIONS = 127;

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
    // True when the pattern has 64 or more tokens and keeps its positions in
    // pairs of words (get_long_masks).
    bool is_long() const { return long_masks != nullptr; }
    // The compiled pattern as a token string; null without pattern.
    const char* get_text() const { return text; }
    // The position masks, one per token code (all zero for a long pattern).
    const uint64_t* get_masks() const { return masks; }
    // The masks of a long pattern; null for a short one.
    const TeraLongMasks* get_long_masks() const { return long_masks; }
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
    // The signature of a text for leven_bound: its token count (as the
    // matchers read it without special codes) and, per class of tokens (the
    // token code modulo SIGNATURE_CLASSES), how many of its tokens are in the
    // class, 15 meaning 15 or more. It depends on the map alone, so words of
    // the same map give the same signature. 0 for a null text and for a text
    // of more than 254 tokens.
    static constexpr int SIGNATURE_CLASSES = 14;
    uint64_t text_signature(const char* text) const;
    // An upper bound of leven(text, model, options) for every text of that
    // signature, without the recurrence. The match value max(m, n) - distance
    // is at most the number of text tokens that an alignment pairs with
    // equal pattern tokens: at most min(m, n), and, for a pattern whose
    // positions each match one token (no group, no any-token), at most the
    // sum over the token classes of the smaller of the text's and the
    // pattern's count in the class. The bound is model(m, that, n). Only
    // for the comparison without free ends, read without special codes
    // (NO_GLOB set; TRANSPOSE is taken), and a model that rises with the
    // match (TeraEval::rises_with_match); -2 for any other options or model
    // and for the signature 0, -1 as leven for a word without pattern.
    int leven_bound(uint64_t signature, TeraModelFunc model, int options) const;
    // leven_bound for a model the caller has found to rise with the match
    // (the check is a search of the model tables): the same result.
    int leven_bound_rising(uint64_t signature, TeraModelFunc model, int options) const;
    // Token counts by class, the other source of leven_bound: a text's
    // tokens counted in COUNT_CLASSES classes of a table of the caller's
    // (token -> class), two bits a class (3 meaning 3 or more), with the
    // token count plus one in the top byte (0 there: no counts). A
    // dictionary's filter keeps such counts for every slot, so that a text
    // is bounded without reading it.
    static constexpr int COUNT_CLASSES = 28;
    // The packed counts of a token string: its tokens below TERA_TOKEN_ANY
    // in the classes classOf gives (a class of COUNT_CLASSES or more counts
    // in the last), the others left out, as text_signature reads them; 0
    // for more than 254 tokens.
    static uint64_t pack_counts(const unsigned char* tokens, const unsigned char* classOf);
    // What count_bound reads of the pattern: the model, the pattern length,
    // whether every position is matched by one ordinary token, and the
    // positions per class.
    struct CountPattern {
        static constexpr int MOST_MORE = 6;
        TeraModelFunc model = nullptr;
        int m = 0;
        bool single = false;
        uint8_t counts[COUNT_CLASSES] = {};
        // The classes as lanes of a packed word (the low bit of each): held
        // once or more, twice or more, and more[k] 3 + k times or more
        // (numMore of them; -1: a class is held too often, the counts are
        // read one by one).
        uint64_t once = 0, twice = 0;
        uint64_t more[MOST_MORE] = {};
        int numMore = 0;
    };
    // Fills *out for the comparison leven_bound bounds (the same options and
    // model conditions); false where leven_bound gives -2 or -1.
    bool count_pattern(const unsigned char* classOf, TeraModelFunc model, int options, CountPattern* out) const;
    // leven_bound for every text of those packed counts: model(m, common, n),
    // common the smaller of m, n and (one ordinary token per position) the sum
    // over the classes of the smaller count, a text's 3 read as the
    // pattern's count. -2 for counts 0.
    static int count_bound(const CountPattern& pattern, uint64_t counts);
    // Length of the longest common subsequence; model(m, lcs, n).
    int lcs(const char* text, TeraModelFunc model, int options) const;
    // Positions (among the first 64, 128 for long patterns) at which text and pattern hold matching
    // tokens, under TRANSPOSE a swapped pair counting its second position;
    // model(m, matches, positions read).
    int count(const char* text, TeraModelFunc model, int options) const;
    // Pattern positions matched by one of the first 64 (long patterns: 128)
    // text tokens at most one position away; model(m, matches, positions read), 0 when nothing matches.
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

    // --- Localisation and marks (word_mark.cpp) ---
    //
    // Mark strings are NUL-terminated and allocated in the caller's arena
    // (null when the arena is null); a null text or a word without pattern
    // gives the empty string.

    // The best Levenshtein alignment of the pattern inside the text under the
    // prefix and suffix options (MATCH_LAST: the last of equally good ends;
    // LONGEST: the longest of the equally good paths; with DELETE_SUFFIX the
    // text is read only until the whole pattern has matched once), filling
    // result (the text is mapped into its arena). EDIT_SEQ adds the edit
    // sequence ("=" match, "o" replacement, "+" pattern token without
    // partner, "x" text token without partner, "><" a transposed pair),
    // DECOMPOSE the text cut before and after the alignment (INCL_UNMAP:
    // unmapped characters at the cuts go to the match). 0; -1 (nothing
    // filled) for a null text or result, a word without pattern and the
    // option pairs leven refuses.
    int localize_result(const char* text, int options, LocalizeResult* result) const;
    // The edit sequence of localize_result; empty for refused options.
    char* leven_mark(const char* text, int options, AceAttach* arena) const;
    // The edit sequence of localize_result on the window that scan finds.
    char* scan_mark(const char* text, int options, AceAttach* arena) const;
    // One character per text position among the first 64 (128): "=" matched
    // at the same pattern position, "o" not, "><" a swapped pair (TRANSPOSE).
    char* count_mark(const char* text, int options, AceAttach* arena) const;
    // The LCS alignment: "=" a common token, "o" a replaced token, "x" a text
    // token and "+" a pattern token without partner.
    char* lcs_mark(const char* text, AceAttach* arena) const;
    // Cuts the unmapped text before token position from and before token
    // position to (through the word's map, read without glob tokens) into
    // prefix, match and suffix, each copied into arena when its pointer is
    // given; unmapped characters at the cuts go to prefix and suffix, with
    // INCL_UNMAP to the match. Without a map the text is cut by its positions
    // as the matchers read them (NO_GLOB from options). 0; -1 for a null text
    // or arena.
    int localize_text(const char* text, int from, int to, int options, AceAttach* arena, char** prefix,
                      char** match, char** suffix) const;

    // How subset found the text inside the pattern: "=" matched at the
    // expected position, "o" matched nothing, "x" no place in the path, "+"
    // one pattern position skipped, "/" and "\\" a block jump forward or
    // backward, "<>" a transposed pair, "/" at the end when the text did not
    // reach the pattern's end, "Y" a path that could not be continued.
    // APPEND_MATCH puts one "=" or "o" per pattern position and "," in front.
    char* subset_mark(const char* text, int options, AceAttach* arena) const;
    // The subword comparison word by word: from and to are set to the byte
    // offsets (in the mapped text) that bound the part of the text whose words
    // match well, the result is its match value (0..255), and *marks (when
    // marks is not null) gets the marks of subset_mark with "|" for pattern
    // word boundaries and "*" for jumps inside abbreviated words. A text or
    // pattern without token gives 0, from = to = 0 and empty marks; -1 for a
    // null text, from or to, a word without pattern, or marks that could not
    // be continued ("Y").
    int word_match(const char* text, int* from, int* to, int options, char** marks, AceAttach* arena) const;
    // The marks of word_match; empty when it fails.
    char* subword_mark(const char* text, int options, AceAttach* arena) const;
    // The Levenshtein match value (as leven gives it under TRANSPOSE,
    // INSERT_PREFIX and INSERT_SUFFIX; the delete options are ignored), with
    // a model and a non-zero value model(m, value, n); *display (when display
    // is not null) gets the edit sequence, or with SHORTTAB one line per text
    // position ("." no match, "x" match, "v" match through a transposition,
    // "X"/"V" the match on the path, "\\" the path without match), or with
    // TABLEAU the comparison grid. 0 and an empty display for a text or
    // pattern without token; -1 for a null text or a word without pattern.
    int sequence(const char* text, TeraModelFunc model, int options, char** display, AceAttach* arena) const;

    // Times 150 compilations and comparisons of a fixed pair of strings on
    // the monotonic clock and returns 0.618 divided by the sum of the middle
    // 100 times (0 when that sum is 0): a figure that grows with the speed
    // of the processor (map_cmp.cpp).
    static int measure_speed();

  private:
    // Fills masks (or the long masks) and length from the token string text.
    void compile();
    // The text as a token string: itself without a map, else mapped into
    // buffer (256 bytes) or, when it is longer, into scratch.
    const char* map_text(const char* source, int no_glob, char* buffer, AceAttach* scratch) const;
    // A mark of source: mark(masks, tokens) on its token string (map_text)
    // with the pattern's masks, the Word128 ones of a long pattern, else the
    // 64-bit ones. Null without arena; the empty text in arena when source
    // cannot be mapped or there is no pattern (word_mark.cpp).
    template <class Mark>
    char* mark_tokens(const char* source, int no_glob, AceAttach* arena, Mark&& mark) const;
    // localize_result on a token string; source (the text before mapping) is
    // cut for DECOMPOSE.
    int localize_tokens(const char* tokens, const char* source, int options, LocalizeResult* result) const;

    AceAttach arena;            // owns text and long_masks
    const TeraMap* map;         // not owned; null: texts are token strings
    uint64_t masks[256];        // per token code, the pattern positions it matches
    int length;                 // pattern positions; -1 without pattern
    TeraLongMasks* long_masks;  // masks of a long pattern, in arena; null for a short one
    char* text;                 // the compiled token string, in arena
    // Per token class (text_signature), the pattern positions of the class's
    // ordinary tokens (at most 127), and whether every position is matched by
    // one ordinary token at most (no group of several, no any-token).
    uint8_t classCounts[SIGNATURE_CLASSES] = {};
    uint64_t classNibbles = 0;  // classCounts as the signature holds them, when all are below 15
    bool singleTokens = false;
    bool classesFit = false;  // every class count is below 15
};
