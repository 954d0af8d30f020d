/*
 * Expands compact generated arrays into records with direct pointers and rewrites UTF-8 text by a
 * binary search for each decoded character. A table is built on first request and then shared by
 * the transforms that use it, so constructing, cloning or loading a transform builds nothing.
 * Transliteration collects its output in a growing string and keeps unmatched characters; pinyin
 * measures the output first, then fills a buffer of exactly that size. Both results are placed in
 * the caller's arena. A saved transliteration transform holds just its table number, so loading it
 * needs the same numbering of tables.
 */
#include "tera/transform/translit.h"

#include <cstring>
#include <mutex>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/io/file.h"
#include "tera/text/utf8.h"
#include "tera/transform/translit_tables_gen.h"

// Checked only where pointers have 8 bytes: two 4-byte integers, the text pointer and the 8-byte
// union make 24, and the pinyin record without the union makes 16.
static_assert(sizeof(void*) != 8 || sizeof(TeraTranslitRecord) == 24, "24-byte transliteration records");
static_assert(sizeof(void*) != 8 || sizeof(TeraPinyinRecord) == 16, "16-byte pinyin records");

namespace {

// The position of a keyword is its type number, which is also what write stores, so reordering
// this list changes the meaning of saved transforms.
const char* const translit_keywords[TERA_TRANSLIT_TYPES] = {"TRANSLIT", "CANTONESE", "MANDARIN",
                                                            "KOREAN",   "JAPANESE",  "HINDI"};

// The count occupies the same union member as the lookahead pointer, so the kind must be tested
// before either is read.
void set_header(TeraTranslitRecord* record, intptr_t count) {
    record->code = 0;
    record->kind = TERA_TRANSLIT_HEADER;
    record->text = tera_gen_translit_text;  // offset 0: ""
    record->count = count;
}

// textOffset is a byte offset into the one text pool shared by all tables; the record points into
// the pool and owns nothing.
void set_plain(TeraTranslitRecord* record, int32_t code, int32_t textOffset) {
    record->code = code;
    record->kind = TERA_TRANSLIT_PLAIN;
    record->text = tera_gen_translit_text + textOffset;
    record->lookahead = nullptr;
}

// The records of one generated table: the table itself, then every lookahead
// table behind it, in one block. Never freed: the tables live as long as the
// process (transforms on other threads may use them until it ends).
const TeraTranslitRecord* build_table(const TeraTranslitGenTable& gen) {
    // Each lookahead table is described by three integers: the index of its owner in the main
    // table, its first pool entry and its number of entries.
    const int32_t* heads = gen.lookahead;
    // Every table needs one extra record for its header. A main table of 3 records with one
    // lookahead table of 2 takes 4 + 3 = 7 records.
    size_t total = size_t(gen.count) + 1;
    for (int i = 0; i < gen.numLookahead; i++) total += size_t(heads[3 * i + 2]) + 1;
    auto* records = new TeraTranslitRecord[total];
    set_header(records, gen.count + 1);
    for (int i = 0; i < gen.count; i++) set_plain(records + 1 + i, gen.codes[i], gen.texts[i]);
    TeraTranslitRecord* sub = records + gen.count + 1;
    for (int i = 0; i < gen.numLookahead; i++) {
        int index = heads[3 * i], first = heads[3 * i + 1], n = heads[3 * i + 2];
        set_header(sub, n + 1);
        for (int k = 0; k < n; k++)
            set_plain(sub + 1 + k, tera_gen_translit_lookahead_pool[first + k][0],
                      tera_gen_translit_lookahead_pool[first + k][1]);
        // The index counts from 0 without the header, hence the 1. The text set by set_plain stays
        // in place, because code falls back to it when the next character does not match.
        records[1 + index].kind = TERA_TRANSLIT_LOOKAHEAD;
        records[1 + index].lookahead = sub;
        sub += n + 1;
    }
    return records;
}

const TeraPinyinRecord* build_pinyin() {
    auto* records = new TeraPinyinRecord[TERA_GEN_PINYIN_RECORDS + 1];
    for (int i = 0; i < TERA_GEN_PINYIN_RECORDS; i++)
        records[i] = {tera_gen_pinyin_codes[i], 0, tera_gen_translit_text + tera_gen_pinyin_texts[i]};
    // The terminator has code 0, which breaks the ascending order, so a search must stop before
    // it.
    records[TERA_GEN_PINYIN_RECORDS] = {0, 0, nullptr};
    return records;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables

const TeraTranslitRecord* tera_translit_table(int type) {
    // One flag for each type, so that asking for one table does not build the others; a thread
    // that arrives during a build waits until it is finished.
    static std::once_flag once[TERA_TRANSLIT_TYPES];
    static const TeraTranslitRecord* tables[TERA_TRANSLIT_TYPES];
    // The range must be checked before type is used as an index into the flags.
    if (type < 0 || type >= TERA_TRANSLIT_TYPES) return nullptr;
    std::call_once(once[type], [type] { tables[type] = build_table(tera_gen_translit_tables[type]); });
    return tables[type];
}

const char* tera_translit_keyword(int type) {
    return type >= 0 && type < TERA_TRANSLIT_TYPES ? translit_keywords[type] : nullptr;
}

int tera_translit_type(const char* keyword) {
    if (!keyword) return -1;
    for (int t = 0; t < TERA_TRANSLIT_TYPES; t++)
        if (std::strcmp(keyword, translit_keywords[t]) == 0) return t;
    return -1;
}

const TeraTranslitRecord* tera_translit_find(const TeraTranslitRecord* table, int code) {
    if (!table) return nullptr;
    // Starting at 1 keeps the header's code 0 from being found as a character. A table with only a
    // header has count 1, so high is 0 and the loop does not run.
    intptr_t low = 1, high = table[0].count - 1;
    while (low <= high) {
        intptr_t mid = low + (high - low) / 2;
        int c = table[mid].code;
        if (c == code) return table + mid;
        if (c < code)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return nullptr;
}

const TeraPinyinRecord* tera_pinyin_table(int* count) {
    // The language guarantees that a local static is initialised once, even when several threads
    // arrive together.
    static const TeraPinyinRecord* table = build_pinyin();
    if (count) *count = TERA_GEN_PINYIN_RECORDS;
    return table;
}

const char* tera_pinyin_find(int code) {
    const TeraPinyinRecord* table = tera_pinyin_table();
    // The last index is the last real record; the terminator behind it is left out.
    int low = 0, high = TERA_GEN_PINYIN_RECORDS - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        int c = table[mid].code;
        if (c == code) return table[mid].text;
        if (c < code)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Transliteration transform

TeraTranslitTransform::TeraTranslitTransform(int type)
    : type_(type >= 0 && type < TERA_TRANSLIT_TYPES ? type : 0) {}

char* TeraTranslitTransform::code(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    const TeraTranslitRecord* table = tera_translit_table(type_);
    // Whole characters and whole replacement texts only, so that no UTF-8
    // character is ever cut; the first estimate is 4 bytes a character.
    std::string out;
    // Only a starting size: a reading such as "HITOTSU HITOTABI HAJIME" needs 23 bytes for one
    // character, and the string then grows.
    out.reserve(4 * size_t(utf8_count(text)) + 1);
    const char* p = text;
    while (*p) {
        int c = 0;
        int len = utf8_decode(&c, p);
        const char* next = p + len;
        const TeraTranslitRecord* r = tera_translit_find(table, c);
        if (!r) {
            out.append(p, size_t(len));
            p = next;
            continue;
        }
        // At the end of the text there is no next character to decode, so the terminating zero is
        // tested first and the record's own text is used.
        if (r->kind == TERA_TRANSLIT_LOOKAHEAD && *next) {
            int c2 = 0;
            int len2 = utf8_decode(&c2, next);
            const TeraTranslitRecord* r2 = tera_translit_find(r->lookahead, c2);
            if (r2) {
                if (r2->kind != TERA_TRANSLIT_PLAIN)
                    throw AceException(
                        "Error: only one lookahead level available - additional coding required\n");
                out.append(r2->text);
                // Both characters are consumed here. When the lookahead finds nothing, only the
                // first is, and the second gets its own turn in the loop: "きき" gives "ki" twice.
                p = next + len2;
                continue;
            }
        }
        out.append(r->text);
        p = next;
    }
    // The string ends with this call, so the result has to live in the arena.
    return arena->strdup(out.data(), int64_t(out.size()));
}

int TeraTranslitTransform::read(AceFile* file) {
    int32_t type = file->get_int();
    // Checked before the assignment, so a refused value leaves the transform with its former type.
    if (type < 0 || type >= TERA_TRANSLIT_TYPES)
        return ace_check_failed(__FILE__, __LINE__, "type >= 0 && type < TERA_TRANSLIT_TYPES", type, -1);
    type_ = type;
    return 0;
}

int TeraTranslitTransform::write(AceFile* file) {
    return file->put_int(type_);
}

int TeraTranslitTransform::magic() const {
    static const int32_t magic = ace_str_to_magic("TRLIT");
    return magic;
}

TeraTransform* TeraTranslitTransform::create(const char* name, const char* encoding) const {
    // A null name is answered before the encoding is looked at, so it gives type 0 even with
    // "cp1252".
    if (!name) return new TeraTranslitTransform(0);
    // A null encoding is accepted like "utf-8".
    if (encoding && std::strcmp(encoding, "utf-8") != 0) return nullptr;
    int type = tera_translit_type(name);
    return type < 0 ? nullptr : new TeraTranslitTransform(type);
}

TeraTransform* TeraTranslitTransform::clone() const {
    return new TeraTranslitTransform(type_);
}

// ---------------------------------------------------------------------------
// Pinyin transform

char* TeraPinyinTransform::code(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    // First pass: the length of the output.
    size_t length = 0;
    // This loop and the one below must select the same characters and readings, since the buffer
    // gets exactly the length summed here.
    for (const char* p = text; *p;) {
        int c = 0;
        p += utf8_decode(&c, p);
        if (const char* reading = tera_pinyin_find(c)) length += std::strlen(reading);
    }
    // Second pass from the start of the text: the readings.
    char* out = static_cast<char*>(arena->malloc(int64_t(length) + 1));
    char* w = out;
    for (const char* p = text; *p;) {
        int c = 0;
        p += utf8_decode(&c, p);
        if (const char* reading = tera_pinyin_find(c)) {
            size_t n = std::strlen(reading);
            std::memcpy(w, reading, n);
            w += n;
        }
    }
    *w = 0;
    return out;
}

int TeraPinyinTransform::magic() const {
    static const int32_t magic = ace_str_to_magic("PINYX");
    return magic;
}

TeraTransform* TeraPinyinTransform::create(const char* name, const char*) const {
    if (name && std::strcmp(name, "PINYIN") != 0) return nullptr;
    return new TeraPinyinTransform();
}

TeraTransform* TeraPinyinTransform::clone() const {
    return new TeraPinyinTransform();
}

// ---------------------------------------------------------------------------
// Registration: pinyin, then transliteration, both at priority 2.

namespace {

// Constructing these touches no table, so the order of static initialisation does not matter for
// the table data.
TeraPinyinTransform pinyinPrototype;
TeraTranslitTransform translitPrototype;

}  // namespace

// The caller gets a pointer to a static object and must not delete it; create and clone return new
// objects instead.
TeraTransform* tera_pinyin_prototype() {
    return &pinyinPrototype;
}
TeraTransform* tera_translit_prototype() {
    return &translitPrototype;
}
