/*
 * Turns counts of 32-bit patterns into a prefix code, stores it as chained lookup tables and moves
 * codes to and from bytes. HuffmanTree::make drains the items of a HuffmanStat through a DynHeap
 * to learn the code lengths, regroups the leaves by depth and flattens the result into kinds and
 * values. The node tree is gone once make returns, so decoding, listing and saving work from those
 * tables and a few counters. The encoder arrays are derived from the tables on the first find_code
 * and dropped by clear. Decoding relies on consistent tables, which read establishes with
 * check_tables.
 */
#include "ace/container/huffman.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"

// ---- DynHeap ----

int DynHeap::push(void* item) {
    // The appended slot is a hole: parents slide down into it and item is stored once, where the
    // climb stops. Pushing 3 onto a heap holding 5 moves 5 to index 1 and puts 3 at index 0.
    items_.push_back(item);
    size_t i = items_.size() - 1;
    while (i > 0) {
        size_t parent = (i - 1) / 2;
        if (compare_(items_[parent], item) <= 0) break;  // move up only below a strictly greater parent
        items_[i] = items_[parent];
        i = parent;
    }
    items_[i] = item;
    return 0;
}

// Moves smaller children up into the hole left by the top, so everything below the top must
// already be in heap order. pop and replace_top overwrite index 0 and rely on this repair.
int DynHeap::fix_top() {
    size_t n = items_.size();
    if (n == 0) return -1;
    void* sinking = items_[0];
    size_t i = 0;
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n) break;
        // The right child only when the left one is strictly greater.
        if (child + 1 < n && compare_(items_[child], items_[child + 1]) > 0) child++;
        if (compare_(sinking, items_[child]) <= 0) break;
        items_[i] = items_[child];
        i = child;
    }
    items_[i] = sinking;
    return 0;
}

// One sink does the work of a pop followed by a push; make uses it to swap a node for its merged
// parent.
int DynHeap::replace_top(void* item) {
    if (items_.empty()) return -1;
    items_[0] = item;
    return fix_top();
}

void* DynHeap::pop() {
    if (items_.empty()) return nullptr;
    void* result = items_[0];
    // A single element is copied onto itself and the array is then empty, so fix_top is skipped.
    items_[0] = items_.back();
    items_.pop_back();
    if (!items_.empty()) fix_top();
    return result;
}

// ---- HuffmanStat ----

int HuffmanStat::add(uint32_t pattern, int64_t count) {
    // Leaving before the lookup keeps items of weight 0 out of the map.
    if (count <= 0) return 0;
    auto* node = items.find_or_insert(static_cast<int64_t>(pattern));
    // A null value marks a pattern met for the first time; its item starts as a leaf.
    if (!node->value) node->value = new HuffmanItem{pattern, 0, nullptr, nullptr, 0};
    node->value->weight += count;
    total += count;
    return 0;
}

int64_t HuffmanStat::collect(DynHeap* heap) {
    int64_t sum = 0;
    items.for_each([&](int64_t, HuffmanItem*& item) {
        if (item) {
            sum += item->weight;
            heap->push(item);
            // The heap owns the item now, so the map must not keep a pointer that clean would
            // delete again.
            item = nullptr;
        }
        return 0;
    });
    items.clear();
    return sum;
}

int HuffmanStat::clean() {
    int n = 0;
    items.for_each([&](int64_t, HuffmanItem*& item) {
        if (item) {
            delete item;
            item = nullptr;
            n++;
        }
        return 0;
    });
    items.clear();
    total = 0;
    return n;
}

// ---- HuffmanTree ----

namespace {

// Compares instead of subtracting, since a 64-bit difference need not fit the int result.
int compare_weight(const void* a, const void* b) {
    int64_t wa = static_cast<const HuffmanItem*>(a)->weight, wb = static_cast<const HuffmanItem*>(b)->weight;
    return wa < wb ? -1 : (wa > wb ? 1 : 0);
}

bool is_leaf(const HuffmanItem* n) {
    return n->left == nullptr;
}

// Inner nodes of make, freed together.
struct NodePool {
    // Deleting a node does not touch its children, so the leaves need an owner of their own.
    std::vector<HuffmanItem*> nodes;
    ~NodePool() {
        for (HuffmanItem* n : nodes) delete n;
    }
    HuffmanItem* make(HuffmanItem* left, HuffmanItem* right) {
        HuffmanItem* p = new HuffmanItem{0, std::max(left->height, right->height) + 1, left, right,
                                         left->weight + right->weight};
        nodes.push_back(p);
        return p;
    }
};

// Adds one to count at the depth of each leaf; count needs height + 1 slots, since the deepest
// leaves sit at depth height.
void count_depths(const HuffmanItem* n, int depth, std::vector<int>& count) {
    if (is_leaf(n)) {
        count[depth]++;
        return;
    }
    count_depths(n->left, depth + 1, count);
    count_depths(n->right, depth + 1, count);
}

// Entries the sub-tables below node need (node in a table of width w at depth k).
int64_t subtable_entries(const HuffmanItem* n, int w, int k) {
    if (is_leaf(n)) return 0;
    // An inner node at the table's edge needs a table of its own. Twelve patterns in a chain give
    // height 11: the first table has 256 entries, and the node at depth 8 has height 3 and adds 8,
    // so make allocates 264.
    if (k == w) {
        int w2 = std::min(n->height, 8);
        return (int64_t{1} << w2) + subtable_entries(n, w2, 0);
    }
    return subtable_entries(n->left, w, k + 1) + subtable_entries(n->right, w, k + 1);
}

// Must split at the same nodes as subtable_entries, because the arrays were sized by that count. c
// collects the path within the current table, first branch in bit 0, and k is the depth reached
// there.
void fill(HuffmanTree* t, const HuffmanItem* n, int w, int start, uint32_t c, int k) {
    if (!is_leaf(n) && k == w) {
        int w2 = std::min(n->height, 8);
        t->kinds[start + c] = static_cast<uint8_t>(0x80 | w2);
        t->values[start + c] = t->tableSize;
        // tableSize doubles as the next free index. It is read before it grows, so a sub-table
        // starts behind everything handed out so far, as check_tables demands.
        int sub = t->tableSize;
        t->tableSize += 1 << w2;
        fill(t, n, w2, sub, 0, 0);
    } else if (!is_leaf(n)) {
        fill(t, n->left, w, start, c, k + 1);
        fill(t, n->right, w, start, c | (1u << k), k + 1);
    } else {
        // Index bits above the k code bits belong to whatever follows, so the leaf is repeated for
        // each value they can take. With w = 2, k = 1 and c = 1 it fills entries 1 and 3.
        for (uint32_t i = c; i < (1u << w); i += 1u << k) {
            t->kinds[start + i] = static_cast<uint8_t>(k);
            t->values[start + i] = static_cast<int32_t>(n->pattern);
        }
    }
}

// Visits the leaves of the table of width w at start, reached after bits bits
// with prefix prefix, in table order: fn(pattern, code, length).
template <class Fn>
void walk_leaves(const HuffmanTree* t, int start, int w, int bits, uint32_t prefix, Fn&& fn) {
    for (int i = 0; i < (1 << w); i++) {
        unsigned kind = t->kinds[start + i];
        if (kind & 0x80) {
            // The index supplies the next w code bits, placed above those already known. Entry 5
            // of an 8-bit first table and entry 2 of its sub-table combine to 5 | 2 << 8 = 0x205.
            walk_leaves(t, t->values[start + i], kind & 0x1F, bits + w, prefix | (uint32_t(i) << bits), fn);
        } else if (i < (1 << kind)) {
            // Only the first copy of a leaf gets here, the one whose index equals its code bits.
            fn(static_cast<uint32_t>(t->values[start + i]), prefix | (uint32_t(i) << bits), bits + int(kind));
        }
    }
}

}  // namespace

HuffmanTree::HuffmanTree()
    : rootBits(0),
      rootMask(0),
      tableSize(0),
      kinds(nullptr),
      values(nullptr),
      insertions(0),
      totalBits(0),
      codeCount(0),
      patterns(nullptr),
      codes(nullptr),
      lengths(nullptr),
      mapped(0) {}

HuffmanTree::~HuffmanTree() {
    clear();
}

void HuffmanTree::clear() {
    // Mapped tables belong to the file, while the encoder arrays are allocated by the tree even
    // then and are freed either way.
    if (!mapped) {
        AceMem::operator delete(kinds);
        AceMem::operator delete(values);
    }
    AceMem::operator delete(patterns);
    AceMem::operator delete(codes);
    AceMem::operator delete(lengths);
    kinds = nullptr;
    values = nullptr;
    patterns = nullptr;
    codes = nullptr;
    lengths = nullptr;
    rootBits = rootMask = tableSize = insertions = codeCount = mapped = 0;
    totalBits = 0;
}

// Merges the two lightest nodes until one is left, which settles how many codes of each length
// there are, then rebuilds the tree in a regular shape. stat is emptied even when the result is
// -1, so a retry needs fresh counts.
int64_t HuffmanTree::make(HuffmanStat* stat) {
    clear();
    DynHeap heap(compare_weight);
    // Has to be read before collect, which empties the map.
    int count = static_cast<int>(stat->items.count);
    int64_t sum = stat->collect(&heap);
    stat->total = 0;

    NodePool pool;
    std::vector<HuffmanItem*> leaves;  // in the order they leave the heap: lightest first
    // Serves as the root when there are no counts. It lives on the stack and never enters leaves,
    // so the guard does not delete it.
    HuffmanItem empty{0, 0, nullptr, nullptr, 0};
    HuffmanItem* root = nullptr;
    int64_t bits = 0;
    if (count == 0) {
        root = &empty;
    } else {
        for (;;) {
            HuffmanItem* n1 = static_cast<HuffmanItem*>(heap.pop());
            if (is_leaf(n1)) leaves.push_back(n1);
            if (heap.empty()) {
                root = n1;
                break;
            }
            // The second lightest stays in the heap until its parent overwrites it, so it is
            // recorded as a leaf here.
            HuffmanItem* n2 = static_cast<HuffmanItem*>(heap.top());
            if (is_leaf(n2)) leaves.push_back(n2);
            HuffmanItem* p = pool.make(n1, n2);
            // Each merge lengthens the codes beneath it by one bit, so the inner weights add up to
            // the coded size. Counts 1, 1 and 2 give 2 + 4 = 6, the same as 1*2 + 1*2 + 2*1.
            bits += p->weight;
            heap.replace_top(p);
        }
    }
    // Frees the leaves on the early return as well as at the end, when fill has already copied
    // their patterns into values.
    struct LeafGuard {
        std::vector<HuffmanItem*>& leaves;
        ~LeafGuard() {
            for (HuffmanItem* l : leaves) delete l;
        }
    } guard{leaves};

    if (root->height > MAX_CODE_LENGTH) {
        if (ACE_TRACE("VERBOSE_ERRORS")) std::printf("Pattern too long\n");
        return -1;
    }

    // Canonical arrangement: the same number of leaves per depth, the lighter
    // leaves deeper, inner nodes before leaves on every level.
    int height = root->height;
    std::vector<int> perDepth(height + 1, 0);
    count_depths(root, 0, perDepth);
    if (ACE_TRACE("HUFFMAN")) {
        for (int d = 0; d <= height; d++)
            if (perDepth[d]) std::printf("LEN=%d\tNUM=%d\n", d, perDepth[d]);
    }
    if (height > 0) {
        std::vector<HuffmanItem*> inner, level;
        size_t next = 0;
        // Works upwards from the deepest level. A level holds the nodes paired one level below,
        // then its own leaves, and is even in size because inner nodes have two children. For a=1,
        // b=1, c=2, depth 2 pairs a with b and depth 1 pairs that node with c, giving a=00, b=01
        // and c=1 in reading order.
        for (int d = height; d >= 1; d--) {
            level = inner;
            for (int i = 0; i < perDepth[d]; i++) level.push_back(leaves[next++]);
            inner.clear();
            for (size_t i = 0; i + 1 < level.size(); i += 2)
                inner.push_back(pool.make(level[i], level[i + 1]));
        }
        root = inner[0];
    }

    // Height 0, from one pattern or none, gives a single entry whose leaf consumes no bits.
    rootBits = std::min(root->height, 8);
    rootMask = (1 << rootBits) - 1;
    int64_t entries = (int64_t{1} << rootBits) + subtable_entries(root, rootBits, 0);
    kinds = static_cast<uint8_t*>(AceMem::operator new(static_cast<size_t>(entries)));
    values = static_cast<int32_t*>(AceMem::operator new(static_cast<size_t>(entries) * sizeof(int32_t)));
    // Reserves the first table; fill then advances tableSize with each sub-table until it equals
    // entries.
    tableSize = 1 << rootBits;
    fill(this, root, rootBits, 0, 0, 0);
    insertions = static_cast<int32_t>(sum);
    totalBits = bits;
    codeCount = count;
    return totalBits;
}

const char* HuffmanTree::check_tables() const {
    if (rootBits < 0 || rootBits > 8) return "rootBits <= 8";
    if (rootMask != (1 << rootBits) - 1) return "rootMask == (1 << rootBits) - 1";
    if (codeCount < 0) return "codeCount >= 0";
    // A tree that was never made has no tables and passes, provided it claims neither codes nor a
    // width.
    if (tableSize == 0) return codeCount == 0 && rootBits == 0 ? nullptr : "tableSize > 0";
    if (tableSize < (1 << rootBits)) return "tableSize >= 1 << rootBits";
    // Every entry must belong to exactly one table; a sub-table lies behind its
    // parent, so the walk cannot loop and visits every entry once.
    std::vector<uint8_t> owned(static_cast<size_t>(tableSize), 0);
    struct Table {
        int start, width, bits;
    };
    std::vector<Table> todo{{0, rootBits, 0}};
    int64_t covered = 0, leaves = 0;
    while (!todo.empty()) {
        Table t = todo.back();
        todo.pop_back();
        int64_t n = int64_t{1} << t.width;
        // The sum is taken in 64 bits, so a start near the int limit cannot wrap past this test.
        if (t.start < 0 || t.start + n > tableSize) return "sub-table start + 2^width <= tableSize";
        for (int64_t i = 0; i < n; i++) {
            if (owned[t.start + i]) return "sub-tables do not overlap";
            owned[t.start + i] = 1;
        }
        covered += n;
        for (int64_t i = 0; i < n; i++) {
            unsigned kind = kinds[t.start + i];
            if (kind & 0x80) {
                // Looks at seven bits although the decoders mask with five: 0xA3 yields 35 and is
                // refused, where five bits would make it width 3.
                int w2 = static_cast<int>(kind & 0x7F);
                if (w2 < 1 || w2 > 8) return "sub-table width from 1 to 8";
                // The decoders drop exactly 8 bits when they follow a link, so a narrower parent
                // would lose bits it never looked up.
                if (t.width != 8) return "sub-tables only below tables of width 8";
                if (t.bits + 8 + w2 > 32) return "code length <= 32";
                int64_t sub = values[t.start + i];
                if (sub < t.start + n) return "sub-table behind its parent table";
                todo.push_back({static_cast<int>(sub), w2, t.bits + 8});
            } else {
                if (static_cast<int>(kind) > t.width) return "leaf kind <= table width";
                // Counts the first copy of each leaf, as walk_leaves does, to compare the total
                // with codeCount.
                if (i < (int64_t{1} << kind)) leaves++;
            }
        }
    }
    if (covered != tableSize) return "every entry in a table";
    if (codeCount == 0) {
        // The tree made from no statistics: a single leaf of pattern 0.
        if (tableSize != 1 || kinds[0] != 0 || values[0] != 0) return "codeCount == number of leaves";
    } else if (leaves != codeCount) {
        return "codeCount == number of leaves";
    }
    return nullptr;
}

int HuffmanTree::read(AceFile* file) {
    clear();
    int rc = file->get_magic("THUFF");
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"THUFF\")", rc, -1);
    rootBits = file->get_int();
    rootMask = file->get_int();
    tableSize = file->get_int();
    codeCount = file->get_int();
    insertions = file->get_int();
    totalBits = file->get_int64();
    if (rootBits < 0 || rootBits > 8 || tableSize < 0 || codeCount < 0) {
        // Copied first because clear sets the field to 0.
        long long bad = rootBits;
        clear();
        return ace_check_failed(__FILE__, __LINE__, "0 <= rootBits <= 8, tableSize >= 0, codeCount >= 0", bad,
                                -1);
    }
    if (tableSize > 0) {
        // Must be set before the tables are fetched, because clear consults it to decide whether
        // the pointers may be freed.
        mapped = file->is_mapped() ? 1 : 0;
        AceBoundedReader in(file);
        try {
            // Both tables must fit before either is taken.
            if (!in.fits_at(tableSize, 5, 8) || !in.get_array(&kinds, tableSize) ||
                !in.get_array(&values, tableSize)) {
                clear();
                return ace_check_failed(__FILE__, __LINE__, "file->get_arr(tableSize)", tableSize, -1);
            }
        } catch (...) {
            clear();  // never keep half-read tables
            throw;
        }
        if (!kinds || !values) {
            clear();
            return ace_check_failed(__FILE__, __LINE__, "file->get_arr(tableSize)", tableSize, -1);
        }
    }
    if (const char* failed = check_tables()) {
        clear();
        return ace_check_failed(__FILE__, __LINE__, failed, 0, -1);
    }
    return 0;
}

// Leaves out the encoder arrays, which build_encoder can derive again from the tables.
int HuffmanTree::save(AceFile* file) {
    file->put_magic("THUFF");
    file->put_int(rootBits);
    file->put_int(rootMask);
    file->put_int(tableSize);
    file->put_int(codeCount);
    file->put_int(insertions);
    file->put_int64(totalBits);
    if (tableSize != 0) {
        file->put_arr(tableSize, kinds, 8);
        file->put_arr(int64_t{tableSize} * 4, values, 8);
    }
    return 0;
}

uint32_t HuffmanTree::decode_bytes(const unsigned char* bytes, int64_t length) const {
    if (tableSize == 0) return 0;
    int64_t pos = 0;
    // Past length this supplies zero bytes, so a code cut short still ends at some leaf.
    auto next = [&]() -> uint32_t { return pos < length ? bytes[pos++] : (pos++, 0u); };
    uint32_t entry = rootMask & next();
    unsigned kind = kinds[entry];
    while (kind & 0x80) {
        entry = values[entry] + (next() & ((1u << (kind & 0x1F)) - 1));
        kind = kinds[entry];
    }
    return static_cast<uint32_t>(values[entry]);
}

int HuffmanTree::for_each_code(HuffmanCodeFunction fn, void* userData) const {
    // A tree made without counts has a placeholder leaf but no codes, so testing tableSize alone
    // would report that leaf.
    if (codeCount == 0 || tableSize == 0) return 0;
    int sum = 0;
    walk_leaves(this, 0, rootBits, 0, 0, [&](uint32_t pattern, uint32_t code, int length) {
        sum += fn(pattern, code, length, userData);
    });
    return sum;
}

int HuffmanTree::print_codes(AceReporter* reporter) const {
    if (codeCount == 0 || tableSize == 0) return 0;
    int number = 0;
    walk_leaves(this, 0, rootBits, 0, 0, [&](uint32_t pattern, uint32_t code, int length) {
        // check_tables admits codes of up to 32 bits, which fit here together with the terminator.
        char text[40];
        for (int i = 0; i < length; i++) text[i] = (code >> i) & 1 ? 'X' : '0';
        text[length] = 0;
        AceReporter::printf(reporter, "%3d. PATTERN %08x <=> HUFFMAN %s\n", ++number, pattern, text);
    });
    return number;
}

int64_t HuffmanTree::print_stats(AceReporter* reporter) const {
    // Average bits per occurrence: 6 bits for 4 occurrences print as 1.50.
    double avg = insertions ? static_cast<double>(totalBits) / insertions : 0.0;
    AceReporter::printf(reporter, "CODES: INS=%10d\tAVG=%6.2f\tBITS=%11lld\tMBytes=%6.2f\n", insertions, avg,
                        static_cast<long long>(totalBits), totalBits / 8388608.0);
    AceReporter::printf(reporter, "TREE: SIZE=%10d\tCODES=%7d\tMBytes=%6.2f MBytes\n", tableSize, codeCount,
                        tableSize * 5.0 / 1048576.0);
    return totalBits;
}

uint32_t HuffmanTree::random_pattern(HuffmanRandomState* state) const {
    if (tableSize == 0) return 0;
    // Tops up when an 8-bit lookup could run short. At most 7 bits are held then, so 15 more make
    // 22.
    auto refill = [&]() {
        if (state->bitCount < 8) {
            int bits = state->source ? state->source() : std::rand();
            state->bitBuffer |= static_cast<uint64_t>(bits & 0x7FFF) << state->bitCount;
            state->bitCount += 15;
        }
    };
    refill();
    uint32_t entry = rootMask & static_cast<uint32_t>(state->bitBuffer);
    unsigned kind = kinds[entry];
    while (kind & 0x80) {
        state->bitBuffer >>= 8;
        state->bitCount -= 8;
        refill();
        entry = values[entry] + (static_cast<uint32_t>(state->bitBuffer) & ((1u << (kind & 0x1F)) - 1));
        kind = kinds[entry];
    }
    // Consumes just the code's own bits and leaves the rest in state for the next draw.
    state->bitBuffer >>= kind;
    state->bitCount -= kind;
    return static_cast<uint32_t>(values[entry]);
}

// Inverts the decode tables in two walks: the first gathers the patterns for sorting, the second
// finds each pattern's slot by binary search and stores its code there. A non-null patterns marks
// the arrays as built until clear drops them.
int HuffmanTree::build_encoder() {
    if (patterns) return 0;
    if (codeCount == 0 || tableSize == 0) return -1;
    std::vector<uint32_t> found;
    walk_leaves(this, 0, rootBits, 0, 0, [&](uint32_t pattern, uint32_t, int) { found.push_back(pattern); });
    if (static_cast<int64_t>(found.size()) != codeCount) return -1;
    std::sort(found.begin(), found.end());
    size_t n = found.size();
    patterns = static_cast<uint32_t*>(AceMem::operator new(n * sizeof(uint32_t)));
    codes = static_cast<uint32_t*>(AceMem::operator new(n * sizeof(uint32_t)));
    lengths = static_cast<uint8_t*>(AceMem::operator new(n));
    std::memcpy(patterns, found.data(), n * sizeof(uint32_t));
    walk_leaves(this, 0, rootBits, 0, 0, [&](uint32_t pattern, uint32_t code, int length) {
        size_t i = static_cast<size_t>(std::lower_bound(patterns, patterns + n, pattern) - patterns);
        codes[i] = code;
        lengths[i] = static_cast<uint8_t>(length);
    });
    return 0;
}

// Not const, as the first call may allocate the encoder arrays. The result also indexes codes and
// lengths, which run parallel to patterns.
int HuffmanTree::find_code(uint32_t pattern) {
    if (build_encoder() < 0) return -1;
    uint32_t* end = patterns + codeCount;
    uint32_t* p = std::lower_bound(patterns, end, pattern);
    return p != end && *p == pattern ? static_cast<int>(p - patterns) : -1;
}

// ---- AceBitWriter ----

void AceBitWriter::init(unsigned char* buffer, int64_t size) {
    bitBuffer = 0;
    bitCount = 0;
    cursor = start = buffer;
    // With a null buffer cursor equals end, so bytes are counted in overflow instead of stored.
    end = buffer ? buffer + (size > 0 ? size : 0) : nullptr;
    overflow = 0;
}

// Runs with 32 to 63 pending bits, as put_bits adds at most 32 to fewer than 32. Splitting by
// shifts makes the output little-endian on any host.
void AceBitWriter::write_word() {
    uint32_t word = static_cast<uint32_t>(bitBuffer);
    if (end - cursor >= 4) {
        cursor[0] = static_cast<unsigned char>(word);
        cursor[1] = static_cast<unsigned char>(word >> 8);
        cursor[2] = static_cast<unsigned char>(word >> 16);
        cursor[3] = static_cast<unsigned char>(word >> 24);
        cursor += 4;
    } else {
        for (int i = 0; i < 4; i++) write_byte(static_cast<unsigned char>(word >> (8 * i)));
    }
    bitBuffer >>= 32;
    bitCount -= 32;
}

// The lookup comes before any output, so an unknown pattern leaves the writer unchanged.
int AceBitWriter::put(HuffmanTree* tree, uint32_t pattern) {
    int i = tree->find_code(pattern);
    if (i < 0) return -1;
    return put_bits(tree->codes[i], tree->lengths[i]);
}

int64_t AceBitWriter::flush() {
    while (bitCount > 0) {
        write_byte(static_cast<unsigned char>(bitBuffer));
        bitBuffer >>= 8;
        // Goes below zero when the last byte is padded, for example 5 - 8 = -3, hence the reset
        // after the loop.
        bitCount -= 8;
    }
    bitBuffer = 0;
    bitCount = 0;
    // Dropped bytes do not move cursor, so they are absent from this count and appear in overflow
    // alone.
    int64_t written = cursor - start;
    start = cursor;
    return written;
}

// ---- AceBitReader ----

void AceBitReader::init(const unsigned char* begin, const unsigned char* end, int readBackwards) {
    bitBuffer = 0;
    bitCount = 0;
    backwards = readBackwards ? 1 : 0;
    // Backwards, cursor stands one past the next byte and is lowered before each read, so it
    // starts at end.
    cursor = backwards ? end : begin;
    limit = backwards ? begin : end;
    start = cursor;
    overrun = 0;
    overrunAtStart_ = 0;
}

uint32_t AceBitReader::get_bits(int n) {
    if (n < 1 || n > 32) return 0;
    while (bitCount < n) fetch();
    // n is from 1 to 32 here, which keeps the mask's shift between 0 and 31.
    uint32_t result = static_cast<uint32_t>(bitBuffer & (0xFFFFFFFFull >> (32 - n)));
    bitBuffer >>= n;
    bitCount -= n;
    return result;
}

int64_t AceBitReader::finish() {
    int64_t real = backwards ? start - cursor : cursor - start;
    int64_t virtualBytes = overrun - overrunAtStart_;
    int64_t held = bitCount / 8;
    // Zero bytes are fetched last, so held bytes are zero bytes first and real ones only beyond
    // that number. With 2 real bytes read, 1 zero byte added and 1 whole byte held, nothing is
    // given back and 2 are consumed.
    int64_t consumed = real - std::max<int64_t>(0, held - virtualBytes);
    if (consumed < 0) consumed = 0;
    bitBuffer = 0;
    bitCount = 0;
    start = cursor;
    overrunAtStart_ = overrun;
    return consumed;
}
