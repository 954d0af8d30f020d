// TeraReeval: a re-evaluation block, the query table of the comparison kernels
// for up to 64 entries that are not stored together as one block.
//
// The kernels compare one query with the 64 entries of a block through a query
// table: for every query position, the bit rows of the query's token over the
// entry positions of the block (bit e of word p set when entry e has the token
// at position p). For the stored dictionary the rows come straight from the
// bit modules. A re-evaluation block builds the same view for entries gathered
// from anywhere (the members of the groups a filter marked, the entries of an
// instant extension), loaded from their token strings or cut out of stored bit
// modules, and runs the kernel into bit-plane counters.
//
// Use: from_query once per query pass; then per batch reset(positions), the
// loads (at most 64 entries), merge_alternatives, eval_block. A block made
// over a prepared query table (the constructor with a table) evaluates stored
// blocks only and cannot load entries.
//
// Every array lives in the block's own arena; a block belongs to one call on
// one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"
#include "tera/edit/kernels.h"
#include "tera/result/splitter.h"

class TeraProc;
class TeraResult;
struct TeraModule;

class TeraReeval {
  public:
    // An empty block; from_query makes it usable.
    TeraReeval();
    // A block over a query table prepared from the bit modules: n rows (one per
    // query position) of any length; the kernel reads them at the column given
    // to eval_block. With reversed the table is taken in reverse order and
    // gets a zero row of maxEntryLen words behind it. Entries loaded = -1.
    TeraReeval(EditTableau kernel, int maxEntryLen, const uint64_t* const* table, int n, int reversed);
    ~TeraReeval() = default;
    TeraReeval(const TeraReeval&) = delete;
    TeraReeval& operator=(const TeraReeval&) = delete;

    // Builds the block's own token rows (maxEntryLen words each) and query
    // table from the token string of n positions: 250 a row of ones, 253..255
    // a row of zeros, 251 .. 252 an alternative row fed by its members' rows.
    // reversed: positions count from the entry's end and the table runs from
    // the query's last position (with a zero row behind it). 0; -1 for bad
    // arguments or a token string whose positions differ from n. blocks
    // (1 .. kMaxBlocks) blocks lie side by side in the rows, block j from word
    // j * block_stride() on, so that eval_blocks runs the kernel over several
    // at once.
    int from_query(EditTableau kernel, int maxEntryLen, const char* tokenstr, int n, int reversed,
                   int blocks = 1);

    // The most blocks side by side, and the words between two blocks' starts.
    static constexpr int kMaxBlocks = 8;
    int block_stride() const { return maxLen_ + 1; }

    // Sets the entry length of the next batch, empties the block and zeroes
    // the first positions words of every clearable row. 0; -1 for a block
    // over a prepared table or positions outside 0 .. maxEntryLen.
    int reset(int positions) { return reset_block(0, positions); }
    // The same for block `block` of the rows (0 .. blocks - 1): the loads and
    // merge_alternatives that follow fill that block; the others keep theirs.
    // -1 also for a block outside the rows.
    int reset_block(int block, int positions);
    // Loads count token strings as the next entries (a null or empty string
    // keeps its bit empty). A string is read up to `positions` positions, the
    // rest is ignored. -1 (loading nothing more) for a block over a prepared
    // table, for more than 64 entries in the block, or for a string whose
    // group of alternatives is not closed (entries before it stay loaded).
    // 0 otherwise.
    int add_strings(const char* const* strings, int count);
    // The bits count token strings set in the rows the query uses, made once
    // for the entry length of the last reset and loaded by add_bits as often
    // as needed, wherever they land in a block: per row word the mask of the
    // strings setting it (bit i for string i). Lives in the block's arena
    // until the next from_query.
    struct Bits {
        uint64_t** words = nullptr;  // row words, relative to the block's start
        uint64_t* masks = nullptr;   // their masks
        int n = 0;                   // words set
        int positions = -1;          // the entry length they were made for
    };
    // The bits of count strings (read as add_strings reads them). 0; -1 where
    // add_strings would fail (out unchanged then).
    int make_bits(const char* const* strings, int count, Bits* out);
    // Loads bits of make_bits as the next count entries: what add_strings of
    // the same strings loads. -1 for bits of another entry length and as
    // add_strings; 0 otherwise.
    int add_bits(const Bits& bits, int count);
    // Loads n strings lying one after the other in [begin, end), each ended
    // by a 0 byte (a string table's block), as the next n entries, and keeps
    // the bits of count - n more entries empty (n <= count). The bytes are
    // read once; strings missing before end are empty. Errors as add_strings.
    int add_packed(const char* begin, const char* end, int n, int count);
    // Copies count entries of a stored block (bits firstBit .. firstBit +
    // count - 1 of the positions words from wordOffset on in every module the
    // query uses) into the next free bits. -1 for a block over a prepared
    // table, bad bit ranges or more than 64 entries; 0 otherwise.
    int add_columns(const TeraModule* modules, int numModules, int wordOffset, int firstBit, int count);
    // ORs every alternative member's row into its alternative row. 1 when
    // entries are loaded, else the entries-loaded value (0, or -1 over a
    // prepared table).
    int merge_alternatives();

    // One kernel call (at word column of the rows, entry length entryLen,
    // queryLen query positions) into column counterColumn of counter. 0.
    int eval_block(int column, int entryLen, int queryLen, TeraProc* counter, int counterColumn);
    // The kernel over blocks 0 .. count - 1 at once (entry length entryLen
    // each, on the kernel path of the process) into columns counterColumn ..
    // counterColumn + count - 1 of counter: the counts of count eval_block
    // calls. 0; -1 for bad arguments or a failed kernel.
    int eval_blocks(int count, int entryLen, int queryLen, TeraProc* counter, int counterColumn);

    // One block of the filter scan: continues the distance table of the
    // split query from the start vectors fcp / fcm (q words each) over this
    // block and writes, into word wordIndex of masks[i] for each word i of the
    // split, the entries whose score up to word i can still reach min_value
    // over some span ending at word i. counter is a one-block counter.
    // thresholds, when given, holds segment_thresholds of the split for
    // entryLen (the same for every block of that length). 0.
    int eval_segments(const TeraSplitter::Result* split, TeraModelFunc model, int min_value, int column,
                      int entryLen, TeraProc* counter, int wordIndex, uint64_t** masks, const uint64_t* fcp,
                      const uint64_t* fcm, const int* thresholds = nullptr);
    // The least count per word i of the split (thresholds[i], -1 for none)
    // with which an entry of entryLen tokens still reaches min_value over
    // some span ending at word i: what eval_segments compares the counts of
    // each block with. It depends on the split and the length only.
    static void segment_thresholds(const TeraSplitter::Result* split, TeraModelFunc model, int min_value,
                                   int entryLen, int* thresholds);
    // The spans ending at split point k of a split query, for a block made
    // reversed over the split's token string: counters[n] (n = 0 .. k-1)
    // receives in column counterColumn the score of the span from split point
    // n to split point k, for spans of at most maxSpan positions. 0; -1 for
    // bad arguments.
    int eval_split(const TeraSplitter::Result* split, TeraProc** counters, int counterColumn, int k,
                   int entryLen, int maxSpan);
    // The counting half of eval_split, over the vertical difference vectors
    // a kernel left for the spans ending at split point k: h0[i] / h1[i] the
    // entries whose last-column difference at reversed row i is -1 / +1, for
    // b rows (b at most the end position of k plus one). Counters of spans
    // longer than b are not written. 0; -1 for bad arguments.
    static int count_split(const TeraSplitter::Result* split, TeraProc** counters, int counterColumn, int k,
                           int entryLen, int b, const uint64_t* h0, const uint64_t* h1);

    // The block's arena and allocations from it (zeroed for calloc).
    AceAttach* arena() { return &mem_; }
    void* malloc(size_t size) { return mem_.malloc(static_cast<int64_t>(size)); }
    void* calloc(size_t size) { return mem_.calloc(static_cast<int64_t>(size)); }

    int num_loaded() const { return loaded_; }
    int positions() const { return positions_; }
    int query_positions() const { return queryLen_; }
    // The kernel's help arrays (4 arrays of help_len() words, one block).
    uint64_t* help(int i) { return help_[i]; }
    int help_len() const { return helpLen_; }
    const uint64_t* const* table() const { return table_; }

    // The vectorised load's byte gather for 8 positions of 8 strings: byte
    // 2t of the gathered vector is the low byte of word evenWords[t] of the
    // strings' 128 bytes shifted right by evenShifts[t], byte 2t + 1 the high
    // byte of word oddWords[t] shifted left by oddShifts[t].
    struct alignas(64) LaneGather {
        uint16_t evenWords[32] = {};
        uint16_t evenShifts[32] = {};
        uint16_t oddWords[32] = {};
        uint16_t oddShifts[32] = {};
        uint64_t ends[2] = {};  // the 0 bytes of a full window of strings (bytes 0 .. 63, 64 .. 127)
    };
    // Chunks of 8 positions the vectorised load gathers (up to 31 positions).
    static constexpr int kLaneChunks = 4;

  private:
    int alloc_help(int maxEntryLen, int n);
    // Writes the runs the vectorised load gathered into the current block's
    // rows (before anything reads them or the block changes).
    void flush_lanes();
    uint64_t* new_row();

    AceAttach mem_;               // every array below
    int loaded_ = 0;              // entries loaded (0..64); -1 over a prepared table
    int positions_ = 0;           // words per token row in the current batch
    int reversed_ = 0;            // positions counted from the entry's end
    int maxLen_ = 0;              // words per block of a row (the longest entry length)
    int numBlocks_ = 1;           // blocks side by side in the own rows
    int blockOffset_ = 0;         // the first word of the block the loads fill
    uint64_t* planes_ = nullptr;  // eval_blocks: count planes (planeLevels_ x kMaxBlocks)
    int planeLevels_ = 0;
    void* scratch_ = nullptr;           // eval_blocks: the kernel's scratch
    int queryLen_ = 0;                  // query positions
    uint64_t* rows_[256] = {};          // own token rows; null until the query uses the token
    uint64_t* load_[256] = {};          // rows_[t], or sink_ for a token the query does not use
    uint64_t* sink_ = nullptr;          // a row written by the loads and never read
    int numClear_ = 0;                  // rows zeroed by reset
    uint64_t** clear_ = nullptr;        // their list
    const uint64_t** table_ = nullptr;  // one row per query position (+1 when reversed)
    int numAlt_ = 0;                    // alternative members
    int altCap_ = 0;                    // room in the member arrays
    uint64_t** altMember_ = nullptr;    // member token rows
    uint64_t** altTarget_ = nullptr;    // the alternative rows they feed
    EditTableau kernel_ = nullptr;      // the comparison kernel
    uint64_t* help_[4] = {};            // help arrays, consecutive slices of one block
    int helpLen_ = 0;                   // words per help array
    int numUsed_ = 0;                   // tokens with own rows
    unsigned char used_[256] = {};      // their values
    bool lanes_ = false;                // add_packed may take the vectorised load
    int lanePositions_ = -1;            // entry length of the block the vectorised load reads
    // The vectorised load's runs of the current block not yet in its rows:
    // [chunk][run] the bytes of positions 8 chunk .. 8 chunk + 7 of the
    // run's strings (see flush_lanes); bit r of laneRuns_ set for run r.
    alignas(64) unsigned char lanePending_[kLaneChunks][8][64];
    unsigned laneRuns_ = 0;
};

// Maps the ids of the result's candidates back to dictionary ids: id x becomes
// (x & (2^shift - 1)) | table[x >> shift]. Ids whose run lies beyond numRuns
// (when numRuns >= 0) are left as they are. 0; -1 for a null result or table.
int remap_block_ids(TeraResult* result, const int* table, int shift, int numRuns = -1);
