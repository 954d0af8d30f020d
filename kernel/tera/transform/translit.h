// Transliteration and pinyin: two transforms that romanise text from built-in
// tables.
//
// The transliteration transform (magic "TRLIT") replaces the characters of
// Indic, Korean, Japanese and Chinese scripts by Latin readings taken from one
// of six tables, with one character of lookahead for combinations such as
// "ki" + small "ya" = "kya":
//
//   type  keyword      content
//   0     "TRANSLIT"   Devanagari, kana, Hangul syllables, Han characters with
//                      Japanese readings (the default)
//   1     "CANTONESE"  Han characters in Jyutping with tone digits ("jat1")
//   2     "MANDARIN"   Han characters in pinyin with tone marks ("yī")
//   3     "KOREAN"     jamo and Hangul syllables in capitals ("GGYEOSS")
//   4     "JAPANESE"   kana in romaji, Han characters with their kun readings in
//                      capitals ("HITOTSU HITOTABI HAJIME")
//   5     "HINDI"      Devanagari ("a", "au", "q"; "a.n" for a with anusvara)
//
// Characters without a record pass unchanged, so Latin text comes out byte for
// byte as it went in. The pinyin transform (magic "PINYX", name "PINYIN") writes
// the pinyin readings of the Chinese characters of a text and drops every other
// character. Its table is also the input of the Kanji map (map_kanji.h).
//
// The tables are generated from the Unicode character database by
// scripts/gen_translit_tables.py (tables in translit_tables_gen.cpp). Each is
// turned into its records on first use, once per process, and is constant
// afterwards; the transforms hold no mutable state, although they report
// is_thread_safe false.
#pragma once

#include <cstdint>

#include "tera/transform/transform.h"

// Kinds of a transliteration record.
constexpr int32_t TERA_TRANSLIT_HEADER = 0;     // record 0 of a table
constexpr int32_t TERA_TRANSLIT_PLAIN = 2;      // replacement text only
constexpr int32_t TERA_TRANSLIT_LOOKAHEAD = 3;  // replacement text and a lookahead table

// Number of transliteration tables (types 0 to 5).
constexpr int TERA_TRANSLIT_TYPES = 6;

// One 24-byte record of a transliteration table. Record 0 is the header (code
// point 0, kind 0, text "", count = number of records including the header);
// records 1 to count - 1 follow in ascending code point order. A lookahead
// table has the same form and holds records of kind 2 only.
struct TeraTranslitRecord {
    int32_t code;      // code point; 0 in the header
    int32_t kind;      // TERA_TRANSLIT_PLAIN or TERA_TRANSLIT_LOOKAHEAD; 0 in the header
    const char* text;  // replacement (UTF-8, NUL-terminated)
    union {
        const TeraTranslitRecord* lookahead;  // kind 3: the table of the next character
        intptr_t count;                       // header: records including the header
    };
};

// The table of a type (0 to 5), header first; null for another type. Built on
// first use (thread-safe), constant and alive until the process ends.
const TeraTranslitRecord* tera_translit_table(int type);
// The keyword of a type ("TRANSLIT", ...); null for another type.
const char* tera_translit_keyword(int type);
// The type of a keyword (matched exactly); -1 for null or another text.
int tera_translit_type(const char* keyword);
// Binary search of code among records 1 to count - 1 of a table (or of a
// lookahead table); null when absent or for a null table.
const TeraTranslitRecord* tera_translit_find(const TeraTranslitRecord* table, int code);

// One 16-byte record of the pinyin table.
struct TeraPinyinRecord {
    int32_t code;      // code point; 0 in the terminating record
    int32_t padding;   // 0
    const char* text;  // readings with tone marks, several separated by blanks; null at the end
};

// The pinyin table: records in ascending code point order, then a terminating
// record of code point 0. Stores the number of records (without the
// terminator) in *count when count is given. Built on first use, constant.
const TeraPinyinRecord* tera_pinyin_table(int* count = nullptr);
// The readings of a code point; null when it has none.
const char* tera_pinyin_find(int code);

// The transliteration transform.
class TeraTranslitTransform final : public TeraTransform {
  public:
    // A transform of the given type (0 to 5; another value gives type 0).
    explicit TeraTranslitTransform(int type = 0);

    // Each character found in the table becomes its replacement: a record
    // with a lookahead table that finds the next character gives that
    // record's text for both characters; else the record's own text.
    // Characters without a record are copied unchanged. Null for a null text
    // or arena. Invalid UTF-8 throws the decoder's AceException; a lookahead
    // record of another kind than 2 throws "Error: only one lookahead level
    // available - additional coding required\n".
    char* code(const char* text, AceAttach* arena) override;
    // Reads the type (4-byte int); -1 for a type outside 0 to 5.
    int read(AceFile* file) override;
    // Writes the type as a 4-byte int.
    int write(AceFile* file) override;
    int magic() const override;
    // Null name: type 0. Else null for an encoding other than "utf-8", the
    // type of a keyword of the table above, null for other names.
    TeraTransform* create(const char* name, const char* encoding) const override;
    TeraTransform* clone() const override;
    bool use_field_map() const override { return false; }
    bool is_thread_safe() const override { return false; }

    int type() const { return type_; }

  private:
    int32_t type_;  // 0 to 5; the table is tera_translit_table(type_)
};

// The pinyin transform. No fields; nothing is stored.
class TeraPinyinTransform final : public TeraTransform {
  public:
    TeraPinyinTransform() = default;

    // The readings of the characters of text that have one, concatenated
    // without separators (each reading keeps its inner blanks); every other
    // character is dropped, so a Latin text gives "". Null for a null text or
    // arena. Invalid UTF-8 throws the decoder's AceException.
    char* code(const char* text, AceAttach* arena) override;
    int magic() const override;
    // A null name or "PINYIN" gives a transform, other names null; the
    // encoding is not checked.
    TeraTransform* create(const char* name, const char* encoding) const override;
    TeraTransform* clone() const override;
    bool use_field_map() const override { return false; }
    bool is_thread_safe() const override { return false; }
};
