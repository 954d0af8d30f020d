/*
 * Turns a text into its stem in two steps: the text is lower-cased code point by code point, then
 * passed as one word to a libstemmer stemmer that lives only for that call. The sole state of a
 * transform is its language and encoding pair, copied into its own arena and replaced by a read.
 * Keywords become such pairs in create, and is_supported tests a pair by making a stemmer and
 * dropping it. The same encoding value later picks both the way the text is walked and the
 * stemmer, so the two cannot disagree.
 */
#include "tera/transform/stem_transform.h"

#include <libstemmer.h>

#include <climits>
#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/io/file.h"
#include "tera/text/code_page.h"
#include "tera/text/utf8.h"

namespace {

struct StemKeyword {
    const char* keyword;
    const char* language;
};

const StemKeyword stemKeywords[] = {
    {"STEM_DA", "da"}, {"STEM_NL", "nl"}, {"STEM_EN", "en"}, {"STEM_FI", "fi"},
    {"STEM_FR", "fr"}, {"STEM_DE", "de"}, {"STEM_HU", "hu"}, {"STEM_IT", "it"},
    {"STEM_NO", "no"}, {"STEM_PT", "pt"}, {"STEM_RO", "ro"}, {"STEM_RU", "ru"},
    {"STEM_ES", "es"}, {"STEM_SV", "sv"}, {"STEM_TR", "tr"}, {"STEM_PORTER", "porter"},
};

constexpr int32_t DOTLESS_I = 0x131;

int32_t stem_magic() {
    static const int32_t magic = ace_str_to_magic("SNWBX");
    return magic;
}

const char* or_null(const char* text) {
    return text ? text : "(null)";
}

// Owns one stemmer for the length of a call.
class Stemmer {
  public:
    // A null argument or a pair libstemmer refuses leaves stemmer null instead of throwing, so
    // callers test the member before use.
    Stemmer(const char* language, const char* encoding)
        : stemmer(language && encoding ? sb_stemmer_new(language, encoding) : nullptr) {}
    ~Stemmer() {
        if (stemmer) sb_stemmer_delete(stemmer);
    }
    // A copy would hold the same pointer and delete the stemmer twice.
    Stemmer(const Stemmer&) = delete;
    Stemmer& operator=(const Stemmer&) = delete;

    sb_stemmer* stemmer;
};

[[noreturn]] void throw_unsupported(const char* language, const char* encoding) {
    throw AceException(nullptr, "Unsupported language and/or encoding (%s/%s)!", or_null(language),
                       or_null(encoding));
}

// The lower-case form of code point c for language.
int32_t lower(int32_t c, bool turkish, const TeraPairTable& pairs) {
    if (turkish && c == 'I') return DOTLESS_I;
    const TeraCharPair* pair = pairs.find(c);
    return pair ? pair->to : c;
}

// The lower-cased text: UTF-8 characters, or ISO-8859-1 bytes.
std::string lower_text(const char* text, bool utf8, bool turkish) {
    TeraPairTable pairs = tera_get_pairs(TERA_LOWER_PAIRS);
    std::string out;
    out.reserve(std::strlen(text) + 8);
    if (utf8) {
        char buffer[TERA_UTF8_MAX];
        for (const char* p = text; *p;) {
            int c = 0;
            p += utf8_decode(&c, p);
            // Re-encoded because the length can change: a Turkish "I" is one byte and becomes the
            // two bytes C4 B1.
            out.append(buffer, static_cast<size_t>(utf8_encode(lower(c, turkish, pairs), buffer)));
        }
        return out;
    }
    const int32_t* latin1 = tera_get_charset_map("iso8859-1");
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        int32_t c = latin1 ? latin1[*p] : *p;
        if (c < 0) continue;
        int32_t l = lower(c, turkish, pairs);
        // Below 128 byte and code point agree, so no search is needed. Above it the page is
        // searched backwards: byte C4 (Ä) has the lower-case form E4, and the loop finds byte E4.
        if (l < 128) {
            out.push_back(static_cast<char>(l));
            continue;
        }
        // The byte whose code point it is; characters the page lacks are dropped.
        for (int b = 128; b < 256; b++)
            if ((latin1 ? latin1[b] : b) == l) {
                out.push_back(static_cast<char>(b));
                break;
            }
    }
    return out;
}

TeraStemTransform stemPrototype;

}  // namespace

TeraTransform* tera_stem_prototype() {
    return &stemPrototype;
}

TeraStemTransform::TeraStemTransform(const char* lang, const char* enc)
    : language(nullptr), encoding(nullptr) {
    set(lang, enc);
}

void TeraStemTransform::set(const char* lang, const char* enc) {
    language = lang ? arena.strdup(lang) : nullptr;
    encoding = enc ? arena.strdup(enc) : nullptr;
}

const char* TeraStemTransform::language_of(const char* keyword) {
    if (!keyword) return nullptr;
    for (const StemKeyword& k : stemKeywords)
        if (std::strcmp(keyword, k.keyword) == 0) return k.language;
    return nullptr;
}

bool TeraStemTransform::is_supported(const char* lang, const char* enc) {
    // Encodings other than the two are turned away before libstemmer is asked, because code can
    // only lower-case text in these two.
    if (!lang || !enc) return false;
    if (std::strcmp(enc, TERA_STEM_UTF8) != 0 && std::strcmp(enc, TERA_STEM_LATIN1) != 0) return false;
    Stemmer s(lang, enc);
    return s.stemmer != nullptr;
}

char* TeraStemTransform::code(const char* text, AceAttach* out) {
    if (!text || !out) return nullptr;
    // Returns before the pair is looked at, so even an unset transform answers an empty text.
    if (!*text) return out->strdup("");
    bool utf8 = encoding && std::strcmp(encoding, TERA_STEM_UTF8) == 0;
    if (!utf8 && (!encoding || std::strcmp(encoding, TERA_STEM_LATIN1) != 0))
        throw_unsupported(language, encoding);
    Stemmer s(language, encoding);
    if (!s.stemmer) throw_unsupported(language, encoding);
    // The language cannot be null here, since a null one gave no stemmer and has already thrown.
    std::string lowered = lower_text(text, utf8, std::strcmp(language, "tr") == 0);
    // Measured after lower-casing, which can lengthen the text, because libstemmer takes the
    // length as an int.
    if (lowered.size() > size_t(INT_MAX))
        throw AceException(nullptr, "Text of %zu bytes is too long to stem", lowered.size());
    const sb_symbol* stem = sb_stemmer_stem(s.stemmer, reinterpret_cast<const sb_symbol*>(lowered.data()),
                                            static_cast<int>(lowered.size()));
    if (!stem) throw AceException(nullptr, "Out of memory while stemming (%s/%s)", language, encoding);
    int length = sb_stemmer_length(s.stemmer);
    // The stem lies in the stemmer's own buffer, so it is copied out before s is destroyed.
    return out->strdup(reinterpret_cast<const char*>(stem), length < 0 ? 0 : length);
}

int TeraStemTransform::read(AceFile* file) {
    if (!file) return -1;
    AceAttach scratch;
    char* lang = file->get_string_attach(&scratch);
    char* enc = file->get_string_attach(&scratch);
    // An unset transform stays unset (its calls report the unsupported pair);
    // a set one must be one the library serves.
    if ((lang || enc) && !is_supported(lang, enc)) return -1;
    // Freed only once the new pair has passed, so a refused read keeps the old one. The new
    // strings lie in scratch and survive this.
    arena.free_all();
    set(lang, enc);
    return 0;
}

int TeraStemTransform::write(AceFile* file) {
    if (!file) return -1;
    file->put_string(language);
    return file->put_string(encoding);
}

int TeraStemTransform::magic() const {
    return stem_magic();
}

TeraTransform* TeraStemTransform::create(const char* name, const char* enc) const {
    if (!name) return new TeraStemTransform();
    const char* lang = language_of(name);
    if (!lang) return nullptr;
    // The comparison is exact: "cp1251", for one, selects ISO-8859-1, which is then refused for
    // Russian.
    bool utf8 = !enc || std::strcmp(enc, "utf-8") == 0;
    const char* stemEncoding = utf8 ? TERA_STEM_UTF8 : TERA_STEM_LATIN1;
    // Checked once here, so that a transform that exists can always stem.
    if (!is_supported(lang, stemEncoding)) {
        if (!utf8) throw AceException(nullptr, "Language '%s' doesn't work without UTF-8 encoding!", lang);
        throw_unsupported(lang, stemEncoding);
    }
    return new TeraStemTransform(lang, stemEncoding);
}

TeraTransform* TeraStemTransform::clone() const {
    return new TeraStemTransform(language, encoding);
}
