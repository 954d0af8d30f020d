// TeraMapConfig: the builder of a character map (TeraMap).
//
// A configuration starts from a code page or from UTF-8, receives the token
// set and any number of mapping steps, and compiles them into a ready map:
//
//   TeraMapConfig config(nullptr);        // UTF-8
//   config.set_tokens("A-Z0-9");
//   config.map_upper();
//   config.deaccentuate();
//   TeraMap* map = config.compile();      // owned by the caller
//
// Every step maps a character to the tokens its target characters have at
// that moment, so the order of the steps matters: later steps see the tokens
// earlier steps gave.
//
// Modes. With a code page every character is a byte and only token_map is
// used; tables that speak in code points are translated through the code
// page's byte table. In UTF-8 mode characters are code points: those below 128
// live in token_map, larger ones in unicode_map, and the token_map entry of
// their UTF-8 lead byte becomes TERA_MAP_UTF8_LEAD.
//
// A configuration is used by one thread; compiled maps are independent of it.
#pragma once

#include <cstdint>

#include "ace/core/avl.h"

class AceReporter;
class TeraMap;
struct TeraPairTable;
struct TeraDecompTable;

// Most tokens one configuration hands out is this minus 1 (token 0 is the end).
constexpr int TERA_MAP_MAX_TOKENS = 250;

class TeraMapConfig {
  public:
    // A configuration of the code page of that name (one of the 68 built-in
    // pages); a null or unknown name gives UTF-8 mode. num_tokens 1, both
    // tables zero, no unicode map.
    explicit TeraMapConfig(const char* codePage);
    // Deletes the unicode map.
    ~TeraMapConfig();
    TeraMapConfig(const TeraMapConfig&) = delete;
    TeraMapConfig& operator=(const TeraMapConfig&) = delete;

    // ---- Tokens ----

    // Defines the tokens. Null or empty: ASCII maps to itself (num_tokens
    // 128). Code-page mode: the character set (C escapes, ranges "A-Z") numbers
    // its bytes 1, 2, ... in ascending byte order; a descending range throws
    // AceException "Error in token set\n" (detail "Token Set: %s"), a byte
    // listed twice "Error in token set\n" (detail "Double Token: %c"). UTF-8
    // mode: the characters are added left to right ("-" first or last is the
    // hyphen, "x-y" adds x and every code point after it up to y; invalid
    // UTF-8 throws the decoder's AceException). Returns num_tokens.
    int set_tokens(const char* set);
    // Adds one character (C escapes allowed) as a new token, see
    // add_token_code_point. In UTF-8 mode an unescaped character of two to
    // four bytes is taken as its code point. 0.
    int add_token(const char* character);
    // Adds code point (code-page mode: byte) c as token num_tokens unless it
    // already is the character of a token. At 250 tokens throws AceException
    // "Cannot set any more tokens. Maximal number of tokens is 250"; what was
    // set before stays. 0.
    int add_token_code_point(int c);

    // ---- Explicit mappings ----

    // Maps every character of from to the tokens of the text to (at most four).
    // Code-page mode: the tokens of the bytes of to; from is a character set
    // with C escapes and ranges (bytes 1 to 255); empty tokens unmap the
    // characters; more than four tokens throw AceException
    // "Error in token mapping\n" (detail "Sequence too long: %s"). UTF-8 mode:
    // the current tokens of the characters of to (empty: nothing changes);
    // from is read like a UTF-8 token set; invalid UTF-8 throws the decoder's
    // AceException. 0; -1 for a null text or a descending range in code-page
    // mode.
    int set_map(const char* to, const char* from);

    // ---- Built-in tables (results as documented per step) ----

    int map_upper();        // lower-case -> upper-case pairs; pairs applied (0 in code-page mode)
    int map_lower();        // upper-case -> lower-case pairs; pairs applied
    int deaccentuate();     // letters with diacritics -> plain letters; pairs applied
    int expand_accents();   // accent signs, then accent decompositions; sum applied
    int expand_compat();    // compatibility decompositions; records applied
    int any_to_latin();     // Cyrillic, Greek, Arabic, Hebrew romanisations; sum applied
    int map_currency();     // currency signs -> letters; 0
    int map_spaces();       // "-", "/", "\", "_" -> blank; pairs applied
    int map_whitespaces();  // control characters and white space -> blank; pairs applied
    // Ä Ö Ü ä ö ü ß -> the tokens of "Ae" "Oe" "Ue" "ae" "oe" "ue" "ss" (code-page
    // mode: at their Latin-1 byte values); UTF-8 mode also U+1E9E -> "SS". 0.
    int expand_umlauts();
    // OCR look-alikes: "0" from "Oo", "1" from "IilL", "2" from "zZ", "5" from
    // "Ss", "6" from "Gb", "8" from "B", "9" from "g". 0.
    int map_ocr_chars();

    // ---- Glob characters ----

    // Clears "|", then sets "[", "]", "?", "*" to their glob tokens (without
    // force only those still unmapped). 0.
    int map_glob_chars(int force);
    // Null: map_glob_chars(0). Else sets each of "!", "*", "?", "[", "]", "|"
    // found in chars (a bracket sets both brackets); others are ignored. 0.
    int map_globs(const char* chars);
    // Special tokens on chosen characters (0 = not set). An alt_start of 0
    // does nothing. "(", "[" and "{" take their closing bracket when altStop is
    // 0; another alt_start needs an alt_stop. 0; -1 for a refused pair (or,
    // in UTF-8 mode, a byte of 128 or more).
    int map_specials(char altStart, char altStop, char wildcard, char wildseq, char wordSep, char altSeg);

    // ---- Option strings and files ----

    // Applies the flags of an option string ("-map_upper -map_accents ...")
    // in the fixed order map_upper, map_spaces, map_whitespaces,
    // alpha_to_digits, expand_compatibility, map_accents, expand_accents,
    // any_to_latin, expand_compatibility again, expand_umlauts. 0; -1 when the
    // string cannot be parsed (nothing applied).
    int set_complex_flags(const char* options, AceReporter* reporter);
    // One parse_map_file_line per line of the file; the first bad line stops
    // the reading (earlier lines stay applied). 0; -1 for a bad line or a file
    // that cannot be read.
    int parse_map_file(const char* path, AceReporter* reporter);
    // One line "from TAB to": set_map(to, from). A line without a TAB (an empty
    // line too) warns "Bad formatted line in mapping file, expect lines to be
    // tab separated from to pairs" and gives -1; a mapping that throws is
    // reported and gives -1. Else 0.
    int parse_map_file_line(const char* line, AceReporter* reporter);

    // ---- Compiling ----

    // A new map of this configuration (the default token set first when no
    // token was set), owned by the caller.
    TeraMap* compile();
    // The same into the given map (its unicode data replaced). 0; -1 for null.
    int compile_map(TeraMap* map);

    // ---- Building blocks of the steps ----

    // True in UTF-8 mode.
    bool is_utf8() const { return charset == nullptr; }
    // The current tokens of a code point: the token_map entry of its lead
    // byte, or its unicode_map entry when that entry is TERA_MAP_UTF8_LEAD; in
    // code-page mode the entry of the first byte of that code point. 0 when it
    // has none.
    uint32_t get_tokens(int code) const;
    // Sets code point c to the packed sequence s (UTF-8 mode rules; below 128
    // in token_map, above through the lead byte and unicode_map). -1 (nothing
    // done) for s = 0 or an invalid code point; else 0.
    int set_code_point(int c, uint32_t s);
    // The first byte of the code page whose code point is code; -1 when none
    // (or in UTF-8 mode).
    int byte_of(int code) const;

    int32_t num_tokens;             // next free token number; 1 after construction
    uint32_t token_map[256];        // per byte (code page) or code point below 128: packed entry
    uint32_t token_list[256];       // per token: its character (byte of the code page, or code point)
    AVLMap<unsigned>* unicode_map;  // code point >= 128 -> packed sequence; created on first use
    const int32_t* charset;         // the code page's byte -> code point table; null in UTF-8 mode

  private:
    // Collects the tokens of seq behind the n tokens of *acc (at most four).
    // False when some did not fit.
    static bool append_tokens(uint32_t* acc, int* n, uint32_t seq);
    int apply_pairs(const TeraPairTable& table);
    int apply_decomps(const TeraDecompTable& table);
    // UTF-8 mode: the code points of a from set ("-" first or last, ranges).
    // Calls visit for each; stops early when visit returns false.
    template <class F>
    static void for_each_set_code(const char* set, F visit);
    // The concatenated tokens of the characters of text in the current mode.
    uint32_t text_tokens(const char* text);
    void set_glob(int c, unsigned char token);
};
