// DastStringStorage: the values of a base field by entry id.
//
// One of four kinds:
//   0 none     the field keeps no values
//   1 strings  an owned TeraIndex holds the string of every entry id
//   2 numbers  an owned AceVarBitArray holds the number of every entry id
//   3 method   the field's method shows the string of an entry (not owned)
// Entry 0 is the empty value: a null or empty text looks up as 0 in every
// kind. Comparisons use the index's collation when it has one, the embedded
// "ascii" order for texts without numbers, and numbers by value (texts that
// are not numbers first) in a numeric storage.
//
// Stored form (inside the field block "BFLD1"): int kind, int count, then
// kind 1 the "TIDX" block, kind 2 the AceVarBitArray block, kinds 0 and 3
// nothing.
//
// A built storage is read-only and may be used by several threads, each with
// its own arena; add_entry and read need exclusive access.
#pragma once

#include <cstdint>

#include "tera/text/collation.h"

class AceAttach;
class AceFile;
class AceVarBitArray;
class DastBaseMethod;
class TeraIndex;

class DastStringStorage {
  public:
    enum Kind { NONE = 0, STRINGS = 1, NUMBERS = 2, METHOD = 3 };

    // Storages come from the kernel allocator.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    // An empty storage (kind 0).
    DastStringStorage() = default;
    // Kind 1 over strings (owned; null gives kind 0); count = its line count.
    explicit DastStringStorage(TeraIndex* strings);
    // Kind 2 over numbers (owned; null gives kind 0); count = its cell count.
    explicit DastStringStorage(AceVarBitArray* numbers);
    // Kind 3: method (not owned) shows the strings of count entries.
    DastStringStorage(DastBaseMethod* method, int count);
    // Deletes the index or the array.
    ~DastStringStorage();
    DastStringStorage(const DastStringStorage&) = delete;
    DastStringStorage& operator=(const DastStringStorage&) = delete;

    // Stores text under id: kind 1 as the index's line, kind 2 its decimal
    // value in cell id (which must exist and hold the value). count becomes at
    // least id. 0; -1 for kinds 0 and 3, a text that is not a number (kind 2)
    // or a line the index refuses.
    int add_entry(unsigned id, const char* text);
    // The entry of text: 0 for a null or empty text. Kind 1: mode 0 the equal
    // entry, mode 1 the first and mode -1 the last entry whose string begins
    // with text. Kind 2: text parsed as a decimal number and searched in the
    // same modes (AceVarBitArray::find). -1 when nothing matches, for a text
    // that is not a number (kind 2) and for kinds 0 and 3. arg is unused.
    int lookup(const char* text, int mode, int arg) const;
    // The value of id: kind 1 the index's line, kind 2 the number in decimal
    // (in arena), kind 3 the method's show. Null for an unknown id or kind 0.
    const char* get(unsigned id, AceAttach* arena) const;
    // Kind 2: the number of id; -1 otherwise or for an unknown id.
    int64_t get_number(unsigned id) const;
    // Negative, 0 or positive as a sorts before, with or after b; a null text
    // sorts after every other. n is the collation's prefix flag.
    int compare(const char* a, const char* b, int n) const;
    // The collation of the string index, or null.
    const TeraCollation* get_collation() const;
    // True for kinds 1 and 2 (the storage holds the values itself).
    bool holds_values() const { return kind == STRINGS || kind == NUMBERS; }

    // Kind 1: makes a hash table of the entries' strings, so that a lookup of
    // an equal entry (mode 0) takes a few string reads instead of a binary
    // search (a build looks up every value of every record). Its answers are
    // those of the binary search: a text found equal in the table gives its
    // entry only when the entry before it sorts before the text (the first of
    // a run of equal entries), anything else goes to the binary search, and
    // without a collation (plain byte order) a text not in the table is not
    // in the index. Not made when the entries are out of order (the binary
    // search's answers are then kept as they are) or for other kinds.
    // True when made. Not stored; add_entry drops it.
    bool make_lookup_table();
    // Frees the table made by make_lookup_table.
    void drop_lookup_table();
    // Many mode-0 look-ups one after the other (a build looks up every value
    // of every record): a look-up through the lookup table waits on three
    // reads at random places, the table's slot, the entry's place in the
    // index and the entry's string. hint_lookup asks for one of them without
    // waiting, by stage: 0 the slot of hash (lookup_hash of the text), 1 the
    // place of the entry the slot names, 2 that entry's string; each stage
    // reads what the one before asked for, so a caller asks for the stages
    // of a text in order, some look-ups apart, and then looks the text up
    // with lookup_hashed, which answers as lookup (text, 0, 0). Nothing
    // without a table.
    static uint64_t lookup_hash(const char* text);
    void hint_lookup(uint64_t hash, int stage) const;
    int lookup_hashed(const char* text, uint64_t hash) const;
    // Kind 1, plain strings of at most MAX_LINE_TABLE entries: keeps the
    // place of every entry's string, so that get answers with one read of
    // the table instead of finding the block and passing over the strings
    // before it in the block (the evaluation reads the string of every
    // value it rates anew). get's answers are the same. Made by read; not
    // stored; add_entry drops it. True when made.
    bool make_line_table();
    void drop_line_table();
    // Asks the processor for the first bytes of id's string without waiting
    // (through the line table; nothing without one).
    void hint(unsigned id) const;
    static constexpr unsigned MAX_LINE_TABLE = 1u << 20;

    // Reads the block; kind 3 takes method (which must be given). 0; -1 with
    // a check report for a damaged block (the storage is then empty).
    int read(AceFile* file, DastBaseMethod* method);
    // Writes the block. 0.
    int save(AceFile* file) const;

    // Parses a whole text as an unsigned decimal number (blanks around it
    // allowed). False for anything else, an empty text or an overflow.
    static bool parse_number(const char* text, uint64_t* value);

    TeraIndex* strings = nullptr;       // kind 1 (owned)
    AceVarBitArray* numbers = nullptr;  // kind 2 (owned)
    DastBaseMethod* method = nullptr;   // kind 3 (not owned)
    int kind = NONE;                    // 0 none, 1 strings, 2 numbers, 3 method
    int count = 0;                      // entries held (raised by add_entry)
    TeraAscii comparison;               // the "ascii" order of texts without collation

  private:
    // Frees the index and the array and returns to kind 0.
    void reset();
    // read without the guard against short reads.
    int read_block(AceFile* file, DastBaseMethod* method);
    // The prefix range search of kind 1.
    int lookup_strings(const char* text, int mode) const;
    // Mode 0 through the lookup table: the entry, -1 when the text is not
    // there, -2 when the binary search must answer.
    int lookup_table(const char* text, uint64_t hash) const;
    // The tag bits of hash in a table slot, with the masks of the slot's id
    // and of its order flag.
    uint32_t table_tag(uint64_t hash, uint32_t* idMask, uint32_t* first) const;

    // The lookup table: per slot 0 (free) or the entry id + 1 in the low
    // tableIdBits bits, above them (below 32 id bits) a flag set when the
    // entry sorts after the entry before it, and the top bits of the string's
    // hash above those.
    uint32_t* table_ = nullptr;
    uint64_t tableMask_ = 0;
    // The line table: per entry the offset of its string in the index's
    // buffer, NO_LINE for an entry that reads as "".
    static constexpr uint32_t NO_LINE = UINT32_MAX;
    uint32_t* lines_ = nullptr;
    unsigned lineCount_ = 0;
    int tableIdBits_ = 32;
};
