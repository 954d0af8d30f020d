// TeraPhoneticTransform: the phonetic transform (magic "FONEX"). It replaces
// each word of a text by a code under which words that sound or look alike
// agree:
//   EXOPHONE  a phonetic code of this system: vowels kept (A E I -> E, O U ->
//             O), similar consonants merged, repeats collapsed
//   SOUNDEX   American Soundex with a lower-case first letter, and y treated
//             like h and w (it does not separate equal digits)
//   METAPHONE the first published Metaphone rules with a few variants (WH at
//             the start gives H, CK gives C, G is silent before N anywhere, H
//             is written whenever it is reached, repeats collapse by code)
//   SHAPE     a code of letter shapes (M -> II, C -> O, m -> rr, d -> ot ...)
//   KOELNER   Cologne phonetics after German preprocessing (umlauts and ß
//             expanded, digits spelled as German number words)
//
// Every code comes in two modes: single-byte text (read in "iso8859-1", in
// "ascii" for SHAPE) and UTF-8 text. Codes are texts of their own, compared
// through an identity map, so use_field_map answers false.
//
// A text is first freed of glob characters (every "*" and "]" removed, a
// group in square brackets replaced by its first member), then split at every
// blank; each word is coded and the codes are joined with one blank each, so
// runs of blanks stay. A word that yields no letters gives an empty code.
//
// Each code reads its words through a prepared TeraMap, built once per
// process on first use (one per code and input kind, under a one-time
// initialisation of its own) and read-only afterwards; the transform itself
// holds nothing but its mode.
#pragma once

#include <cstdint>

#include "tera/transform/transform.h"

class AceAttach;
class AceFile;
class TeraMap;

class TeraPhoneticTransform : public TeraTransform {
  public:
    // The modes: an even mode reads single-byte text, the odd mode after it the
    // same code over UTF-8.
    enum Mode : int32_t {
        EXOPHONE = 0,
        EXOPHONE_UTF8 = 1,
        SOUNDEX = 2,
        SOUNDEX_UTF8 = 3,
        METAPHONE = 4,
        METAPHONE_UTF8 = 5,
        SHAPE = 6,
        SHAPE_UTF8 = 7,
        KOELNER = 8,
        KOELNER_UTF8 = 9,
    };
    // Number of modes; valid modes are 0 to this minus 1.
    static constexpr int32_t NUM_MODES = 10;

    // A transform of mode m; a mode outside 0..9 gives mode 0.
    explicit TeraPhoneticTransform(int32_t m = EXOPHONE);
    ~TeraPhoneticTransform() override;

    // The codes of the words of text, joined by blanks, in arena. Null for a
    // null text (or arena), an empty text for an empty one. In the UTF-8
    // modes invalid UTF-8 throws the decoder's AceException
    // "ERROR: non UTF-8 char in stream".
    char* code(const char* text, AceAttach* arena) override;
    // Reads the mode (a 4-byte int). 0; -1 (mode unchanged) for a mode
    // outside 0..9.
    int read(AceFile* file) override;
    // Writes the mode as a 4-byte int; the result of the write (-1 for a null
    // file).
    int write(AceFile* file) override;
    // The packed magic "FONEX".
    int magic() const override;
    // Null name: mode 0. "EXOPHONE", "SOUNDEX", "METAPHONE", "SHAPE",
    // "KOELNER" (exactly): the single-byte mode of that code when an encoding
    // other than "utf-8" (in any case) is given, else its UTF-8 mode. Other
    // names: null.
    TeraTransform* create(const char* name, const char* encoding) const override;
    // A transform of the same mode.
    TeraTransform* clone() const override;
    // False: codes are compared through an identity map.
    bool use_field_map() const override;
    // False (as the registry's table has it for this transform).
    bool is_thread_safe() const override;

    // The mode, 0 to 9.
    int32_t get_mode() const { return mode; }
    // The keyword of mode m ("EXOPHONE" ... "KOELNER"); null outside 0..9.
    static const char* mode_keyword(int32_t m);
    // The prepared map mode m reads its words through (SHAPE shares one map
    // for both modes), built on first use; null outside 0..9. Shared and
    // read-only: never delete or change it.
    static const TeraMap* prepared_map(int32_t m);

  private:
    int32_t mode;  // which code, and whether texts are UTF-8 (odd modes)
};
