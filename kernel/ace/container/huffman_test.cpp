/*
 * Exercises the coder end to end on small, random and very deep statistics. Helpers turn (pattern,
 * count) pairs into a tree, encode a text with it and check that the bits decode to the same text
 * in both reading directions. Expected values follow from the coding rules, such as a Kraft sum of
 * 1 or a table size given by the tree height. Other tests load stored trees through a stream, a
 * mapping and a memory buffer, and damage single fields to see the load refused. The heap, the bit
 * streams and the printed output are also tested directly.
 */
#include "ace/container/huffman.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"

namespace {

struct Code {
    uint32_t code;
    int length;
};

// Returns 1 per leaf, so for_each_code yields the number of leaves. A pattern met twice would
// overwrite its entry and show up as a map that is too small.
int collect_code(uint32_t pattern, uint32_t code, int length, void* user) {
    (*static_cast<std::map<uint32_t, Code>*>(user))[pattern] = {code, length};
    return 1;
}

std::map<uint32_t, Code> codes_of(const HuffmanTree& tree) {
    std::map<uint32_t, Code> codes;
    tree.for_each_code(collect_code, &codes);
    return codes;
}

// A tree from (pattern, count) pairs.
void make_tree(HuffmanTree& tree, const std::vector<std::pair<uint32_t, int64_t>>& counts) {
    HuffmanStat stat;
    for (auto& [pattern, count] : counts) stat.add(pattern, count);
    // A failing ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_GE(tree.make(&stat), 0);
    EXPECT_EQ(stat.items.count, 0);
}

// Fibonacci weights give the deepest tree: n patterns, height n - 1.
std::vector<std::pair<uint32_t, int64_t>> fibonacci_counts(int n) {
    // Weights run 1, 1, 2, 3, 5 and so on. The merged node and the next weight are always the two
    // lightest, so each merge adds a level: 1+1=2, 2+2=4, 4+3=7 and 7+5=12 put five patterns in a
    // tree of height 4.
    std::vector<std::pair<uint32_t, int64_t>> counts;
    int64_t a = 1, b = 1;
    for (int i = 0; i < n; i++) {
        counts.push_back({0x1000u + 7u * uint32_t(i), a});
        int64_t c = a + b;
        a = b;
        b = c;
    }
    return counts;
}

std::vector<unsigned char> encode(HuffmanTree& tree, const std::vector<uint32_t>& text) {
    // A code has at most 31 bits, so 4 bytes per pattern are enough and overflow must stay 0.
    std::vector<unsigned char> buffer(text.size() * 4 + 8);
    AceBitWriter writer(buffer.data(), int64_t(buffer.size()));
    for (uint32_t p : text) EXPECT_GE(writer.put(&tree, p), 0);
    buffer.resize(size_t(writer.flush()));
    EXPECT_EQ(writer.overflow, 0);
    return buffer;
}

// Takes bytes by value because the second half reverses them in place.
void expect_decodes(const HuffmanTree& tree, std::vector<unsigned char> bytes,
                    const std::vector<uint32_t>& text) {
    AceBitReader forwards(bytes.data(), bytes.data() + bytes.size());
    for (size_t i = 0; i < text.size(); i++) ASSERT_EQ(forwards.decode(&tree), text[i]) << "at " << i;
    EXPECT_LE(forwards.overrun, 1);  // at most one byte of look-ahead at the very end
    // Padding bits in the last byte count as consumed, so a complete decode accounts for the whole
    // buffer.
    EXPECT_EQ(forwards.finish(), int64_t(bytes.size()));
    // The same bytes in reverse order, read backwards from the end.
    std::reverse(bytes.begin(), bytes.end());
    AceBitReader backwards(bytes.data(), bytes.data() + bytes.size(), 1);
    for (size_t i = 0; i < text.size(); i++) ASSERT_EQ(backwards.decode(&tree), text[i]) << "at " << i;
    EXPECT_EQ(backwards.finish(), int64_t(bytes.size()));
}

TEST(HuffmanTest, SmallCodesHaveTheExpectedLengths) {
    // a, b, c with counts 1, 1, 2: lengths 2, 2, 1.
    HuffmanTree tree;
    make_tree(tree, {{'a', 1}, {'b', 1}, {'c', 2}});
    auto codes = codes_of(tree);
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes['a'].length, 2);
    EXPECT_EQ(codes['b'].length, 2);
    EXPECT_EQ(codes['c'].length, 1);
    EXPECT_EQ(tree.codeCount, 3);
    EXPECT_EQ(tree.insertions, 4);
    EXPECT_EQ(tree.totalBits, 6);  // inner weights 2 + 4
    // In reading order the codes are a=00, b=01 and c=1, so this text takes 2+1+2+1+1+2 = 9 bits
    // and spills into a second byte.
    std::vector<uint32_t> text = {'a', 'c', 'b', 'c', 'c', 'a'};
    expect_decodes(tree, encode(tree, text), text);
    EXPECT_EQ(AceBitWriter().put(&tree, 'z'), -1);

    // One pattern: a code of length 0; nothing written, nothing consumed.
    HuffmanTree one;
    make_tree(one, {{42, 5}});
    EXPECT_EQ(codes_of(one)[42].length, 0);
    unsigned char buf[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    AceBitWriter w(buf, 4);
    EXPECT_EQ(w.put(&one, 42), 0);
    EXPECT_EQ(w.flush(), 0);
    AceBitReader r(buf, buf + 4);
    // decode fetches a byte for the lookup, finds a leaf of length 0 and shifts nothing out.
    EXPECT_EQ(r.decode(&one), 42u);
    EXPECT_EQ(r.get_bits(8), 0xFFu);  // the byte fetched by decode was not consumed

    // No patterns: a single leaf of pattern 0 and no codes.
    HuffmanTree none;
    HuffmanStat empty;
    EXPECT_EQ(none.make(&empty), 0);
    EXPECT_EQ(none.codeCount, 0);
    EXPECT_EQ(none.tableSize, 1);
    EXPECT_EQ(AceBitWriter().put(&none, 0), -1);
    // The null user data is never touched, because a tree without codes makes no calls.
    EXPECT_EQ(none.for_each_code(collect_code, nullptr), 0);
}

TEST(HuffmanTest, SameStatisticsGiveSameTablesAndAPrefixCode) {
    std::mt19937 rng(7);
    std::vector<std::pair<uint32_t, int64_t>> counts;
    // 300 patterns share the weights 1 to 50, so ties are certain and the tables depend on how the
    // heap breaks them.
    for (int i = 0; i < 300; i++) counts.push_back({uint32_t(rng()), int64_t(rng() % 50 + 1)});
    counts.push_back({5, 3});
    counts.push_back({6, 3});  // equal weights: the heap rules decide
    HuffmanTree t1, t2;
    make_tree(t1, counts);
    // Insertion order must not matter, since collect hands the items over in ascending pattern
    // order.
    std::reverse(counts.begin(), counts.end());
    make_tree(t2, counts);
    ASSERT_EQ(t1.tableSize, t2.tableSize);
    EXPECT_EQ(std::memcmp(t1.kinds, t2.kinds, size_t(t1.tableSize)), 0);
    EXPECT_EQ(std::memcmp(t1.values, t2.values, size_t(t1.tableSize) * 4), 0);

    // Complete prefix code: the Kraft sum is exactly 1, and heavier patterns
    // never get longer codes.
    auto codes = codes_of(t1);
    ASSERT_EQ(codes.size(), counts.size());
    double kraft = 0;
    // Powers of two this large add up exactly in a double, so the sum can be compared with 1.
    for (auto& [p, c] : codes) kraft += std::ldexp(1.0, -c.length);
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    std::map<uint32_t, int64_t> weight(counts.begin(), counts.end());
    // Tries every ordered pair; patterns of equal weight may differ in length and are not
    // compared.
    for (auto& [p, c] : codes)
        for (auto& [q, d] : codes)
            if (weight[p] > weight[q]) {
                EXPECT_LE(c.length, d.length);
            }
}

TEST(HuffmanTest, DeepSkewedCodeDecodesAcrossSubTables) {
    HuffmanTree tree;
    make_tree(tree, fibonacci_counts(30));  // height 29: sub-tables three levels deep
    EXPECT_EQ(tree.rootBits, 8);
    // Height 29 gives one table each of widths 8, 8, 8 and 5, so 256 + 256 + 256 + 32 = 800
    // entries.
    EXPECT_GT(tree.tableSize, 256);
    auto codes = codes_of(tree);
    int longest = 0;
    for (auto& [p, c] : codes) longest = std::max(longest, c.length);
    EXPECT_EQ(longest, 29);

    // Every pattern, the rarest ones several times, in a random order.
    std::vector<uint32_t> text;
    // The 8 codes of up to 8 bits occur once and the 22 longer ones three times, which makes 8 +
    // 66 = 74 patterns.
    for (auto& [p, c] : codes) text.insert(text.end(), c.length > 8 ? 3 : 1, p);
    std::shuffle(text.begin(), text.end(), std::mt19937(3));
    auto bytes = encode(tree, text);
    expect_decodes(tree, bytes, text);

    // Byte-aligned codes decode with decode_bytes.
    for (auto& [p, c] : codes) {
        unsigned char buf[8] = {};
        AceBitWriter w(buf, 8);
        w.put(&tree, p);
        // flush rounds the code up to whole bytes, at most 4 for 29 bits, and decode_bytes takes
        // one of them per table level.
        int64_t n = w.flush();
        EXPECT_EQ(tree.decode_bytes(buf, n), p);
    }

    // random_pattern draws only known patterns, mostly the frequent ones.
    HuffmanRandomState state;
    // state has no source, so random_pattern falls back on std::rand, which is seeded here.
    srand(1);
    std::map<uint32_t, int> drawn;
    for (int i = 0; i < 2000; i++) drawn[tree.random_pattern(&state)]++;
    for (auto& [p, n] : drawn) EXPECT_TRUE(codes.count(p));
    // The heaviest pattern has a 1-bit code and is expected about 1000 times in 2000 draws, so 500
    // leaves a wide margin.
    EXPECT_GT(drawn[fibonacci_counts(30).back().first], 500);
}

TEST(HuffmanTest, TooDeepCodeFails) {
    HuffmanStat stat;
    for (auto& [p, c] : fibonacci_counts(33)) stat.add(p, c);  // height 32
    HuffmanTree tree;
    EXPECT_EQ(tree.make(&stat), -1);
    EXPECT_EQ(tree.tableSize, 0);
    // The items are used up even though make failed, so the next attempt needs a new stat.
    EXPECT_EQ(stat.items.count, 0);
    HuffmanStat ok;
    for (auto& [p, c] : fibonacci_counts(32)) ok.add(p, c);  // height 31
    EXPECT_GT(tree.make(&ok), 0);
}

TEST(HuffmanTest, BitWriterAndReader) {
    // flush after 5 bits writes one byte.
    unsigned char buf[16] = {};
    AceBitWriter w(buf, sizeof buf);
    w.put_bits(0x15, 5);
    EXPECT_EQ(w.flush(), 1);
    EXPECT_EQ(buf[0], 0x15);

    // 32-bit reads and writes with bits already pending keep every bit.
    w.init(buf, sizeof buf);
    // 7 + 32 + 32 + 1 = 72 bits, exactly 9 bytes. Each 32-bit write raises the pending count to 39
    // and sends out one word, which leaves 7 bits behind.
    w.put_bits(0x55, 7);
    w.put_bits(0xDEADBEEF, 32);
    w.put_bits(0xFFFFFFFF, 32);
    w.put_bits(1, 1);
    EXPECT_EQ(w.flush(), 9);
    AceBitReader r(buf, buf + 9);
    EXPECT_EQ(r.get_bits(7), 0x55u);
    EXPECT_EQ(r.get_bits(32), 0xDEADBEEFu);
    EXPECT_EQ(r.get_bits(32), 0xFFFFFFFFu);
    EXPECT_EQ(r.get_bits(1), 1u);
    EXPECT_EQ(r.finish(), 9);
    // get_bits fetches no more bytes than it needs, so nothing is requested beyond the ninth byte.
    EXPECT_EQ(r.overrun, 0);

    // Reading past the bound yields zero bits instead of leaving the buffer.
    AceBitReader past(buf, buf + 1);
    // The one real byte fills the low 8 bits and a supplied zero byte the high 8.
    EXPECT_EQ(past.get_bits(16), uint32_t(buf[0]));
    EXPECT_GT(past.overrun, 0);
    EXPECT_EQ(past.finish(), 1);

    // A writer never writes past the end of its buffer.
    unsigned char small[3] = {};
    AceBitWriter s(small, 3);
    // Three of these four bytes fit and one is dropped; the byte flushed later is the second one
    // in overflow.
    s.put_bits(0xFFFFFFFF, 32);
    s.put_bits(0xFF, 8);
    s.flush();
    EXPECT_EQ(s.overflow, 2);
}

// ---- Stored form ----

std::vector<unsigned char> save_to_buffer(HuffmanTree& tree) {
    // The first save goes to a scanning file, whose final position gives the size of the buffer
    // that the second save fills.
    AceFile counter;
    counter.scan();
    tree.save(&counter);
    std::vector<unsigned char> bytes(size_t(counter.get_position()));
    AceFile out;
    out.init_write(bytes.data(), int64_t(bytes.size()));
    EXPECT_EQ(tree.save(&out), 0);
    out.close();
    return bytes;
}

void expect_same_tables(const HuffmanTree& a, const HuffmanTree& b) {
    EXPECT_EQ(a.rootBits, b.rootBits);
    EXPECT_EQ(a.rootMask, b.rootMask);
    EXPECT_EQ(a.codeCount, b.codeCount);
    EXPECT_EQ(a.insertions, b.insertions);
    EXPECT_EQ(a.totalBits, b.totalBits);
    // Asserted before the comparisons below, because memcmp would read past the shorter table if
    // the sizes differed.
    ASSERT_EQ(a.tableSize, b.tableSize);
    EXPECT_EQ(std::memcmp(a.kinds, b.kinds, size_t(a.tableSize)), 0);
    EXPECT_EQ(std::memcmp(a.values, b.values, size_t(a.tableSize) * 4), 0);
}

TEST(HuffmanTest, StoredFormRoundTrips) {
    HuffmanTree tree;
    make_tree(tree, fibonacci_counts(20));
    auto codes = codes_of(tree);
    std::string dir = testing::TempDir() + "ace_huff_XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's own writable
    // storage.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string path = dir + "/tree.bin";
    {
        AceFile out;
        ASSERT_EQ(out.build(path.c_str()), 0);
        // The marker moves the tree away from the start of the file; each reader has to take it
        // before calling read.
        out.put_int(ACE_OBJECT_MARKER);
        tree.save(&out);
        out.close();
    }
    // Through a stream.
    {
        AceFile in;
        ASSERT_EQ(in.prep(path.c_str()), 0);
        EXPECT_EQ(in.get_int(), ACE_OBJECT_MARKER);
        HuffmanTree back;
        ASSERT_EQ(back.read(&in), 0);
        EXPECT_EQ(back.mapped, 0);
        expect_same_tables(tree, back);
        EXPECT_EQ(codes_of(back).size(), codes.size());
        std::vector<uint32_t> text;
        for (auto& [p, c] : codes) text.push_back(p);
        // back was loaded with decode tables alone, so this also checks that build_encoder derives
        // the same codes from them.
        EXPECT_EQ(encode(back, text), encode(tree, text));  // put after read: same codes
    }
    // Through a mapping: the tables stay in the mapped bytes.
    {
        AceFile in;
        ASSERT_EQ(in.map(path.c_str()), 0);
        EXPECT_EQ(in.get_int(), ACE_OBJECT_MARKER);
        // Declared after in, so it is destroyed before the file whose bytes its tables point into.
        HuffmanTree back;
        ASSERT_EQ(back.read(&in), 0);
        EXPECT_EQ(back.mapped, 1);
        EXPECT_GE((const unsigned char*)back.kinds, in.data);
        EXPECT_LT((const unsigned char*)back.values, in.data + in.size);
        expect_same_tables(tree, back);
        std::vector<uint32_t> text;
        for (auto& [p, c] : codes) text.push_back(p);
        expect_decodes(back, encode(tree, text), text);
    }
    // The empty tree and an unmade tree round-trip too.
    HuffmanTree none, unmade;
    HuffmanStat empty;
    none.make(&empty);
    // none has one placeholder entry and unmade has no tables at all, so check_tables accepts them
    // by different rules.
    for (HuffmanTree* t : {&none, &unmade}) {
        auto bytes = save_to_buffer(*t);
        AceFile in;
        in.init_read(bytes.data(), int64_t(bytes.size()));
        HuffmanTree back;
        ASSERT_EQ(back.read(&in), 0);
        EXPECT_EQ(back.tableSize, t->tableSize);
        EXPECT_EQ(back.codeCount, 0);
    }
    std::filesystem::remove_all(dir);
}

TEST(HuffmanTest, CorruptTablesAreRefused) {
    HuffmanTree tree;
    make_tree(tree, fibonacci_counts(12));  // root table of 8 bits, one sub-table of 3
    ASSERT_EQ(tree.tableSize, 256 + 8);
    const std::vector<unsigned char> good = save_to_buffer(tree);
    // Offsets: magic 0, rootBits 4, rootMask 8, tableSize 12, codeCount 16,
    // insertions 20, totalBits 24, kinds 32, values behind them (8-aligned).
    const size_t kindsAt = 32, valuesAt = 32 + 264;
    int subEntry = -1;
    for (int i = 0; i < 256; i++)
        if (tree.kinds[i] & 0x80) subEntry = i;
    ASSERT_GE(subEntry, 0);
    // Inner nodes are paired in front of leaves and so sit on bit 0. The link is therefore entry
    // 0, and this search stops at entry 1, which holds the pattern with the 1-bit code.
    int leafEntry = 0;
    while (tree.kinds[leafEntry] & 0x80) leafEntry++;

    auto put_int = [](std::vector<unsigned char>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> damage;
    };
    // Each case breaks one field of the stored form. A start of 260 plus 8 entries passes 264, 0
    // and -100 do not lie behind the first table, 11 codes disagree with 12 leaves, and 200
    // entries cannot hold a first table of 256.
    std::vector<Case> cases = {
        {"missing magic", [&](auto& b) { b[0] ^= 0x40; }},
        {"rootBits 9", [&](auto& b) { put_int(b, 4, 9); }},
        {"rootBits negative", [&](auto& b) { put_int(b, 4, -1); }},
        {"rootMask", [&](auto& b) { put_int(b, 8, 127); }},
        {"sub-table past the end", [&](auto& b) { put_int(b, valuesAt + 4 * subEntry, 260); }},
        {"sub-table is the root", [&](auto& b) { put_int(b, valuesAt + 4 * subEntry, 0); }},
        {"sub-table negative", [&](auto& b) { put_int(b, valuesAt + 4 * subEntry, -100); }},
        {"sub-table width 9", [&](auto& b) { b[kindsAt + subEntry] = 0x89; }},
        {"leaf kind above width", [&](auto& b) { b[kindsAt + leafEntry] = 9; }},
        {"codeCount", [&](auto& b) { put_int(b, 16, 11); }},
        {"codeCount negative", [&](auto& b) { put_int(b, 16, -1); }},
        {"tableSize larger than stored", [&](auto& b) { put_int(b, 12, 1 << 30); }},
        {"tableSize smaller", [&](auto& b) { put_int(b, 12, 200); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the damage from adding up.
        std::vector<unsigned char> bytes = good;
        c.damage(bytes);
        AceFile in;
        in.init_read(bytes.data(), int64_t(bytes.size()));
        HuffmanTree back;
        int rc;
        try {
            rc = back.read(&in);
        } catch (...) {
            rc = -2;  // a read past the end is refused by the file
        }
        EXPECT_LT(rc, 0);
        // Whether read returned or threw, the tree must have been cleared.
        EXPECT_EQ(back.tableSize, 0);
        // A refused tree decodes nothing and never reads its (absent) tables.
        unsigned char zero[4] = {};
        AceBitReader r(zero, zero + 4);
        EXPECT_EQ(r.decode(&back), 0u);
    }
    // The undamaged bytes read fine.
    std::vector<unsigned char> bytes = good;
    // Confirms that the refusals above come from the damage and not from the way the buffer is
    // opened.
    AceFile in;
    in.init_read(bytes.data(), int64_t(bytes.size()));
    HuffmanTree back;
    EXPECT_EQ(back.read(&in), 0);
}

TEST(HuffmanTest, DynHeapOrderAndFixTop) {
    auto cmp = [](const void* a, const void* b) -> int {
        int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    };
    DynHeap heap(cmp);
    EXPECT_EQ(heap.fix_top(), -1);
    EXPECT_EQ(heap.pop(), nullptr);
    // The heap stores pointers to these elements, so the vector must not be resized while the heap
    // is in use.
    std::vector<int> values = {5, 3, 9, 1, 7, 3, 8, 2};
    for (int& v : values) heap.push(&v);
    // The top's key grows: fix_top moves it down.
    *static_cast<int*>(heap.top()) = 6;  // 1 becomes 6
    EXPECT_EQ(heap.fix_top(), 0);
    std::vector<int> out;
    while (!heap.empty()) out.push_back(*static_cast<int*>(heap.pop()));
    // The raised element has to come out between 5 and 7, and both 3s must survive.
    EXPECT_EQ(out, (std::vector<int>{2, 3, 3, 5, 6, 7, 8, 9}));
}

TEST(HuffmanTest, PrintsCodesAndStats) {
    struct Collect : AceReporter {
        std::string text;
        int write(const char* t) override {
            text += t;
            return 0;
        }
    } rep;
    HuffmanTree tree;
    make_tree(tree, {{0xA, 1}, {0xB, 1}, {0xC, 2}});
    // The table has 4 entries, but entry 3 repeats the 1-bit code of 0xC and prints no line.
    EXPECT_EQ(tree.print_codes(&rep), 3);
    // Table order: entry 0 (a, code 00), entry 1 (c, code 1), entry 2 (b, code 01).
    EXPECT_EQ(rep.text,
              "  1. PATTERN 0000000a <=> HUFFMAN 00\n"
              "  2. PATTERN 0000000c <=> HUFFMAN X\n"
              "  3. PATTERN 0000000b <=> HUFFMAN 0X\n");
    rep.text.clear();
    // 6 bits over 4 occurrences average 1.50, and 4 entries of 5 bytes round to 0.00 megabytes.
    EXPECT_EQ(tree.print_stats(&rep), 6);
    EXPECT_EQ(rep.text,
              "CODES: INS=         4\tAVG=  1.50\tBITS=          6\tMBytes=  0.00\n"
              "TREE: SIZE=         4\tCODES=      3\tMBytes=  0.00 MBytes\n");
}

}  // namespace
