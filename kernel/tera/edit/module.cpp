// Bit modules (plain and coded) and the per-call query rows.
#include "tera/edit/module.h"

#include <cstring>
#include <mutex>

#include "ace/container/huffman.h"
#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "tera/text/utf8.h"

// ---------------------------------------------------------------------------
// The five code tables

namespace {

// This pattern is both the escape symbol of the tables and a possible half of a module (32 set
// bits). A genuine all-ones half therefore has to travel as an escape value, since the decoder
// could not tell it from the symbol.
constexpr uint32_t ESCAPE = 0xFFFFFFFFu;

// Occurrence counts of the symbol classes per table: zero, one bit, two bits,
// three bits (0: the class is not in the table), escape.
struct CodeCounts {
    int64_t zero, one, two, three, escape;
};
// The row index is the code type, and a saved module stores just that index, not the code itself.
// Changing a count or the order of the rows changes the codes derived here, so modules already
// coded could no longer be decoded correctly.
constexpr CodeCounts CODE_COUNTS[TERA_MODULE_NUM_CODES] = {
    {4000, 20, 1, 0, 300},       // STANDARD_SPARSE
    {20000, 180, 10, 1, 15000},  // STANDARD_DENSE
    {3300, 50, 1, 0, 500},       // FILTER_SPARSE
    {24000, 330, 15, 1, 75000},  // FILTER_MEDIUM
    {8000, 200, 10, 1, 19000},   // FILTER_DENSE
};

HuffmanTree* codeTables[TERA_MODULE_NUM_CODES];
std::once_flag codeTablesOnce;

// Without the three-bit class a table has 1 + 32 + 496 + 1 = 530 symbols; with it, 4960 more,
// which makes 5490. A half with more set bits than its table covers has no symbol and needs an
// escape value.
void build_code_tables() {
    for (int t = 0; t < TERA_MODULE_NUM_CODES; t++) {
        const CodeCounts& c = CODE_COUNTS[t];
        HuffmanStat stat;
        stat.add(0, c.zero);
        for (int a = 0; a < 32; a++) {
            stat.add(1u << a, c.one);
            for (int b = a + 1; b < 32; b++) {
                stat.add((1u << a) | (1u << b), c.two);
                if (c.three > 0)
                    for (int d = b + 1; d < 32; d++) stat.add((1u << a) | (1u << b) | (1u << d), c.three);
            }
        }
        stat.add(ESCAPE, c.escape);
        HuffmanTree* tree = new HuffmanTree();
        // A table that cannot be made leaves its entry null. The other tables are still built, and
        // encoding or decoding with this code type then returns -1.
        if (tree->make(&stat) < 0) {
            ace_check_failed(__FILE__, __LINE__, "codeTable.make(&stat)", t, -1);
            delete tree;
            continue;
        }
        tree->find_code(0);  // builds the encoder now, so the table is never changed later
        codeTables[t] = tree;
    }
}

// Decodes count halves of a coded module into out. 0, or -1 when a table is
// missing, the escape values run out or the stream is read beyond its end.
int decode_halves(const TeraModule* m, int64_t count, uint32_t* out) {
    const HuffmanTree* tree = tera_module_code_table(m->codeType);
    if (!tree || !m->compData || m->compBytes <= 0) return -1;
    AceBitReader reader(m->compData, m->compData + m->compBytes);
    // Index of the next unused escape value. The stream does not say which value belongs to which
    // escape symbol; the pairing rests on both being in the order in which encode met them.
    int next = 0;
    for (int64_t i = 0; i < count; i++) {
        uint32_t v = reader.decode(tree);
        if (v == ESCAPE) {
            if (next >= m->numValues || !m->values) return -1;
            v = m->values[next++];
        }
        out[i] = v;
    }
    // Bits taken beyond the last byte are zeros the reader supplied.
    if (reader.overrun * 8 > reader.bitCount) return -1;
    return 0;
}

}  // namespace

const char* tera_module_code_name(int codeType) {
    static const char* const names[] = {"STANDARD_SPARSE", "STANDARD_DENSE", "FILTER_SPARSE", "FILTER_MEDIUM",
                                        "FILTER_DENSE"};
    if (codeType == TERA_MODULE_PLAIN) return "NO TYPE YET";
    if (codeType >= 0 && codeType < TERA_MODULE_NUM_CODES) return names[codeType];
    return "UNKNOWN";
}

const HuffmanTree* tera_module_code_table(int codeType) {
    if (codeType < 0 || codeType >= TERA_MODULE_NUM_CODES) return nullptr;
    // Threads that arrive during the first build wait here until all five entries are set. After
    // that the array is read without a lock, which holds because nothing writes to it again.
    std::call_once(codeTablesOnce, build_code_tables);
    return codeTables[codeType];
}

// ---------------------------------------------------------------------------
// TeraModule

const uint64_t* TeraModule::get_words(int n, int first, AceAttach* arena) const {
    // The two cases differ in lifetime: a plain result points into the module and lasts as long as
    // its array, a coded one lasts as long as the arena.
    if (n < 0 || first < 0) return nullptr;
    if (compBytes == 0) {
        if (numValues <= 0 || !values) return nullptr;
        // The range is counted in halves and in 64 bits, so first + n cannot overflow. With
        // numValues 20 (10 words), first 4 and n 6 give 20 and pass; n 7 gives 22 and yields null.
        if (2 * (static_cast<int64_t>(first) + n) > numValues) return nullptr;
        return reinterpret_cast<const uint64_t*>(values) + first;
    }
    if (!arena) return nullptr;
    // Codes vary in length, so there is no way to jump to word first: decoding starts at the
    // beginning of the stream and the words before first are decoded and skipped. The cost grows
    // with first + n, not with n.
    int64_t words = static_cast<int64_t>(first) + n;
    uint64_t* block = static_cast<uint64_t*>(arena->malloc(words * 8 + 8));
    if (decode_halves(this, 2 * words, reinterpret_cast<uint32_t*>(block)) < 0) return nullptr;
    return block + first;
}

int TeraModule::alloc(int moduleLen) {
    // The upper limit keeps 2 * moduleLen within an int: 2^29 words give numValues 2^30.
    if (moduleLen < 0 || moduleLen > (1 << 29)) return -1;
    // Both counts are tested because a coded module without escape values has numValues 0 and
    // still holds words.
    if (compBytes != 0 || numValues != 0) return 0;
    // Make sure the module's tables exist before the first module is in use.
    tera_module_code_table(0);
    if (moduleLen == 0) return 0;
    values = static_cast<uint32_t*>(ace_alloc_fill(static_cast<size_t>(moduleLen) * 8, 0));
    if (!values) return -1;
    numValues = 2 * moduleLen;
    codeType = TERA_MODULE_PLAIN;
    compBytes = 0;
    compData = nullptr;
    return 0;
}

// The array is handed to operator delete, so this may be called only on a module that owns its
// values, not on a mapped one.
void TeraModule::drop_if_empty(int moduleLen) {
    if (compBytes != 0 || numValues == 0 || !values) return;
    const uint64_t* w = reinterpret_cast<const uint64_t*>(values);
    int n = numValues / 2;
    for (int i = 0; i < n; i++)
        if (w[i]) return;
    AceMem::operator delete(values);
    values = nullptr;
    numValues = 0;
}

// The flag must match how the module was read: the arrays of a mapped module lie inside the file
// mapping and must not be freed one by one. The record is reset in both cases, so a second call
// finds nothing left to free.
void TeraModule::release(int mapped) {
    if (!mapped) {
        AceMem::operator delete(compData);
        AceMem::operator delete(values);
    }
    compBytes = 0;
    compData = nullptr;
    numValues = 0;
    values = nullptr;
    codeType = TERA_MODULE_PLAIN;
    reserved = 0;
}

int TeraModule::encode(int moduleLen, int codeType_) {
    // The bit writer takes a non-const tree although the table is shared by all threads. The cast
    // relies on build_code_tables having built the encoder already, so that coding does not alter
    // the tree.
    HuffmanTree* tree = const_cast<HuffmanTree*>(tera_module_code_table(codeType_));
    if (!tree) return -1;
    if (compBytes != 0) return -1;
    if (numValues == 0 || !values) return 0;
    if (numValues != 2 * moduleLen) return -1;
    // Room for the size of the plain array plus 16 bytes: 20 halves get 96 bytes. A stream that
    // would grow beyond this sets the writer's overflow flag and the module stays plain.
    int64_t capacity = static_cast<int64_t>(numValues) * 4 + 16;
    unsigned char* buffer = static_cast<unsigned char*>(ace_alloc_fill(capacity, 0));
    // Sized for the worst case, in which every half becomes an escape value.
    uint32_t* escapes = static_cast<uint32_t*>(AceMem::operator new(static_cast<size_t>(numValues) * 4 + 8));
    AceBitWriter writer(buffer, capacity);
    int numEscapes = 0;
    // For example, 0x5 has two set bits and is a symbol of every table, so it is coded directly.
    // 0x1F has five set bits, so put refuses it; the escape symbol goes into the stream and 0x1F
    // into escapes.
    for (int i = 0; i < numValues; i++) {
        // The escape pattern itself is not a symbol: it goes out as an escape value.
        if (values[i] == ESCAPE || writer.put(tree, values[i]) < 0) {
            writer.put(tree, ESCAPE);
            escapes[numEscapes++] = values[i];
        }
    }
    int64_t bytes = writer.flush();
    // Up to this point the module has not been touched, so a failure returns it with its plain
    // words intact. The fields are replaced only once the stream is complete.
    if (writer.overflow || bytes <= 0) {
        AceMem::operator delete(buffer);
        AceMem::operator delete(escapes);
        return -1;
    }
    AceMem::operator delete(values);
    compData = buffer;
    compBytes = static_cast<int>(bytes);
    values = escapes;
    numValues = numEscapes;
    if (numEscapes == 0) {
        AceMem::operator delete(escapes);
        values = nullptr;
    }
    codeType = codeType_;
    return 0;
}

int TeraModule::decode_all(int moduleLen, uint64_t* out) const {
    if (moduleLen < 0 || !out) return -1;
    if (compBytes == 0) {
        // A module without words stands for a row of zeros, so out is filled instead of reporting
        // an error.
        if (numValues == 0) {
            memset(out, 0, static_cast<size_t>(moduleLen) * 8);
            return 0;
        }
        if (numValues != 2 * moduleLen || !values) return -1;
        memcpy(out, values, static_cast<size_t>(moduleLen) * 8);
        return 0;
    }
    return decode_halves(this, 2 * static_cast<int64_t>(moduleLen), reinterpret_cast<uint32_t*>(out));
}

int TeraModule::read(AceFile* file, int moduleLen) {
    // The record is emptied first, so that a failed check or an exception further down leaves no
    // stale pointers that a later release would free.
    compBytes = numValues = reserved = 0;
    compData = nullptr;
    values = nullptr;
    codeType = TERA_MODULE_PLAIN;
    int cb = file->get_int();
    int nv = file->get_int();
    int res = file->get_int();
    int ct = file->get_int();
    ACE_CHECK(cb >= 0 && nv >= 0, cb, -1);
    ACE_CHECK(cb == 0 || (ct >= 0 && ct < TERA_MODULE_NUM_CODES), ct, -1);
    // The product is formed in 64 bits, so a large moduleLen cannot wrap around and match nv by
    // accident.
    ACE_CHECK(cb != 0 || nv == 0 || static_cast<int64_t>(nv) == 2 * static_cast<int64_t>(moduleLen), nv, -1);
    int mapped = file->is_mapped();
    unsigned char* data = nullptr;
    uint32_t* vals = nullptr;
    AceBoundedReader in(file);
    ACE_CHECK(in.get_array(&data, cb), cb, -1);
    if (nv) {
        // From here on data is already loaded but not yet owned by the record. Both ways of
        // failing, the size test and an exception from get_array, must free it by hand unless it
        // is mapped.
        if (!in.fits_at(nv, 4, 8)) {
            if (!mapped) AceMem::operator delete(data);
            return ace_check_failed(__FILE__, __LINE__, "numValues * 4 <= bytes left", nv, -1);
        }
        try {
            in.get_array(&vals, nv);
        } catch (...) {
            if (!mapped) AceMem::operator delete(data);
            throw;
        }
    }
    compBytes = cb;
    compData = data;
    numValues = nv;
    values = vals;
    reserved = res;
    codeType = ct;
    // Plain values are later read in place as 64-bit words. The fields are set by now, so release
    // can clean up both arrays.
    if (vals && (reinterpret_cast<uintptr_t>(vals) & 7) != 0) {
        release(mapped);
        return ace_check_failed(__FILE__, __LINE__, "module values 8-byte aligned", nv, -1);
    }
    if (cb) {
        // A coded module must decode to exactly its moduleLen words inside its
        // stream and escape values; checked once here so that use needs no checks.
        AceAttach scratch;
        // The decoded words are thrown away; just the success of the pass counts. Loading a coded
        // module therefore costs one full decode, for a mapped file too.
        uint32_t* halves = static_cast<uint32_t*>(scratch.malloc(static_cast<int64_t>(moduleLen) * 8 + 8));
        if (decode_halves(this, 2 * static_cast<int64_t>(moduleLen), halves) < 0) {
            release(mapped);
            return ace_check_failed(__FILE__, __LINE__, "decode(compData, compBytes, values, numValues)", cb,
                                    -1);
        }
    }
    return 0;
}

// The order of the four integers differs from the order of the struct's fields and must stay the
// same as in read. A module without words is stored as these four integers alone.
int TeraModule::save(AceFile* file) const {
    file->put_int(compBytes);
    file->put_int(numValues);
    file->put_int(reserved);
    file->put_int(codeType);
    if (compBytes) file->put_arr(compBytes, compData, 8);
    if (numValues) file->put_arr(static_cast<int64_t>(numValues) * 4, values, 8);
    return 0;
}

// ---------------------------------------------------------------------------
// TeraModuleCache

namespace {

// Number of positions of a token string (a group counting once); -1 for an
// unclosed group.
int count_positions(const unsigned char* p) {
    // The bytes 5, 251, 7, 9, 252, 250 give 3: the token, the group and the any-token. A 255
    // counts as well, so for a wildcard query the result is an upper bound used for sizing.
    int n = 0;
    while (*p) {
        if (*p == TERA_TOKEN_ALT_OPEN) {
            p++;
            while (*p && *p != TERA_TOKEN_ALT_CLOSE) p++;
            if (!*p) return -1;
        }
        p++;
        n++;
    }
    return n;
}

}  // namespace

TeraModuleCache::TeraModuleCache(int moduleLen, int numModules)
    : moduleLen_(moduleLen < 0 ? 0 : moduleLen), numModules_(numModules) {
    for (auto& r : rows_) r = nullptr;
}

const uint64_t* TeraModuleCache::zero_row() {
    if (!zero_) zero_ = static_cast<uint64_t*>(arena_.calloc(static_cast<int64_t>(moduleLen_) * 8 + 8));
    return zero_;
}

const uint64_t* TeraModuleCache::ones_row() {
    if (!ones_) {
        ones_ = static_cast<uint64_t*>(arena_.malloc(static_cast<int64_t>(moduleLen_) * 8 + 8));
        memset(ones_, 0xFF, static_cast<size_t>(moduleLen_) * 8);
        ones_[moduleLen_] = 0;
    }
    return ones_;
}

// The cache holds rows for one pair of module array and first word at a time. Changing either
// clears the row pointers but not the arena, so rows handed out earlier stay valid; going back to
// the former pair fetches its rows again.
const uint64_t* TeraModuleCache::token_row(const TeraModule* bitModule, int token, int firstWord) {
    if (!bitModule || token <= 0 || token >= 250 || firstWord < 0) return nullptr;
    if (bitModule != rowModules_ || firstWord != rowFirst_) {
        // Rows of another module set or range: start over.
        for (auto& r : rows_) r = nullptr;
        rowModules_ = bitModule;
        rowFirst_ = firstWord;
    }
    if (rows_[token]) return rows_[token];
    const uint64_t* row;
    if (token >= numModules_) {
        row = zero_row();
    } else {
        const TeraModule* m = &bitModule[token];
        // get_words returns null both for a module without words and for a failed decode. Testing
        // for the empty module first lets null below mean failure only.
        if (m->compBytes == 0 && m->numValues == 0) {
            row = zero_row();
        } else {
            row = m->get_words(moduleLen_, firstWord, &arena_);
            if (!row) return nullptr;
        }
    }
    rows_[token] = row;
    return row;
}

const uint64_t* TeraModuleCache::group_row(const TeraModule* bitModule, const unsigned char** p,
                                           int firstWord) {
    const unsigned char* s = *p;
    const uint64_t* cur = nullptr;
    uint64_t* own = nullptr;
    for (; *s && *s != TERA_TOKEN_ALT_CLOSE; s++) {
        int t = *s;
        const uint64_t* r;
        if (t == TERA_TOKEN_ANY)
            r = ones_row();
        else if (t >= TERA_TOKEN_ALT_OPEN)
            r = zero_row();
        else
            r = token_row(bitModule, t, firstWord);
        if (!r) return nullptr;
        if (!cur) {
            cur = r;
        } else {
            // The first alternative is used in place, so a group of one costs no copy. At the
            // second one the row is copied before the OR, because cur may be a cached row, a
            // shared row or the module's own words.
            if (!own) {
                own = static_cast<uint64_t*>(arena_.malloc(static_cast<int64_t>(moduleLen_) * 8 + 8));
                memcpy(own, cur, static_cast<size_t>(moduleLen_) * 8);
                own[moduleLen_] = 0;
                cur = own;
            }
            for (int i = 0; i < moduleLen_; i++) own[i] |= r[i];
        }
    }
    if (*s == TERA_TOKEN_ALT_CLOSE) s++;
    *p = s;
    // A group without alternatives matches nothing. An unclosed group ends at the string's
    // terminator without an error, and *p stays on that terminator so that the caller's loop
    // stops.
    return cur ? cur : zero_row();
}

const uint64_t* TeraModuleCache::position_row(const TeraModule* bitModule, const unsigned char** p,
                                              int firstWord) {
    // The caller must make sure that *p is not at the terminator. At least one byte is consumed
    // here, which is what lets the callers' loops end.
    int t = **p;
    if (t == TERA_TOKEN_ALT_OPEN) {
        (*p)++;
        return group_row(bitModule, p, firstWord);
    }
    (*p)++;
    if (t == TERA_TOKEN_ANY) return ones_row();
    if (t >= TERA_TOKEN_ANY) return zero_row();
    return token_row(bitModule, t, firstWord);
}

const uint64_t** TeraModuleCache::prepare(const TeraModule* bitModule, const char* tokenstr, int query_len,
                                          int firstWord) {
    if (!bitModule || !tokenstr || query_len < 0 || firstWord < 0) return nullptr;
    int timed = use_time_analysis(ACE_TA_WALL);
    if (timed) time_analysis_printf(ACE_TA_WALL, ACE_TA_OPEN, "%s:%d", "TeraModuleCache::prepare", 320);
    const uint64_t** rows =
        static_cast<const uint64_t**>(arena_.malloc(static_cast<int64_t>(query_len + 1) * sizeof(uint64_t*)));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenstr);
    int i = 0;
    for (; i < query_len && *p; i++) {
        rows[i] = position_row(bitModule, &p, firstWord);
        if (!rows[i]) {
            // Leaves the loop instead of returning, so that the time analysis opened above is
            // closed on failure too.
            rows = nullptr;
            break;
        }
    }
    // A token string shorter than query_len matches nothing at the missing positions.
    if (rows)
        for (; i < query_len; i++) rows[i] = zero_row();
    if (timed) time_analysis_close(ACE_TA_WALL, 1);
    return rows;
}

const uint64_t** TeraModuleCache::prepare_half(const TeraModule* bitModule, const char* tokenstr,
                                               int query_len, int firstWord, const TeraModule* second,
                                               int* half) {
    if (half) *half = 0;
    return prepare(bitModule, tokenstr, query_len, firstWord);
}

// Rows and control list are built side by side: rows holds the positions without gaps, and control
// tells how to divide them. On a null return control may be partly filled and lack its closing 0.
const uint64_t** TeraModuleCache::segments(const TeraModule* bitModule, const char* tokenstr, int firstWord,
                                           int* control, int max_segment) {
    if (!bitModule || !tokenstr || !control || max_segment <= 0 || firstWord < 0) return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenstr);
    size_t length = strlen(tokenstr);
    const uint64_t** rows =
        static_cast<const uint64_t**>(arena_.malloc(static_cast<int64_t>(length + 1) * sizeof(uint64_t*)));
    int numRows = 0;
    int c = 0;  // next control entry
    int k = 0;  // positions of the current run (negative: inside a 254 marker)
    while (*p) {
        int t = *p;
        if (t == TERA_TOKEN_ALT_SEG) {
            // A 254 takes the last position of the run before it and the two positions after it,
            // so k restarts at -2 and reaches 0 when the marker is complete. The tokens 5 6 254 7
            // 8 9 give control 1, -2, 1, 0 and six minus one, that is five, rows.
            if (k < 1) return nullptr;
            if (k - 1 > 0) control[c++] = k - 1;
            control[c++] = -2;
            k = -2;
            p++;
        } else if (t == TERA_TOKEN_STAR) {
            if (k < 0) return nullptr;
            if (k > 0) control[c++] = k;
            control[c++] = -1;
            k = 0;
            p++;
        } else {
            const uint64_t* r = position_row(bitModule, &p, firstWord);
            if (!r) return nullptr;
            rows[numRows++] = r;
            // A full run is written out and the current position opens the next one. Seven
            // positions with max_segment 3 give 3, 3, 1.
            if (k + 1 > max_segment) {
                control[c++] = max_segment;
                k = 1;
            } else {
                k++;
            }
        }
    }
    if (k < 0) return nullptr;
    if (k > 0) control[c++] = k;
    control[c] = 0;
    rows[numRows] = nullptr;
    return rows;
}

const uint64_t** TeraModuleCache::wildcard(const TeraModule* bitModule, const uint64_t* position,
                                           const char* tokenstr, int firstWord, int* nmod, int* offset) {
    if (!bitModule || !position || !tokenstr || !nmod || !offset || firstWord < 0) return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenstr);
    int query_len = count_positions(p);
    if (query_len < 0) {
        ace_check_failed(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", query_len, -1);
        return nullptr;
    }
    const int len = moduleLen_;
    // Zeroed because a null entry means that the piece has not begun; the loop below relies on it.
    const uint64_t** pieces =
        static_cast<const uint64_t**>(arena_.calloc(static_cast<int64_t>(query_len + 1) * sizeof(uint64_t*)));
    int cur = 0;
    int j;
    // j is the distance from a piece's word to its latest token. Starting at -1 with position as
    // the piece, the first token is combined at shift 0, directly on the block's first word. After
    // a leading 255 there is no anchor, and the first token's row is itself the piece at shift 0.
    if (*p != TERA_TOKEN_STAR) {
        pieces[0] = position;  // the first piece starts at the entry start
        j = -1;
    } else {
        j = 0;
    }
    // Every piece is a full row of len words; words shifted in from beyond the
    // range are zero.
    auto new_row = [&]() {
        uint64_t* r = static_cast<uint64_t*>(arena_.malloc(static_cast<int64_t>(len) * 8 + 8));
        r[len] = 0;
        return r;
    };
    while (*p) {
        if (*p == TERA_TOKEN_STAR) {
            // Consecutive 255 tokens, or one at the start, open no empty piece.
            if (pieces[cur]) cur++;
            p++;
            continue;
        }
        const uint64_t* r = position_row(bitModule, &p, firstWord);
        if (!r) return nullptr;
        // The AND goes to a new row because the current piece may be the caller's position, a
        // cached row or a module's own words.
        if (pieces[cur]) {
            j++;
            uint64_t* tmp = new_row();
            const uint64_t* piece = pieces[cur];
            for (int w = 0; w < len; w++) tmp[w] = w + j < len ? piece[w] & r[w + j] : 0;
            pieces[cur] = tmp;
        } else if (j == 0) {
            pieces[cur] = r;
        } else {
            // j is kept from the piece before, not reset. For A B 255 C it is 1, so C at position
            // 2 appears at word 1, behind word 0 where A B begins; C at position 1 would overlap B
            // and appears at word 0. Later pieces thus need a strictly larger word.
            uint64_t* tmp = new_row();
            for (int w = 0; w < len; w++) tmp[w] = w + j < len ? r[w + j] : 0;
            pieces[cur] = tmp;
        }
    }
    if (pieces[cur]) {
        // The last piece must end at the entry's last position.
        uint64_t* tmp = new_row();
        const uint64_t* piece = pieces[cur];
        // The word behind the last token must be the first word of a block. In A B, j is 1, so a
        // match at word w needs position[w + 2]; the test uses <= because position has one word
        // more than a row.
        int shift = j + 1;
        for (int w = 0; w < len; w++) tmp[w] = w + shift <= len ? piece[w] & position[w + shift] : 0;
        pieces[cur] = tmp;
        cur++;
    }
    *nmod = cur;
    *offset = j;
    // A B 255 C yields two pieces and offset 1. A query of nothing but 255 tokens yields no piece,
    // and a query ending in 255 skips the end test above.
    return pieces;
}
