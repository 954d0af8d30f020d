// Huffman coding of 32-bit patterns.
//
// HuffmanStat counts how often each pattern occurs; HuffmanTree turns the
// counts into a canonically arranged code of at most 31 bits, kept as
// multi-level decode tables (stored under the magic "THUFF"); AceBitWriter
// writes codes into a byte buffer, least significant bit first; AceBitReader
// reads them back, forwards or backwards through the buffer.
//
// Decode tables: the first table has entries 0 .. 2^rootBits - 1, sub-tables
// follow. A leaf whose code within a table of width w has length l and bit
// pattern c fills every entry i of that table with i mod 2^l == c (kind l,
// value the pattern). A sub-table entry has kind 0x80 | width and as value the
// index of the sub-table's first entry; sub-tables exist only below tables of
// width 8, and are entered after the parent consumed exactly 8 bits.
//
// Tables read from a file are checked before use (widths, bounds, one owner per
// entry, leaf count), so that a damaged file is refused instead of being
// followed out of bounds; decoding from a mapping then needs no checks.
#pragma once

#include <cstdint>
#include <vector>

#include "ace/core/avl.h"

class AceFile;
class AceReporter;

// A counted pattern, and a node of the code tree.
struct HuffmanItem {
    uint32_t pattern;    // the symbol (0 for inner nodes)
    int32_t height;      // 0 for a leaf; else 1 + the larger height of the children
    HuffmanItem* left;   // child reached by bit 0 (null for a leaf)
    HuffmanItem* right;  // child reached by bit 1
    int64_t weight;      // occurrence count (inner nodes: sum of the children)
};

// A binary min-heap of pointers under a comparison function (negative: a comes
// before b). Sifting down moves up the smaller child, the left one on ties,
// while it is smaller than the sinking element; sifting up moves an element
// above a strictly greater parent. The same items in the same order therefore
// always leave the heap in the same order.
class DynHeap {
  public:
    using Compare = int (*)(const void* a, const void* b);

    explicit DynHeap(Compare compare) : compare_(compare) {}
    DynHeap(const DynHeap&) = delete;
    DynHeap& operator=(const DynHeap&) = delete;

    // Appends item and moves it up. 0.
    int push(void* item);
    // Takes the top (null when empty): the last element moves to the top and down.
    void* pop();
    // The top element without taking it; null when empty.
    void* top() const { return items_.empty() ? nullptr : items_[0]; }
    // Restores the order after the top element's key grew. -1 when empty, else 0.
    int fix_top();
    // Puts item in the top's place and moves it down. -1 when empty, else 0.
    int replace_top(void* item);
    int size() const { return static_cast<int>(items_.size()); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }

  private:
    std::vector<void*> items_;  // the heap array
    Compare compare_;           // ordering of the items
};

// Occurrence counts of patterns.
class HuffmanStat {
  public:
    HuffmanStat() : total(0) {}
    ~HuffmanStat() { clean(); }
    HuffmanStat(const HuffmanStat&) = delete;
    HuffmanStat& operator=(const HuffmanStat&) = delete;

    // Adds count to the pattern (created with weight 0 when new); a count of 0
    // or less is ignored. 0.
    int add(uint32_t pattern, int64_t count);
    // Moves every item into the heap in ascending pattern order (the heap then
    // owns them); returns the sum of their weights. The map is left empty.
    int64_t collect(DynHeap* heap);
    // Frees every item; returns their number.
    int clean();

    AVLMap<HuffmanItem*> items;  // keyed by the pattern as a 64-bit key
    int64_t total;               // sum of all counts added
};

// Function of for_each_code: (pattern, code with its first bit in bit 0, length, userData).
using HuffmanCodeFunction = int (*)(uint32_t pattern, uint32_t code, int length, void* userData);

// State of HuffmanTree::random_pattern.
struct HuffmanRandomState {
    uint64_t bitBuffer = 0;     // random bits not used yet, next bit in bit 0
    int bitCount = 0;           // number of them
    int (*source)() = nullptr;  // 15 random bits a call; null takes std::rand
};

class HuffmanTree {
  public:
    // The longest code the tables, the writer and the reader handle.
    static constexpr int MAX_CODE_LENGTH = 31;

    HuffmanTree();
    // Frees the encoder arrays, and the tables unless they lie in a mapping.
    ~HuffmanTree();
    HuffmanTree(const HuffmanTree&) = delete;
    HuffmanTree& operator=(const HuffmanTree&) = delete;

    // Builds the code and tables from stat (consuming its items). Returns
    // totalBits; -1 when a code would need more than 31 bits (the tree is then
    // left empty).
    int64_t make(HuffmanStat* stat);
    // Reads the stored form "THUFF". 0; -1 with a check report when the magic is
    // missing or the tables are inconsistent (the tree is then left empty).
    // With a mapped file the tables stay in the mapping.
    int read(AceFile* file);
    // Writes the stored form. 0.
    int save(AceFile* file);

    // The pattern whose code starts at bit 0 of bytes[0], one whole byte per
    // table level (codes stored byte-aligned); bytes at or beyond length read as 0.
    uint32_t decode_bytes(const unsigned char* bytes, int64_t length) const;
    // Calls fn for every leaf in table order; the sum of the results (0 for no codes).
    int for_each_code(HuffmanCodeFunction fn, void* userData) const;
    // One line "%3d. PATTERN %08x <=> HUFFMAN %s\n" per leaf, the code as "X"/"0"
    // per bit in reading order. Returns the number of lines.
    int print_codes(AceReporter* reporter) const;
    // The two statistics lines; returns totalBits.
    int64_t print_stats(AceReporter* reporter) const;
    // Draws one pattern, each with probability 2^-(code length), from rand().
    uint32_t random_pattern(HuffmanRandomState* state) const;

    // Builds the encoder arrays if needed; -1 when the tables hold a number of
    // leaves other than codeCount. Then the index of pattern in patterns, or -1.
    int find_code(uint32_t pattern);
    // Frees everything; the tree is empty again (no tables).
    void clear();

    int32_t rootBits;    // width of the first table: min(code tree height, 8)
    int32_t rootMask;    // (1 << rootBits) - 1
    int32_t tableSize;   // entries of the first table and all sub-tables
    uint8_t* kinds;      // [tableSize]: leaf code length in its table, or 0x80 | sub-table width
    int32_t* values;     // [tableSize]: leaf pattern, or first entry of the sub-table
    int32_t insertions;  // sum of the counts the code was made from
    int64_t totalBits;   // bits needed to code every counted occurrence
    int32_t codeCount;   // number of distinct patterns
    uint32_t* patterns;  // encoder: every pattern, ascending (built on first use)
    uint32_t* codes;     // encoder: the code of patterns[i], first bit in bit 0
    uint8_t* lengths;    // encoder: the code length of patterns[i]
    int32_t mapped;      // 1: kinds and values lie in a mapping and are not freed

  private:
    int build_encoder();
    // Null when the tables are sound, else the failed condition.
    const char* check_tables() const;
};

// Writes bits into a caller's buffer, least significant bit first, 4 bytes at a
// time. Bytes that would go beyond the buffer's end are dropped and counted in
// overflow instead.
class AceBitWriter {
  public:
    AceBitWriter() : bitBuffer(0), bitCount(0), cursor(nullptr), start(nullptr), end(nullptr), overflow(0) {}
    AceBitWriter(unsigned char* buffer, int64_t size) { init(buffer, size); }

    // Starts writing at buffer, which holds size bytes.
    void init(unsigned char* buffer, int64_t size);
    // Appends the low n bits of value, n from 0 to 32. Returns n (-1 for a bad n).
    int put_bits(uint32_t value, int n) {
        if (n <= 0) return n == 0 ? 0 : -1;
        if (n > 32) return -1;
        bitBuffer |= static_cast<uint64_t>(value & (0xFFFFFFFFu >> (32 - n))) << bitCount;
        bitCount += n;
        if (bitCount >= 32) write_word();
        return n;
    }
    // Appends the code of pattern; -1 (nothing written) for a pattern without
    // code, else the code length.
    int put(HuffmanTree* tree, uint32_t pattern);
    // Writes the pending bits as whole bytes (zero-padded), starts a new run and
    // returns the number of bytes written since the previous flush.
    int64_t flush();

    uint64_t bitBuffer;     // pending bits, first in bit 0
    int bitCount;           // number of pending bits (below 32 between calls)
    unsigned char* cursor;  // next byte to write
    unsigned char* start;   // where the current run began
    unsigned char* end;     // one past the last byte of the buffer
    int64_t overflow;       // bytes dropped at the end of the buffer

  private:
    void write_word();
    void write_byte(unsigned char b) {
        if (cursor < end)
            *cursor++ = b;
        else
            overflow++;
    }
};

// Reads bits written by AceBitWriter, forwards (cursor moving up from the first
// byte) or backwards (cursor starting one past the last byte and moving down).
// Reading beyond the bound yields zero bits and counts the missing bytes in
// overrun, so damaged data never leads outside the buffer. decode looks ahead
// by whole bytes, so one byte of overrun after the last code is normal; more
// means that the data ran out.
class AceBitReader {
  public:
    AceBitReader()
        : bitBuffer(0),
          bitCount(0),
          backwards(0),
          cursor(nullptr),
          start(nullptr),
          limit(nullptr),
          overrun(0),
          overrunAtStart_(0) {}
    AceBitReader(const unsigned char* begin, const unsigned char* end, int readBackwards = 0) {
        init(begin, end, readBackwards);
    }

    // Reads the bytes begin .. end - 1: forwards from begin, or backwards from end.
    void init(const unsigned char* begin, const unsigned char* end, int readBackwards = 0);

    // The next pattern coded with tree.
    uint32_t decode(const HuffmanTree* tree) {
        if (tree->tableSize == 0) return 0;
        if (bitCount < 8) fetch();
        uint32_t entry = tree->rootMask & static_cast<uint32_t>(bitBuffer);
        unsigned kind = tree->kinds[entry];
        while (kind & 0x80) {
            bitBuffer >>= 8;
            bitCount -= 8;
            fetch();
            entry = tree->values[entry] + (static_cast<uint32_t>(bitBuffer) & ((1u << (kind & 0x1F)) - 1));
            kind = tree->kinds[entry];
        }
        bitBuffer >>= kind;
        bitCount -= kind;
        return static_cast<uint32_t>(tree->values[entry]);
    }
    // The next n bits (1 to 32), the first in bit 0; 0 for a bad n.
    uint32_t get_bits(int n);
    // Bytes consumed since start (bytes fetched minus whole bytes still held);
    // drops the held bits and starts a new run.
    int64_t finish();

    uint64_t bitBuffer;           // held bits, next in bit 0
    int bitCount;                 // number of held bits
    int backwards;                // 0 forwards, else backwards
    const unsigned char* cursor;  // next byte (forwards) / one past it (backwards)
    const unsigned char* start;   // where the current run began
    const unsigned char* limit;   // the bound: end (forwards) or begin (backwards)
    int64_t overrun;              // zero bytes supplied beyond the bound

  private:
    int64_t overrunAtStart_;  // overrun when the current run began

    void fetch() {
        uint64_t b;
        if (cursor != limit)
            b = backwards ? *--cursor : *cursor++;
        else {
            b = 0;
            overrun++;
        }
        bitBuffer |= b << bitCount;
        bitCount += 8;
    }
};
