// TeraFilter: the length filter of a filtered edit dictionary.
//
// A filtered dictionary keeps no bit per entry. Its build clusters the entries
// of each length so that neighbouring slots hold similar strings, and every
// aligned group of 2^filterLog slots becomes one row of this filter: the row's
// bit for token t at position p is set when any member of the group has t
// there. The filter is the same length-sectioned bit matrix as an unfiltered
// dictionary, over groups instead of entries, so the comparison kernels mark
// the groups whose best member could still reach a minimum quality; the
// dictionary then re-evaluates only the strings of the marked groups.
//
// Row r of length L stands for the dictionary slots
// E + (r - lengthSum[L-1]) * 2^filterLog and the 2^filterLog - 1 slots after
// it, E being the first dictionary slot of length L. The rows of every length
// are a multiple of 64, so no block of 64 rows mixes two lengths.
//
// Stored form (inside the edit dictionary's block): int numModules, int
// maxLength, int numEntry, int moduleLen, array lengthSum (maxLength ints),
// array sectionStart (numSections + 1 ints), then numModules module records as
// the edit dictionary writes them. numSections = (numEntry + 63) / 64. The
// slots' token counts follow as a block of their own (save_counts), when the
// dictionary's flags say so.
//
// A built or read filter is never changed by recall, scan or wildcard; every
// working array comes from per-call arenas and the marks from the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"
#include "tera/edit/kernels.h"
#include "tera/result/splitter.h"

class AceFile;
class AceReporter;
class TeraMap;
struct TeraModule;

// The distance levels of one query over the banded lengths of a filter (see
// TeraFilter::recall_levels): for length L (len_min .. len_max) with bound[L]
// >= 0, plane e of block b (first_block(L) <= b < first_block(L) + nb) is
// the word planes[L][e * nb + b - first_block(L)], the rows whose distance to
// the query is at most |query_len - L| + e, for e up to bound[L] - |query_len
// - L|. bound[L] < 0: L has no levels. Its arrays live in the arena of the
// call that made it.
struct TeraFilterLevels {
    int len_min = 1;
    int len_max = 0;
    int query_len = 0;
    const char* tokenstr = nullptr;  // the query the levels are of
    EditTableau tableau = nullptr;   // and the kernel (mode, swaps) they were made by
    int* bound = nullptr;            // [len_max + 1]
    uint64_t** planes = nullptr;     // [len_max + 1]
};

class TeraFilter {
  public:
    // Filters come from the kernel allocator.
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    TeraFilter();
    // Frees the arrays and modules (module data and arrays kept when mapped).
    ~TeraFilter();
    TeraFilter(const TeraFilter&) = delete;
    TeraFilter& operator=(const TeraFilter&) = delete;

    // Builds the filter. rows[L] is the number of rows of length L (0 for
    // length 0, a multiple of 64 otherwise), entryOrder the dictionary's token
    // strings in slot order (null or empty for spare slots), totalRows the sum
    // of rows, filterLog the group size's logarithm (1..5), dictLengthSum and
    // maxLength the dictionary's length table, numModules its token count.
    // Returns numEntry (the rows), -1 on bad arguments or allocation failure.
    int make(const int* rows, const char* const* entryOrder, int totalRows, int filterLog,
             const int* dictLengthSum, int maxLength, int numModules);

    // First block of the rows of length L: lengthSum[L-1] / 64 (0 for L <= 0).
    int first_block(int L) const;
    // Blocks of length L: (lengthSum[L] - lengthSum[L-1]) / 64.
    int num_blocks(int L) const;

    // Marks the rows (groups) of lengths len_min..len_max that may reach
    // min_value under the model: one mark word per block from
    // first_block(len_min) to lengthSum[len_max] / 64, in arena; bit i of
    // word k marks row 64 * (first_block(len_min) + k) + i. bits is the width
    // of the counters, num_help and edit_tableau the kernel chosen by the
    // caller. Null (with a check report) on failure.
    // levels (null for none; used only when made by recall_levels for this
    // same tokenstr and edit_tableau): the lengths whose bound the levels reach take their
    // marks from them instead of a pass of the distance bound; the marks are
    // the same.
    // deeper (null for none; len_max + 1 ints): for each length whose marks
    // come from the distance bound (the levels or its own pass) at a bound b
    // below TERA_WITHIN_MAX, the match count max(query_len, L) - b - 1: the
    // distance bound at b + 1 over the interleaved rows then leaves out only
    // rows that share fewer matches with the query; -1 for the other lengths.
    uint64_t* recall(const char* tokenstr, int bits, TeraModelFunc model, int min_value, int len_min,
                     int len_max, int num_help, EditTableau edit_tableau, AceAttach* arena,
                     const TeraFilterLevels* levels = nullptr, int* deeper = nullptr) const;

    // The levels of the distance bound for the lengths len_min .. len_max
    // that recall from min_value would mark with the distance bound, each at
    // the bound recall computes there (a recall from a higher minimum needs
    // a bound no larger at each length, so every such recall can take all
    // its banded marks from them). Lengths recall would count instead get
    // bound -1. *out's arrays come from arena. 0; -1 on failure (with a check
    // report).
    int recall_levels(const char* tokenstr, int bits, TeraModelFunc model, int min_value, int len_min,
                      int len_max, EditTableau edit_tableau, AceAttach* arena, TeraFilterLevels* out) const;

    // Word-wise marks of a split query: wordMarks[w] receives, for every word
    // w of the split, (lengthSum[len_max] / 64 - first_block(len_min)) mark
    // words from arena; a row is marked when it may match a span ending at
    // word w. options: TRANSPOSE (2) selects the transposition kernel.
    // Returns 0, -1 on failure.
    int scan(int bits, int options, int len_min, int len_max, TeraModelFunc model, int min_value,
             const TeraSplitter::Result* split, uint64_t** wordMarks, AceAttach* arena) const;

    // The wildcard pass: one mark word per block from the first block of the
    // query's fixed length on (see the dictionary's wildcard lookup), in arena.
    // *fixed_len gets the fixed length F (the positions that are not "any
    // run"), *last_len the last length that can match. Null when nothing can
    // match (a query of only "any run" tokens, F >= maxLength, no words) or
    // on failure.
    uint64_t* wildcard(const char* tokenstr, AceAttach* arena, int* fixed_len, int* last_len) const;

    // Reads the filter block (every count, offset and module record checked).
    // 0, -1 on a corrupt block (with a check report).
    int read(AceFile* file);
    // Writes the filter block. 0.
    int save(AceFile* file) const;
    // Frees arrays and modules (arrays and module data kept when mapped) and
    // zeroes the counts.
    void free();
    // "FILTER STRUCTURE:" and the figures of the filter.
    void print(AceReporter* rep) const;
    // Writes one line "%08x\t%s" per row whose pattern is not empty: at each
    // position the row's tokens (none: 250, several: 251 .. 252), turned into
    // text through map (the token bytes themselves without a map). Returns the
    // number of lines, -1 when the file cannot be opened or a module is coded
    // (rows already written stay in the file).
    int write(const char* path, const TeraMap* map = nullptr) const;

    // ---- Stored data (public in the plain stored-data style) ----
    int numEntry = 0;                 // rows (groups)
    int maxLength = 0;                // that of the dictionary
    int* lengthSum = nullptr;         // [maxLength]: rows of length at most L
    int numSections = 0;              // (numEntry + 63) / 64
    int* sectionStart = nullptr;      // [numSections + 1]: word offset of each block
    int numModules = 0;               // the dictionary's token count
    int moduleLen = 0;                // sectionStart[numSections]
    TeraModule* bitModule = nullptr;  // [numModules], one per token, over rows
    int mapped = 0;                   // arrays and module data lie in a mapped file

    // ---- Working copy of the rows (never stored) ----
    // The modules again with the blocks of every length interleaved in
    // groups of TERA_WITHIN_LANES: word k of block first_block(L) + 8 g + j
    // of length L lies at word laneStart[L] + 8 (g L + k) + j (a length's last
    // group padded with zeros), so that the distance bound reads the words of
    // eight blocks in one load. Made by make and read when every module is
    // plain (null otherwise, and the recall takes the counting kernels).
    TeraModule* laneModule = nullptr;  // [numModules], plain, their words in laneBuffer
    int* laneStart = nullptr;          // [maxLength + 1]; laneStart[maxLength] the copy's words
    void* laneBuffer = nullptr;        // every module's words, each 64-byte aligned
    int64_t laneHugeBytes = 0;         // laneBuffer's size when it lies on huge pages (else 0)
    int make_lanes();
    void free_lanes();

    // ---- The slots' token counts (stored after the filter block) ----
    // The tokens fall into kCountClasses classes (the most frequent ones a
    // class each, the rest sharing the last). slotCounts[slot] holds, for
    // every class, how many of its tokens the slot's token string has (the
    // tokens of alternatives counted each), 0 to 2 exactly and 3 for three
    // or more: bit c the low bit and bit 32 + c the high bit of class c. The
    // slot then shares at most the sum over the classes of min(query's
    // count, slot's count) tokens with the query (a class at 3 counting the
    // query's count), and no edit path matches more: the evaluation drops
    // the marked groups of which no member can share the matches its
    // minimum asks, before it fetches their strings. A string holding any
    // other special token counts 3 in every class, a spare slot 0. Made by
    // make from the build's strings, written by save_counts and read (in
    // place when the file is mapped) by read_counts; null when the
    // dictionary keeps no strings or its file holds no counts, and the
    // evaluation then loads every marked group (the same answers, slower).
    // Written 64-byte aligned, so that a group of 8 lies on one line.
    static constexpr int kCountClasses = 32;
    const uint64_t* slotCounts = nullptr;  // [countSlots]
    int countSlots = 0;
    unsigned char countClass[256] = {};  // token -> class
    // Makes slotCounts from every slot's token string: tokens(slot, arena)
    // for the slots 0 .. dictLengthSum[dictMaxLength - 1] - 1 (null or empty
    // for a spare slot; the arena is freed now and then). The slots are
    // read in parts on the build threads, so tokens is called on several
    // threads at once, each with an arena of its own. 0; -1 on bad
    // arguments (slotCounts left null).
    int make_counts(const int* dictLengthSum, int dictMaxLength,
                    const std::function<const char*(int, AceAttach*)>& tokens);
    // Stored form of the counts: int countSlots, int kCountClasses, the
    // class table (256 bytes, 8-byte aligned), countSlots 64-bit words
    // (64-byte aligned), then zeros to a multiple of 8 bytes from the
    // block's start (what follows is placed and padded as without the
    // block). Writes the block. 0.
    int save_counts(AceFile* file) const;
    // Reads the counts block of a dictionary of slots slots: its slot count
    // and class count must be those, every class below kCountClasses and the
    // words inside the file. Nothing is computed: a mapped file's words are
    // used where they lie. 0; -1 on a damaged block (with a check report,
    // and no counts kept).
    int read_counts(AceFile* file, int slots);
    // Read access to the counts: whether the filter holds them, and slot's
    // word (0 for a slot outside them).
    bool has_counts() const { return slotCounts != nullptr && countSlots > 0; }
    uint64_t slot_counts(int slot) const {
        return slot >= 0 && slot < countSlots && slotCounts ? slotCounts[slot] : 0;
    }
    void free_counts();
    void* countBuffer = nullptr;  // slotCounts' allocation (null when they lie in a mapped file)
    int64_t countHugeBytes = 0;   // countBuffer's size when it lies on huge pages (else 0)
};

// The token counts of every info value's slot, in value order, for bounding
// a value's rating without reading its string (TeraWord::count_bound): a
// value's word packs its slot's counts (the filter's classes 0 .. 26 each,
// the rest together, a sum of 3 or more as 3) and its token count plus one;
// 0 for a value no slot holds, one held by two slots of other counts, or
// one whose string holds special tokens. Made once from a filtered
// dictionary's stored counts and its info map, then read-only (any number of
// threads may read it).
class AceIdMap;
class TeraValueCounts {
  public:
    // The table of the infos 0 .. numInfos - 1 of a dictionary of the given
    // slot lengths (lengthSum of maxLength entries), info map and filter;
    // null when the filter holds no counts, without info map or for
    // numInfos < 1. Takes about a random write per info (10M values: 0.34 s).
    static TeraValueCounts* make(const TeraFilter& filter, const int* lengthSum, int maxLength,
                                 const AceIdMap& infos, int64_t numInfos);
    // A table of the given words and class table (tests, and fields kept
    // without a dictionary): words[v] for value v.
    TeraValueCounts(const unsigned char* classOf, std::vector<uint64_t> words);
    TeraValueCounts(const TeraValueCounts&) = delete;
    TeraValueCounts& operator=(const TeraValueCounts&) = delete;

    // The packed counts of value; 0 for none.
    uint64_t get(int64_t value) const { return value >= 0 && value < size_ ? words_[value] : 0; }
    // token -> class of the words (the classes of TeraWord::pack_counts).
    const unsigned char* classes() const { return classOf_; }
    int64_t size() const { return size_; }
    const uint64_t* data() const { return words_.get(); }
    // The filter's two-bit counts of a slot (TeraFilter::slotCounts) folded
    // into a packed word of length tokens; 0 for a word of special tokens
    // (3 in every class) or a length outside 1 .. 254.
    static uint64_t fold(uint64_t slotCounts, int length);

  private:
    // An empty table of size words, on huge pages where the system gives
    // them (its reads fall anywhere: with small pages most would also miss
    // the address translation caches).
    explicit TeraValueCounts(int64_t size);
    unsigned char classOf_[256] = {};
    std::unique_ptr<uint64_t[]> words_;
    int64_t size_ = 0;
};

// The threads an edit dictionary's make and its filter's bits spread their
// work over: the build's thread count, or the trace switch
// NUM_THREADS_EDIT_MAKE when that asks for more, at most ACE_MAX_THREADS.
int tera_edit_make_threads();
