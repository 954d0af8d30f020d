// The stemming transform (magic "SNWBX"): reduces a text to its stem with the
// Snowball stemmers of libstemmer, so that inflected forms of a word agree.
//
//   TeraTransform* t = TeraTransform::factory("STEM_EN");
//   t->code("Running", &arena);   // "run"
//
// The text is lower-cased first (through the lower-case pairs of code_page.h;
// the Turkish stemmer gets the dotless i for "I") and then stemmed as one
// word. Texts are UTF-8, or ISO-8859-1 bytes when the transform was made for
// any other encoding.
//
// A language and encoding that the library cannot serve is refused when the
// transform is made (create throws) or read (read fails), so that a working
// transform never fails later on that account.
//
// Each call makes its own stemmer and the transform is only read, so one
// transform may be used by several threads at once.
#pragma once

#include "ace/core/mem.h"
#include "tera/transform/transform.h"

// Stemmer encodings.
constexpr const char* TERA_STEM_UTF8 = "UTF_8";
constexpr const char* TERA_STEM_LATIN1 = "ISO_8859_1";

class TeraStemTransform : public TeraTransform {
  public:
    // A transform for a libstemmer language code and encoding (TERA_STEM_UTF8
    // or TERA_STEM_LATIN1); null for either leaves it unset (see code).
    // Nothing is checked here: create and read check.
    explicit TeraStemTransform(const char* language = nullptr, const char* encoding = nullptr);

    // Null for a null text or arena; an empty copy for an empty text; else the
    // stem of the lower-cased text in arena. Throws AceException with the
    // detail "Unsupported language and/or encoding (%s/%s)!" when no stemmer
    // can be made (an unset language or encoding), and the decoder's
    // AceException for invalid UTF-8 in UTF-8 mode.
    char* code(const char* text, AceAttach* arena) override;
    // The stored form: language and encoding as two strings. read fails (-1)
    // for a language and encoding the library cannot serve; both missing is
    // accepted (an unset transform, as the default one is stored).
    int read(AceFile* file) override;
    int write(AceFile* file) override;
    int magic() const override;
    // Null name: an unset transform. A keyword "STEM_DA" ... "STEM_PORTER":
    // its language, with TERA_STEM_UTF8 for the encoding "utf-8" (or null),
    // else TERA_STEM_LATIN1. Throws AceException "Language '%s' doesn't work
    // without UTF-8 encoding!" (the language code) when the library cannot
    // stem the language in ISO-8859-1 (Russian, Romanian, Turkish, Hungarian),
    // and "Unsupported language and/or encoding (%s/%s)!" for any other pair
    // it cannot serve. Other names: null.
    TeraTransform* create(const char* name, const char* encoding) const override;
    TeraTransform* clone() const override;
    bool use_field_map() const override { return true; }
    bool is_thread_safe() const override { return true; }

    const char* get_language() const { return language; }
    const char* get_encoding() const { return encoding; }

    // The language code of a keyword, or null.
    static const char* language_of(const char* keyword);
    // True when the library offers a stemmer for language and encoding.
    static bool is_supported(const char* language, const char* encoding);

  private:
    void set(const char* language, const char* encoding);

    AceAttach arena;       // holds the two texts
    const char* language;  // libstemmer language code; null when unset
    const char* encoding;  // TERA_STEM_UTF8 or TERA_STEM_LATIN1; null when unset
};
