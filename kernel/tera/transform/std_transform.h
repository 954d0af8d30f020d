// The standard transform (magic "STDX") and the any-to-Latin transform (magic
// "A2LX"), two built-in transforms of the registry (see transform.h).
//
// The standard transform performs one of fifteen simple edits chosen by its
// keyword, given in upper or lower case ("TRIM_ALL" or "trim_all"):
//
//   TeraTransform* t = TeraTransform::factory("FIRST_CHAR");
//   t->code("John  Fitzgerald Kennedy", &arena);   // "JFK"
//
// Texts are UTF-8 unless the transform was made for a single-byte code page
// (an encoding that names one of the built-in code pages). In UTF-8 texts the
// modes that cut by position never split a character: a cut that falls inside
// a character moves to the end of it, and the broken bar of PIPE2BROKEN is
// written as the two bytes of U+00A6. For single-byte texts every position is
// a byte and the broken bar is the byte 0xA6.
//
// The any-to-Latin transform ("ANY_TO_LATIN") romanises Cyrillic, Greek,
// Arabic and Hebrew letters through the romanisation tables of code_page.h;
// every other character stays, byte for byte.
//
// Neither transform uses a character map or keeps mutable state, so both may
// be used by several threads at once.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "tera/transform/transform.h"

// Modes of the standard transform; the keyword of each is its name without
// the prefix, in upper or lower case.
enum TeraStdMode : int32_t {
    TERA_STD_TRIM_LEFT = 0,             // leading white space removed
    TERA_STD_TRIM_RIGHT = 1,            // trailing white space removed
    TERA_STD_TRIM_ALL = 2,              // both, inner runs of white space become one blank
    TERA_STD_USE_PREFIX_3 = 3,          // the first three bytes
    TERA_STD_DEL_PREFIX_3 = 4,          // the text after its first three bytes
    TERA_STD_FIRST_CHAR = 5,            // the first character of every word, joined
    TERA_STD_FIRST_WORD = 6,            // the text before the first blank
    TERA_STD_DEL_FIRST = 7,             // the text after the first blank
    TERA_STD_TAB2SPACE = 8,             // every TAB becomes a blank
    TERA_STD_PIPE2BROKEN = 9,           // every "|" becomes the broken bar
    TERA_STD_NORM_PINYIN = 10,          // pinyin digraphs become one-character codes
    TERA_STD_REVERSE_NORM_PINYIN = 11,  // the codes of NORM_PINYIN become digraphs again
    TERA_STD_ADD_ELLIPSIS = 12,         // "..." appended
    TERA_STD_REMOVE_ELLIPSIS = 13,      // a final "..." removed
    TERA_STD_EMPTY_STR = 14,            // the empty text
};

// Number of standard modes.
constexpr int TERA_STD_MODES = 15;

// The first blank counts for FIRST_WORD and DEL_FIRST only among this many
// bytes from the start.
constexpr int TERA_STD_WORD_WINDOW = 256;

// Bit of the stored mode that marks a transform for single-byte texts (a
// transform for UTF-8 texts stores the plain mode).
constexpr int32_t TERA_STD_SINGLE_BYTE = 0x100;

class TeraStdTransform : public TeraTransform {
  public:
    // A transform of mode (0..14, see TeraStdMode; any other value gives
    // TRIM_ALL); singleByte: texts are of a single-byte code page.
    explicit TeraStdTransform(int32_t mode = TERA_STD_TRIM_ALL, bool singleByte = false);

    // The edited text in arena: null for a null text or arena, an empty text
    // for an empty one.
    char* code(const char* text, AceAttach* arena) override;
    // The stored mode: a 4-byte int, TERA_STD_SINGLE_BYTE added for
    // single-byte texts. -1 for a value that is no mode.
    int read(AceFile* file) override;
    int write(AceFile* file) override;
    int magic() const override;
    // Null name: TRIM_ALL. A keyword: its mode, for single-byte texts when
    // encoding names a built-in code page. Other names: null.
    TeraTransform* create(const char* name, const char* encoding) const override;
    TeraTransform* clone() const override;
    // False for NORM_PINYIN and REVERSE_NORM_PINYIN (their codes are compared
    // as they are), else true.
    bool use_field_map() const override;
    bool is_thread_safe() const override { return true; }

    int32_t get_mode() const { return mode; }
    bool is_single_byte() const { return singleByte; }

    // The mode of a keyword (either case form exactly), or -1.
    static int32_t mode_of(const char* keyword);
    // The upper-case keyword of a mode, or null.
    static const char* keyword_of(int32_t mode);

  private:
    int32_t mode;     // the edit, 0..14
    bool singleByte;  // positions are bytes and the broken bar is the byte 0xA6
};

// Pinyin digraph codes (NORM_PINYIN) as functions: the text with every
// lower-case digraph of the table replaced by its code, or every code by its
// digraph. Null for a null text or arena.
char* tera_norm_pinyin(const char* text, AceAttach* arena);
char* tera_reverse_norm_pinyin(const char* text, AceAttach* arena);

class TeraAnyToLatinTransform : public TeraTransform {
  public:
    // A transform for texts of the code page named encoding; a null or empty
    // name gives "ascii"; a name that is not a code page (such as "utf-8")
    // gives UTF-8 texts.
    explicit TeraAnyToLatinTransform(const char* encoding = nullptr);

    // Null for a null text or arena; a copy of the text when it holds no
    // letter of the four scripts; else the romanised text. Invalid UTF-8 in
    // UTF-8 mode throws the decoder's AceException.
    char* code(const char* text, AceAttach* arena) override;
    // The stored form: the encoding name as a string. read: -1 for a missing
    // name.
    int read(AceFile* file) override;
    int write(AceFile* file) override;
    int magic() const override;
    // Null name: "ascii". "ANY_TO_LATIN": for encoding (when not empty, else
    // "ascii"). Other names: null.
    TeraTransform* create(const char* name, const char* encoding) const override;
    TeraTransform* clone() const override;
    bool use_field_map() const override { return false; }
    bool is_thread_safe() const override { return true; }

    const char* get_encoding() const { return encoding; }
    // True when texts are UTF-8 (the encoding names no code page).
    bool is_utf8() const { return charset == nullptr; }

  private:
    void set_encoding(const char* name);

    AceAttach arena;         // holds the copied encoding name
    const char* encoding;    // the encoding name; "ascii" by default
    const int32_t* charset;  // the code page's byte -> code point table; null for UTF-8
};
