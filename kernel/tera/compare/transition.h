// TeraTransition: counts of the transitions between the map tokens of a list
// of strings, and a rating of how usual a new string is.
//
// Tables are indexed by token code (0..n-1, n the map's token count) and by n,
// which stands for the start and the end of a string: unigrams (n + 1),
// bigrams ((n + 1)^2) and, with trigrams, trigrams ((n + 1)^3), each entry a
// 32-bit count (saturating) and an 8-bit level. A level rises by one whenever
// its count reaches the threshold T[level] (4, 5, 6, 7, 8, 10, 12, 14, 17, 20,
// then twice the value four places before: about 4 levels per doubling) and
// stays at 110 after the last of the 110 thresholds.
//
// Stored under the magic "TRANS": trigrams flag (int), the map, count (int),
// penalty (char), the unigram counts and levels, then per row i the bigram
// counts and levels of row i, then (with trigrams) per (i, j) the trigram
// counts and levels; every array aligned to 8 bytes. A mapped object points
// into its file and refuses counting.
#pragma once

#include <cstdint>

#include "ace/io/wrap.h"
#include "tera/text/map.h"

class TeraTransition : public AceWrap {
  public:
    static constexpr int NUM_LEVELS = 110;

    // Copies map (the identity map when null); tables are made on first use.
    TeraTransition(const TeraMap* map, int trigrams);
    ~TeraTransition() override;

    // Counts the transitions of one string. 0; -1 for a null string or a
    // mapped (read-only) object.
    int stat(const char* string);
    // Counts the string of every entry of a ".tera" list. The number of
    // entries; -1 when the file cannot be opened or is read-only.
    int make(const char* path);
    // How unusual the string is (higher: less usual); 0 while nothing was
    // counted.
    int eval(const char* string) const;

    // "TRANS"; -1 (with a check report) for another magic, a damaged map or
    // tables that do not fit into the file.
    int read(AceFile* file) override;
    int save_with_magic(AceFile* file) override;

    // The threshold a count must reach to raise level k (0..109).
    static uint32_t threshold(int k);
    // Level and count of the unigram of a, of the bigram (a, b), of the
    // trigram (a, b, c) (n = the boundary); 0 outside the tables.
    int unigram_level(int a) const;
    int bigram_level(int a, int b) const;
    uint32_t bigram_count(int a, int b) const;
    int trigram_level(int a, int b, int c) const;

    int32_t trigrams;  // trigram tables are kept
    int32_t count;     // counted events (one per string, two with trigrams)
    uint8_t penalty;   // the level of count; the cost of an unmapped character
    int read_only;     // loaded from a mapped file

  private:
    // One table row: counts and levels of n + 1 entries.
    struct Row {
        uint32_t* counts;
        uint8_t* levels;
    };
    // Makes the tables (empty) unless they exist.
    void make_tables();
    // Frees what the object owns and forgets the tables.
    void release();
    // Counts one entry.
    static void bump(Row& row, int k);
    Row* bigram_row(int a) const { return &rows[a]; }
    Row* trigram_row(int a, int b) const { return &rows[size + static_cast<int64_t>(a) * size + b]; }
    // The code of the token for the tables, -1 for one outside them.
    int code(int token) const { return token > 0 && token < n ? token : -1; }

    TeraMap map;   // own copy
    int n;         // the map's token count: the boundary code
    int size;      // n + 1
    Row unigrams;  // one row
    Row* rows;     // size bigram rows, then size * size trigram rows (owned array)
    void* owned;   // the tables' storage when they are not borrowed from a mapping
    bool tables;   // the tables exist
};
