// The natives of TeraMapConfig: the editable description of a character
// mapping (code page, tokens, mappings, ready-made mapping groups, special
// characters) and its compilation into TeraMap objects. A compiled map holds
// its own copy of the tables: the configuration may go while it lives.
#include "com_tallimar_rin_TeraMapConfig.h"

#include <initializer_list>

#include "ace/core/exception.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/text/map_scripts.h"
#include "tera/transform/map_kanji.h"

namespace {

// A code page numbers its tokens from 1: the count set_tokens gives is one
// more. A UTF-8 configuration reports nothing.
int set_tokens(TeraMapConfig* c, const char* tokens) {
    const int n = c->set_tokens(tokens);
    return c->is_utf8() ? 0 : n;
}

// The first characters of the six texts as the special characters. A special
// character is one byte: the lead byte of a longer character would stand for
// every character it starts.
int map_specials(TeraMapConfig* c, std::initializer_list<const char*> texts) {
    char first[6];
    int i = 0;
    for (const char* text : texts) {
        if (static_cast<unsigned char>(text[0]) >= 0x80) {
            return -1;
        }
        first[i++] = text[0];
    }
    return c->map_specials(first[0], first[1], first[2], first[3], first[4], first[5]);
}

// The ready-made groups the flags name, in the fixed order of the groups
// whatever the order of the flags; the codes or-ed.
int complex_mappings(TeraMapConfig* c, bool map_upper, bool map_accents, bool expand_umlauts,
                     bool alpha_to_digits, bool map_spaces, bool expand_accents, bool expand_compat,
                     bool any_to_latin, bool map_whitespaces) {
    int rc = 0;
    if (map_upper) rc |= c->map_upper();
    if (map_spaces) rc |= c->map_spaces();
    if (map_whitespaces) rc |= c->map_whitespaces();
    if (alpha_to_digits) rc |= c->map_ocr_chars();
    if (expand_compat) rc |= c->expand_compat();
    if (map_accents) rc |= c->deaccentuate();
    if (expand_accents) rc |= c->expand_accents();
    if (any_to_latin) rc |= c->any_to_latin();
    if (expand_compat) rc |= c->expand_compat();
    if (expand_umlauts) rc |= c->expand_umlauts();
    return rc;
}

}  // namespace

#include "rin_rows_TeraMapConfig.inc"
