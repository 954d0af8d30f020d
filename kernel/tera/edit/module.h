// TeraModule: one bit module of an edit dictionary, and TeraModuleCache, the
// per-call rows of a query cut out of the bit modules.
//
// A bit module belongs to one token value. Its words run over the blocks of
// 64 slots of the dictionary: word sectionStart[b] + p has bit e set when slot
// 64·b + e holds the token at position p. A plain module keeps its words as
// 2·moduleLen 32-bit halves (low half first, 8-byte aligned so that the array
// can be read as 64-bit words); a coded module keeps a Huffman-coded stream of
// those halves under one of five fixed code tables, with escape values taken
// in order from `values`. A module whose token occurs nowhere keeps nothing.
//
// The five code tables are built once per process, on the first module made
// or read, and are read-only afterwards (safe from any thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ace/core/mem.h"

class AceFile;
class HuffmanTree;

// Code types of a module (TeraModule::codeType).
constexpr int TERA_MODULE_PLAIN = -1;
constexpr int TERA_MODULE_STANDARD_SPARSE = 0;
constexpr int TERA_MODULE_STANDARD_DENSE = 1;
constexpr int TERA_MODULE_FILTER_SPARSE = 2;
constexpr int TERA_MODULE_FILTER_MEDIUM = 3;
constexpr int TERA_MODULE_FILTER_DENSE = 4;
constexpr int TERA_MODULE_NUM_CODES = 5;

// Name of a code type: "NO TYPE YET" for -1, "STANDARD_SPARSE" .. "FILTER_DENSE"
// for 0 .. 4, "UNKNOWN" otherwise.
const char* tera_module_code_name(int codeType);
// The code table of a code type 0 .. 4 (built on first use); null otherwise.
const HuffmanTree* tera_module_code_table(int codeType);

// One bit module; a plain record whose five fields and reserved word are stored
// as they stand.
struct TeraModule {
    int compBytes;            // bytes of the coded stream; 0 for a plain module
    unsigned char* compData;  // the coded stream (owned unless mapped); null for a plain module
    int numValues;            // 32-bit values in values
    uint32_t* values;         // plain: 2·moduleLen halves; coded: escape values (owned unless mapped)
    int codeType;             // TERA_MODULE_PLAIN or a code type 0 .. 4
    int reserved;             // 0 when made; read and written unchanged

    // Words first .. first + n - 1 of the module, or null when it has no words
    // (callers read null as a row of zeros). Plain: a pointer into the module.
    // Coded: the first 2·(first + n) halves decoded into a new block of arena
    // (null when arena is null or the stream is damaged).
    const uint64_t* get_words(int n, int first, AceAttach* arena) const;
    // The words of a plain module in place; null for a coded module or one without words.
    const uint64_t* plain_words() const {
        return compBytes == 0 && numValues > 0 ? reinterpret_cast<const uint64_t*>(values) : nullptr;
    }
    // Gives a module without words a zeroed plain array of moduleLen words;
    // leaves a module with words as it is. 0; -1 for a negative moduleLen.
    int alloc(int moduleLen);
    // The writable words of a plain module (after alloc); null otherwise.
    uint64_t* words() {
        return compBytes == 0 && numValues > 0 ? reinterpret_cast<uint64_t*>(values) : nullptr;
    }
    // Frees the array of a plain module whose words are all zero.
    void drop_if_empty(int moduleLen);
    // Frees what the module owns (nothing of a mapped module) and zeroes the
    // record (codeType -1).
    void release(int mapped);
    // Turns a plain module of moduleLen words into a coded one of table
    // codeType (words that the table cannot code become escape values).
    // 0 (a module without words stays as it is); -1 for a bad code type.
    int encode(int moduleLen, int codeType);
    // Decodes all 2·moduleLen halves of a coded module into out (moduleLen
    // words). 0; -1 when the stream or the escape values run out or a table
    // is missing.
    int decode_all(int moduleLen, uint64_t* out) const;

    // The stored record: compBytes, numValues, reserved, codeType, then the
    // coded bytes and the values, each 8-byte aligned. Reading checks the
    // record against moduleLen (a plain module has 0 or 2·moduleLen values,
    // a coded one decodes to exactly 2·moduleLen halves inside its stream).
    // 0; -1 with a check report (the record then holds nothing).
    int read(AceFile* file, int moduleLen);
    int save(AceFile* file) const;
};

// The rows of one query over a range of blocks: moduleLen words from the
// first word of the range, per query position. Everything comes from the
// cache's own arena and lives as long as the cache. One call, one thread.
class TeraModuleCache {
  public:
    // Rows of moduleLen words (the words of the call's block range); tokens at
    // or above numModules (the length of the module arrays given to the calls)
    // get the zero row.
    explicit TeraModuleCache(int moduleLen, int numModules = 256);
    ~TeraModuleCache() = default;
    TeraModuleCache(const TeraModuleCache&) = delete;
    TeraModuleCache& operator=(const TeraModuleCache&) = delete;

    AceAttach* arena() { return &arena_; }
    void* malloc(size_t size) { return arena_.malloc(static_cast<int64_t>(size)); }
    void* calloc(size_t size) { return arena_.calloc(static_cast<int64_t>(size)); }
    int module_len() const { return moduleLen_; }

    // One row per query position (query_len positions: a group of alternatives
    // is one position; 250 gives the ones row, 253 to 255 and tokens without
    // words the zero row). Null for bad arguments or a failed decode.
    const uint64_t** prepare(const TeraModule* bitModule, const char* tokenstr, int query_len, int firstWord);
    // prepare with a second set of modules; none is ever made, so the second
    // set is ignored and *half (when given) becomes 0.
    const uint64_t** prepare_half(const TeraModule* bitModule, const char* tokenstr, int query_len,
                                  int firstWord, const TeraModule* second, int* half);
    // Rows of a segment query (one per position that is not 254 or 255) and
    // its control list in control (runs of at most max_segment positions, -1
    // per 255, -2 per 254, ended by 0; room for 2·strlen(tokenstr) + 2
    // entries). The rows array ends with a null pointer. Null
    // for a 254 without a run before it, a 255 right after a 254, a query
    // ending in the middle of a 254 marker, or bad arguments.
    const uint64_t** segments(const TeraModule* bitModule, const char* tokenstr, int firstWord, int* control,
                              int max_segment);
    // The pieces of a wildcard query cut at its 255 tokens: *nmod rows, piece
    // k shifted so that pieces in order give growing words; the first piece
    // anchored at position unless the query starts with 255, the last at the
    // entry end unless it ends with 255. position holds moduleLen + 1 words:
    // ones at every block's first word and at the word behind the last block
    // (where the last block's entries end). *offset is the final shift. Null
    // for bad arguments or an unclosed group.
    const uint64_t** wildcard(const TeraModule* bitModule, const uint64_t* position, const char* tokenstr,
                              int firstWord, int* nmod, int* offset);

    // The cached row of a token 1 .. 249 (zero row for a module without
    // words); null on a failed decode.
    const uint64_t* token_row(const TeraModule* bitModule, int token, int firstWord);
    // The shared row of zeros and of ones (made on first use).
    const uint64_t* zero_row();
    const uint64_t* ones_row();

  private:
    // Row of a group of alternatives starting behind the 251 at *p; *p moves
    // behind the closing 252 (or to the end). Null on failure.
    const uint64_t* group_row(const TeraModule* bitModule, const unsigned char** p, int firstWord);
    // Row of the position at *p (token, 250, 253..255 or group); moves *p.
    const uint64_t* position_row(const TeraModule* bitModule, const unsigned char** p, int firstWord);

    AceAttach arena_;                         // every row and array handed out
    int moduleLen_;                           // words per row
    int numModules_;                          // entries of the module arrays; higher tokens match nothing
    int rowFirst_ = -1;                       // first word the cached token rows start at
    const TeraModule* rowModules_ = nullptr;  // modules the cached rows come from
    const uint64_t* rows_[256];               // cached token rows; null until needed
    uint64_t* zero_ = nullptr;                // row of zeros
    uint64_t* ones_ = nullptr;                // row of ones
};
