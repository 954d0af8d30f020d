// Tests of the re-evaluation blocks: a block loaded from token strings (or cut
// out of stored modules) must give the kernels exactly the view that the bit
// modules of the same entries give.
#include "tera/edit/reeval.h"
#include "tera/edit/edit_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/tracer.h"
#include "tera/edit/kernels.h"
#include "tera/edit/module.h"
#include "tera/edit/proc.h"
#include "tera/result/result.h"
#include "tera/result/splitter.h"
#include "tera/text/map.h"

namespace {

constexpr unsigned char kAny = 250, kOpen = 251, kClose = 252;

// Bit modules (one per token value) over numBlocks blocks of width words,
// filled from entries (entry e in block e / 64 at bit e % 64).
struct Modules {
    Modules(const std::vector<std::string>& entries, int width) : width(width) {
        numBlocks = ((int)entries.size() + 63) / 64;
        len = numBlocks * width;
        std::memset(mods, 0, sizeof(mods));
        for (auto& m : mods) m.codeType = TERA_MODULE_PLAIN;
        for (size_t e = 0; e < entries.size(); ++e) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(entries[e].c_str());
            uint64_t bit = uint64_t(1) << (e % 64);
            int base = (int)(e / 64) * width;
            for (int pos = 0; *p && pos < width; ++pos) {
                if (*p == kOpen) {
                    ++p;
                    while (*p && *p != kClose) set(*p++, base + pos, bit);
                    if (*p) ++p;
                } else {
                    set(*p++, base + pos, bit);
                }
            }
        }
    }
    ~Modules() {
        for (auto& m : mods) m.release(0);
    }
    void set(int t, int word, uint64_t bit) {
        if (t >= 250) return;
        mods[t].alloc(len);
        mods[t].words()[word] |= bit;
    }
    TeraModule mods[256];
    int width, numBlocks, len;
};

// Random entries of length 1..maxLen over 'a'.. with an occasional group of
// alternatives.
std::vector<std::string> random_entries(std::mt19937& rng, int count, int maxLen, int alphabet, bool groups) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        int n = 1 + (int)(rng() % maxLen);
        std::string s;
        for (int k = 0; k < n; ++k) {
            if (groups && rng() % 9 == 0) {
                s.push_back((char)kOpen);
                s.push_back((char)('a' + rng() % alphabet));
                s.push_back((char)('a' + rng() % alphabet));
                s.push_back((char)kClose);
            } else {
                s.push_back((char)('a' + rng() % alphabet));
            }
        }
        out.push_back(s);
    }
    return out;
}

std::string random_query(std::mt19937& rng, int n, int alphabet) {
    std::string s;
    for (int k = 0; k < n; ++k) {
        int r = (int)(rng() % 12);
        if (r == 0) {
            s.push_back((char)kAny);
        } else if (r == 1) {
            s.push_back((char)kOpen);
            s.push_back((char)('a' + rng() % alphabet));
            s.push_back((char)('a' + rng() % alphabet));
            s.push_back((char)kClose);
        } else {
            s.push_back((char)('a' + rng() % (alphabet + 1)));  // one letter that no entry holds
        }
    }
    return s;
}

// A plain Levenshtein table over 64 entries in step (the cell step of the
// kernels, global boundaries), so that the views can be compared with a
// kernel that reads every row word. m = #help0 - #help1 = a - distance.
int ref_levenshtein(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                    uint64_t*, uint64_t*) {
    for (int k = 0; k < n; ++k) {
        h0[k] = 0;
        h1[k] = ~uint64_t(0);
    }
    for (int i = 0; i < a; ++i) {
        uint64_t pv = ~uint64_t(0), mv = 0;
        for (int k = 0; k < n; ++k) {
            uint64_t e = module[i][col + k], mh = h0[k], ph = h1[k];
            uint64_t x = e | mh | mv;
            h0[k] = x & pv;
            h1[k] = mv | ~(x | pv);
            mv = x & ph;
            pv = mh | ~(x | ph);
        }
    }
    return -n;
}

// The same table, answered by the vertical differences of its last column,
// one pair per query row: m = #help0 - #help1 = n - distance.
int ref_levenshtein_rows(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                         uint64_t* h2, uint64_t* h3) {
    for (int k = 0; k < n; ++k) {
        h2[k] = 0;
        h3[k] = ~uint64_t(0);
    }
    for (int i = 0; i < a; ++i) {
        uint64_t pv = ~uint64_t(0), mv = 0;
        for (int k = 0; k < n; ++k) {
            uint64_t e = module[i][col + k], mh = h2[k], ph = h3[k];
            uint64_t x = e | mh | mv;
            h2[k] = x & pv;
            h3[k] = mv | ~(x | pv);
            mv = x & ph;
            pv = mh | ~(x | ph);
        }
        h0[i] = mv;
        h1[i] = pv;
    }
    return -a;
}

// Per entry: the signed count of a kernel call's answer words.
std::vector<int> answer(EditTableau kernel, int col, int n, int a, const uint64_t* const* rows) {
    int help = (n > a ? n : a) + 1;
    std::vector<uint64_t> h(4 * (size_t)help, 0);
    int r = kernel(col, n, a, rows, h.data(), h.data() + help, h.data() + 2 * help, h.data() + 3 * help);
    std::vector<int> out(64, 0);
    for (int e = 0; e < 64; ++e)
        for (int k = 0; k < (r >= 0 ? r : -r); ++k) {
            out[e] += (int)((h[k] >> e) & 1);
            if (r < 0) out[e] -= (int)((h[help + k] >> e) & 1);
        }
    return out;
}

// Plain edit distance over token strings (groups: any member matches; 250 in
// the query matches every token).
int distance(const std::vector<std::vector<int>>& q, const std::vector<std::vector<int>>& e) {
    size_t a = q.size(), n = e.size();
    std::vector<std::vector<int>> d(a + 1, std::vector<int>(n + 1));
    for (size_t i = 0; i <= a; ++i) d[i][0] = (int)i;
    for (size_t k = 0; k <= n; ++k) d[0][k] = (int)k;
    for (size_t i = 1; i <= a; ++i)
        for (size_t k = 1; k <= n; ++k) {
            bool match = false;
            for (int x : q[i - 1])
                for (int y : e[k - 1]) match |= x == (int)kAny || x == y;
            int best = d[i - 1][k - 1] + (match ? 0 : 1);
            best = std::min(best, d[i - 1][k] + 1);
            best = std::min(best, d[i][k - 1] + 1);
            d[i][k] = best;
        }
    return d[a][n];
}

// The counters of one block evaluated straight from the bit modules.
std::vector<int> eval_stored(EditTableau kernel, const Modules& m, int block, const std::string& query,
                             int qlen) {
    TeraModuleCache cache(m.len);
    const uint64_t** rows = cache.prepare(m.mods, query.c_str(), qlen, 0);
    EXPECT_NE(rows, nullptr);
    std::vector<int> out(64, -1);
    if (!rows) return out;
    int help = (m.width > qlen ? m.width : qlen) + 1;
    std::vector<uint64_t> h(4 * (size_t)help, 0);
    TeraProc counter(8, 64);
    counter.fill(-1);
    int r = kernel(block * m.width, m.width, qlen, rows, h.data(), h.data() + help, h.data() + 2 * help,
                   h.data() + 3 * help);
    if (r >= 0)
        counter.count_column(0, r, h.data());
    else
        counter.count_column_diff(0, -r, h.data(), h.data() + help, 0);
    for (int e = 0; e < 64; ++e) out[e] = counter.value(e);
    return out;
}

std::vector<int> values(const TeraProc& counter, int column) {
    std::vector<int> out(64);
    for (int e = 0; e < 64; ++e) out[e] = counter.value(64 * column + e);
    return out;
}

std::vector<const char*> pointers(const std::vector<std::string>& s, size_t from, size_t n) {
    std::vector<const char*> out;
    for (size_t i = from; i < from + n; ++i) out.push_back(s[i].c_str());
    return out;
}

// Every kernel of the selector, plain and with transpositions.
std::vector<EditTableau> all_kernels() {
    std::vector<EditTableau> out;
    for (int mode = 1; mode <= 19; ++mode)
        for (int options : {0, 2}) {
            EditTableau k = nullptr;
            if (get_edit_tableau(mode, options, &k) >= 0 && k) out.push_back(k);
        }
    return out;
}

TEST(TeraReeval, StringsGiveTheViewOfTheBitModules) {
    std::mt19937 rng(7);
    auto kernels = all_kernels();
    ASSERT_FALSE(kernels.empty());
    for (int round = 0; round < 6; ++round) {
        const int width = 3 + round;
        auto entries = random_entries(rng, 64, width, 4, round % 2 == 1);
        entries[5] = "";  // a spare slot
        Modules m(entries, width);
        for (int qlen : {2, 3, 5, 9}) {
            std::string query = random_query(rng, qlen, 4);
            for (EditTableau kernel : kernels) {
                std::vector<int> want = eval_stored(kernel, m, 0, query, qlen);
                TeraReeval reeval;
                ASSERT_EQ(reeval.from_query(kernel, width + 2, query.c_str(), qlen, 0), 0);
                ASSERT_EQ(reeval.reset(width), 0);
                auto p = pointers(entries, 0, 64);
                // Two batches: 40 and 24 entries.
                ASSERT_EQ(reeval.add_strings(p.data(), 40), 0);
                ASSERT_EQ(reeval.add_strings(p.data() + 40, 24), 0);
                EXPECT_EQ(reeval.num_loaded(), 64);
                EXPECT_EQ(reeval.merge_alternatives(), 1);
                TeraProc counter(8, 128);
                counter.fill(0);
                ASSERT_EQ(reeval.eval_block(0, width, qlen, &counter, 1), 0);
                EXPECT_EQ(values(counter, 1), want) << "round " << round << " qlen " << qlen;
                EXPECT_EQ(values(counter, 0), std::vector<int>(64, 0));
            }
        }
    }
}

// Strings packed one after the other (a string table's block) load as the
// same strings one by one would, on the vectorised load and on the portable
// one: plain runs of the batch's length, shorter, longer and empty strings,
// alternatives groups, bytes past the end, at bit offsets on and off a byte.
// The lengths: random ones, then each of the table's in turn (the load reads
// one window of 8 strings up to 15 positions, two of 4 from 16 to 31, and
// none from 32 on).
TEST(TeraReeval, PackedStringsLoadAsTheSameStrings) {
    std::mt19937 rng(20261215);
    const std::string query = std::string("ab") + char(kOpen) + "cd" + char(kClose) + "ea";
    const int lengths[] = {15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const int numLengths = (int)(sizeof(lengths) / sizeof(lengths[0]));
    for (int round = 0; round < 300 + 20 * numLengths; ++round) {
        const int L = round < 300 ? 1 + (int)(rng() % 18) : lengths[(round - 300) / 20];
        const int before = round % 3 == 0 ? 3 : (int)(rng() % 3) * 8;
        const int count = 1 + (int)(rng() % (64 - before));
        const int n = count - (round % 5 == 0 ? (int)(rng() % count) : 0);
        std::vector<std::string> strings;
        std::string packed;
        for (int i = 0; i < n; ++i) {
            std::string t;
            const int kind = round % 4 == 0 ? (int)(rng() % 12) : 0;
            const int len = kind == 1 ? (int)(rng() % L) : kind == 2 ? L + 1 + (int)(rng() % 3) : L;
            for (int k = 0; k < len; ++k) {
                if (kind == 3 && k == len / 2) {
                    t += char(kOpen);
                    t += "ce";
                    t += char(kClose);
                } else {
                    t += char('a' + rng() % 6);
                }
            }
            strings.push_back(t);
            packed += t;
            packed += '\0';
        }
        // A block may hold more strings than are loaded.
        packed += std::string("abc") + '\0';
        std::vector<uint64_t> want;
        for (int portable = 0; portable <= 2; ++portable) {
            AceTracer::set("KERNELS_PORTABLE", portable == 1 ? 1 : 0);
            TeraReeval reeval;
            ASSERT_EQ(reeval.from_query(ref_levenshtein, 40, query.c_str(), 5, 0), 0);
            AceTracer::set("KERNELS_PORTABLE", 0);
            ASSERT_EQ(reeval.reset(L), 0);
            std::vector<const char*> first(before, "ab");
            ASSERT_EQ(reeval.add_strings(first.data(), before), 0);
            if (portable < 2) {
                ASSERT_EQ(reeval.add_packed(packed.data(), packed.data() + packed.size(), n, count), 0);
            } else {
                std::vector<const char*> p;
                for (const std::string& t : strings) p.push_back(t.c_str());
                ASSERT_EQ(reeval.add_strings(p.data(), n), 0);
                std::vector<const char*> none(count - n, nullptr);
                ASSERT_EQ(reeval.add_strings(none.data(), count - n), 0);
            }
            EXPECT_EQ(reeval.num_loaded(), before + count);
            reeval.merge_alternatives();
            std::vector<uint64_t> rows;
            for (int i = 0; i < 5; ++i) rows.insert(rows.end(), reeval.table()[i], reeval.table()[i] + L);
            if (portable == 0)
                want = rows;
            else
                EXPECT_EQ(rows, want)
                    << (portable == 1 ? "portable" : "one by one") << " round " << round << " L=" << L;
        }
    }
}

// The vectorised load writes the rows of a block when the block is complete:
// groups loaded packed and one by one in any mix, into two blocks side by
// side, load the rows of every string loaded one by one. Groups of 8 and 16
// (a group of 16 may load its first 8 vectorised and the rest one by one),
// groups with fewer strings than places, blocks left part empty, query
// tokens the strings lack.
TEST(TeraReeval, PackedRunsOfSeveralLoadsLoadAsTheirStrings) {
    std::mt19937 rng(20261219);
    const std::string query = std::string("ab") + char(kOpen) + "cd" + char(kClose) + "eaz";
    for (int round = 0; round < 300; ++round) {
        const int L = 1 + (int)(rng() % 32);
        const int groupSize = round % 3 == 0 ? 16 : 8;
        struct Group {
            std::vector<std::string> strings;
            std::string packed;
            int count = 0;
            bool packedLoad = false;
        };
        std::vector<Group> groups[2];
        for (auto& block : groups) {
            const int n = 1 + (int)(rng() % (64 / groupSize));
            for (int g = 0; g < n; ++g) {
                Group grp;
                grp.count = groupSize;
                const int strings = rng() % 4 == 0 ? 1 + (int)(rng() % groupSize) : groupSize;
                for (int i = 0; i < strings; ++i) {
                    const int kind = rng() % 20 == 0 ? (int)(rng() % 3) : 0;
                    const int len = kind == 1 ? (int)(rng() % L) : kind == 2 ? L + 1 : L;
                    std::string t;
                    for (int k = 0; k < len; ++k) t += char('a' + rng() % 6);
                    grp.strings.push_back(t);
                    grp.packed += t;
                    grp.packed += '\0';
                }
                grp.packedLoad = rng() % 4 != 0;
                block.push_back(std::move(grp));
            }
        }
        std::vector<std::vector<uint64_t>> tables[2];
        for (int way = 0; way < 2; ++way) {
            TeraReeval reeval;
            ASSERT_EQ(reeval.from_query(ref_levenshtein, 32, query.c_str(), 6, 0, 2), 0);
            for (int block = 0; block < 2; ++block) {
                ASSERT_EQ(reeval.reset_block(block, L), 0);
                for (const Group& grp : groups[block]) {
                    const int n = (int)grp.strings.size();
                    if (way == 1 && grp.packedLoad) {
                        ASSERT_EQ(reeval.add_packed(grp.packed.data(), grp.packed.data() + grp.packed.size(),
                                                    n, grp.count),
                                  0);
                    } else {
                        std::vector<const char*> p;
                        for (const std::string& t : grp.strings) p.push_back(t.c_str());
                        p.resize(grp.count, nullptr);
                        ASSERT_EQ(reeval.add_strings(p.data(), grp.count), 0);
                    }
                }
                // The second block's reset must leave the first one's rows whole.
                if (block == 1) reeval.merge_alternatives();
            }
            for (int i = 0; i < 6; ++i)
                tables[way].emplace_back(reeval.table()[i], reeval.table()[i] + reeval.block_stride() * 2);
        }
        EXPECT_EQ(tables[1], tables[0]) << "round " << round << " L=" << L << " group " << groupSize;
    }
}

// A group's bits, made once and loaded into several places of the same
// block (also of its second block side by side), load the rows add_strings
// of the same strings loads there: forward and reversed, with alternatives,
// strings shorter or longer than the batch, null and empty strings, and
// tokens the query does not use. Bits made for one entry length are refused
// for another, and the bounds are those of add_strings.
TEST(TeraReeval, BitsLoadAsTheirStrings) {
    std::mt19937 rng(20261217);
    const std::string query = std::string("ab") + char(kOpen) + "cd" + char(kClose) + "eag";
    const int positions = 6;
    for (int round = 0; round < 200; ++round) {
        const int reversed = round % 2;
        const int L = 1 + (int)(rng() % 12);
        const int groupSize = 1 << (1 + rng() % 4);  // 2 .. 16
        std::vector<std::string> strings;
        for (int i = 0; i < groupSize; ++i) {
            std::string t;
            const int kind = (int)(rng() % 8);
            const int len = kind == 1 ? (int)(rng() % L) : kind == 2 ? L + 1 + (int)(rng() % 3) : L;
            for (int k = 0; k < len; ++k) {
                if (kind == 3 && k == len / 2) {
                    t += char(kOpen);
                    t += (rng() % 2) ? "cx" : "hd";  // x and h: not in the query
                    t += char(kClose);
                } else {
                    t += char('a' + rng() % 8);
                }
            }
            strings.push_back(t);
        }
        std::vector<const char*> group;
        for (const std::string& t : strings) group.push_back(t.c_str());
        if (round % 5 == 0) group[rng() % groupSize] = nullptr;
        // Where the group lands: after some entries, and in every free place.
        const int before = (int)(rng() % (64 / groupSize)) * groupSize;
        std::vector<std::vector<uint64_t>> tables[2];
        for (int way = 0; way < 2; ++way) {
            TeraReeval reeval;
            ASSERT_EQ(reeval.from_query(ref_levenshtein, 16, query.c_str(), positions, reversed, 2), 0);
            TeraReeval::Bits bits;
            for (int block = 0; block < 2; ++block) {
                ASSERT_EQ(reeval.reset_block(block, L), 0);
                if (way == 1 && block == 0) {
                    ASSERT_EQ(reeval.make_bits(group.data(), groupSize, &bits), 0);
                }
                std::vector<const char*> first(before, "ga");
                ASSERT_EQ(reeval.add_strings(first.data(), before), 0);
                while (reeval.num_loaded() + groupSize <= 64) {
                    if (way == 0)
                        ASSERT_EQ(reeval.add_strings(group.data(), groupSize), 0);
                    else
                        ASSERT_EQ(reeval.add_bits(bits, groupSize), 0);
                }
                EXPECT_EQ(reeval.num_loaded(), 64);
                if (way == 1) {
                    EXPECT_EQ(reeval.add_bits(bits, groupSize), -1);  // a 65th entry
                }
                reeval.merge_alternatives();
            }
            for (int i = 0; i <= positions - 1; ++i)
                tables[way].emplace_back(reeval.table()[i], reeval.table()[i] + reeval.block_stride() * 2);
            if (way == 1) {
                ASSERT_EQ(reeval.reset(L == 12 ? 11 : L + 1), 0);
                EXPECT_EQ(reeval.add_bits(bits, groupSize), -1);  // made for another length
                EXPECT_EQ(reeval.num_loaded(), 0);
            }
        }
        EXPECT_EQ(tables[1], tables[0]) << "round " << round << " L=" << L << " group " << groupSize;
    }
    // What add_strings refuses, make_bits refuses: an unclosed group of
    // alternatives, more than 64 strings, a block over a prepared table.
    TeraReeval reeval;
    ASSERT_EQ(reeval.from_query(ref_levenshtein, 4, "abcd", 4, 1), 0);
    ASSERT_EQ(reeval.reset(3), 0);
    TeraReeval::Bits bits;
    const std::string open = std::string("a") + char(kOpen) + "bc";
    const char* bad[] = {"ab", open.c_str()};
    EXPECT_EQ(reeval.make_bits(bad, 2, &bits), -1);
    EXPECT_EQ(bits.positions, -1);
    std::vector<const char*> many(65, "ab");
    EXPECT_EQ(reeval.make_bits(many.data(), 65, &bits), -1);
    EXPECT_EQ(reeval.num_loaded(), 0);
    const uint64_t* none[1] = {nullptr};
    TeraReeval prepared(ref_levenshtein, 4, none, 0, 0);
    EXPECT_EQ(prepared.make_bits(bad, 1, &bits), -1);
    EXPECT_EQ(prepared.add_bits(bits, 1), -1);
}

TEST(TeraReeval, TableMatchesStoredRowsWordForWord) {
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        const int width = 2 + round % 7;
        auto entries = random_entries(rng, 64, width, 4, round % 2 == 0);
        entries[9] = "";
        Modules m(entries, width);
        int qlen = 2 + (int)(rng() % 6);
        std::string query = random_query(rng, qlen, 4);
        TeraModuleCache cache(m.len);
        const uint64_t** rows = cache.prepare(m.mods, query.c_str(), qlen, 0);
        ASSERT_NE(rows, nullptr);
        TeraReeval reeval;
        ASSERT_EQ(reeval.from_query(ref_levenshtein, width, query.c_str(), qlen, 0), 0);
        reeval.reset(width);
        auto p = pointers(entries, 0, 64);
        ASSERT_EQ(reeval.add_strings(p.data(), 64), 0);
        reeval.merge_alternatives();
        for (int i = 0; i < qlen; ++i)
            for (int k = 0; k < width; ++k)
                ASSERT_EQ(reeval.table()[i][k], rows[i][k])
                    << "round " << round << " row " << i << " word " << k;
        // And the reference kernel over the table is the edit distance of every
        // entry (padded to the block width with positions that match nothing).
        std::vector<int> got = answer(ref_levenshtein, 0, width, qlen, reeval.table());
        for (int e = 0; e < 64; ++e) {
            auto ep = positions_of(entries[e]);
            while ((int)ep.size() < width) ep.push_back({-1});
            ASSERT_EQ(got[e], qlen - distance(positions_of(query), ep)) << entries[e];
        }
    }
}

TEST(TeraReeval, ColumnsCutFromStoredBlocks) {
    std::mt19937 rng(11);
    const int width = 5;
    auto entries = random_entries(rng, 192, width, 3, true);
    Modules m(entries, width);
    std::string query = random_query(rng, 4, 3);
    // Gathered: 8 entries from 16 of block 0, 32 from 32 of block 2, 24 from 0 of block 1.
    struct Piece {
        int block, first, count;
    } pieces[] = {{0, 16, 8}, {2, 32, 32}, {1, 0, 24}};
    std::vector<std::string> gathered;
    for (auto& pc : pieces)
        for (int i = 0; i < pc.count; ++i) gathered.push_back(entries[64 * pc.block + pc.first + i]);
    Modules g(gathered, width);
    TeraModuleCache cache(g.len);
    const uint64_t** rows = cache.prepare(g.mods, query.c_str(), 4, 0);
    ASSERT_NE(rows, nullptr);

    TeraReeval reeval;
    ASSERT_EQ(reeval.from_query(ref_levenshtein, width, query.c_str(), 4, 0), 0);
    ASSERT_EQ(reeval.reset(width), 0);
    for (auto& pc : pieces)
        ASSERT_EQ(reeval.add_columns(m.mods, 256, pc.block * width, pc.first, pc.count), 0);
    reeval.merge_alternatives();
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < width; ++k) ASSERT_EQ(reeval.table()[i][k], rows[i][k]) << i << " " << k;
    EXPECT_EQ(answer(ref_levenshtein, 0, width, 4, reeval.table()),
              answer(ref_levenshtein, 0, width, 4, rows));
    // A 65th entry and bad bit ranges are refused.
    EXPECT_EQ(reeval.add_columns(m.mods, 256, 0, 0, 1), -1);
    ASSERT_EQ(reeval.reset(width), 0);
    EXPECT_EQ(reeval.add_columns(m.mods, 256, 0, 60, 8), -1);
    EXPECT_EQ(reeval.add_columns(m.mods, 256, 0, -1, 2), -1);
    EXPECT_EQ(reeval.num_loaded(), 0);
}

TEST(TeraReeval, ReversedBlockReadsBothStringsBackwards) {
    std::mt19937 rng(3);
    const int width = 6;
    std::vector<std::string> entries, reversed;
    for (int i = 0; i < 64; ++i) {
        std::string s;
        for (int k = 0; k < width; ++k) s.push_back((char)('a' + rng() % 3));
        entries.push_back(s);
        reversed.emplace_back(s.rbegin(), s.rend());
    }
    std::string query = std::string("ab") + (char)kOpen + "ca" + (char)kClose + "ab";
    std::string rquery = std::string("ba") + (char)kOpen + "ca" + (char)kClose + "ba";
    std::vector<std::vector<uint64_t>> tables[2];
    for (int rev = 0; rev < 2; ++rev) {
        TeraReeval reeval;
        ASSERT_EQ(reeval.from_query(ref_levenshtein, width, (rev ? query : rquery).c_str(), 5, rev), 0);
        reeval.reset(width);
        auto p = pointers(rev ? entries : reversed, 0, 64);
        ASSERT_EQ(reeval.add_strings(p.data(), 64), 0);
        reeval.merge_alternatives();
        for (int i = 0; i < 5; ++i) tables[rev].emplace_back(reeval.table()[i], reeval.table()[i] + width);
        if (rev) {
            // The row behind the reversed table is a zero row.
            ASSERT_NE(reeval.table()[5], nullptr);
            for (int k = 0; k < width; ++k) EXPECT_EQ(reeval.table()[5][k], 0u);
        }
    }
    EXPECT_EQ(tables[0], tables[1]);
}

TEST(TeraReeval, LoadingIsBounded) {
    EditTableau kernel = nullptr;
    ASSERT_GE(get_edit_tableau(1, 0, &kernel), 0);
    TeraReeval reeval;
    ASSERT_EQ(reeval.from_query(kernel, 4, "abcd", 4, 0), 0);
    ASSERT_EQ(reeval.reset(3), 0);
    EXPECT_EQ(reeval.reset(5), -1);  // longer than the rows
    ASSERT_EQ(reeval.reset(3), 0);
    // A string longer than the batch's entry length is cut at it: the same as
    // its first three positions.
    std::vector<std::string> longer(64, "abcdabcdabcd"), cut(64, "abc");
    auto pl = pointers(longer, 0, 64), pc = pointers(cut, 0, 64);
    ASSERT_EQ(reeval.add_strings(pl.data(), 64), 0);
    TeraProc a(8, 64), b(8, 64);
    a.fill(-1);
    b.fill(-1);
    reeval.eval_block(0, 3, 4, &a, 0);
    // A 65th entry would share the first one's bit: refused.
    EXPECT_EQ(reeval.add_strings(pl.data(), 1), -1);
    EXPECT_EQ(reeval.num_loaded(), 64);
    ASSERT_EQ(reeval.reset(3), 0);
    ASSERT_EQ(reeval.add_strings(pc.data(), 64), 0);
    reeval.eval_block(0, 3, 4, &b, 0);
    EXPECT_EQ(values(a, 0), values(b, 0));
    // More than 64 in one call is refused before anything is loaded.
    ASSERT_EQ(reeval.reset(3), 0);
    std::vector<std::string> many(65, "ab");
    auto pm = pointers(many, 0, 65);
    EXPECT_EQ(reeval.add_strings(pm.data(), 65), -1);
    EXPECT_EQ(reeval.num_loaded(), 0);
    // An unclosed group of alternatives fails; the entries before it stay.
    std::string open = std::string("a") + (char)kOpen + "bc";
    const char* bad[] = {"ab", open.c_str(), "cd"};
    EXPECT_EQ(reeval.add_strings(bad, 3), -1);
    // No entries: merging changes nothing and reports 0.
    ASSERT_EQ(reeval.reset(3), 0);
    EXPECT_EQ(reeval.merge_alternatives(), 0);
}

TEST(TeraReeval, PreparedTableCannotLoad) {
    std::vector<std::string> entries(64, "abc");
    Modules m(entries, 3);
    TeraModuleCache cache(m.len);
    const uint64_t** rows = cache.prepare(m.mods, "abd", 3, 0);
    ASSERT_NE(rows, nullptr);
    EditTableau kernel = nullptr;
    ASSERT_GE(get_edit_tableau(1, 0, &kernel), 0);
    TeraReeval reeval(kernel, 3, rows, 3, 0);
    EXPECT_EQ(reeval.num_loaded(), -1);
    EXPECT_EQ(reeval.reset(3), -1);
    const char* s[] = {"abc"};
    EXPECT_EQ(reeval.add_strings(s, 1), -1);
    EXPECT_EQ(reeval.add_columns(m.mods, 256, 0, 0, 1), -1);
    EXPECT_EQ(reeval.merge_alternatives(), -1);
    // It still evaluates the stored block.
    TeraProc counter(8, 64);
    counter.fill(-1);
    EXPECT_EQ(reeval.eval_block(0, 3, 3, &counter, 0), 0);
    EXPECT_EQ(values(counter, 0), eval_stored(kernel, m, 0, "abd", 3));
    // A query whose positions differ from the count given is refused.
    TeraReeval other;
    EXPECT_EQ(other.from_query(kernel, 3, "abd", 4, 0), -1);
}

TEST(TeraReeval, SplitSpansEndingAtAPoint) {
    const TeraMap* map = TeraMap::get_identity_no_blank();
    TeraSplitter::Result split;
    ASSERT_GE(split.from_string("ab cab ca bb", TeraSplitter::BLANK_SEPARATES, map, nullptr, nullptr), 0);
    ASSERT_EQ(split.num_splits, 5);
    const int q = split.num_tokens;
    std::string tokens(split.tokens);
    std::mt19937 rng(17);
    for (int a : {2, 3, 5}) {
        std::vector<std::string> entries;
        for (int i = 0; i < 64; ++i) {
            std::string e;
            for (int k = 0; k < a; ++k) e += (char)('a' + rng() % 3);
            entries.push_back(e);
        }
        entries[0] = tokens.substr(2, (size_t)a);  // the second word onwards
        for (int k = 1; k < split.num_splits; ++k) {
            const int ek = split.splits[k].word_end_token;
            for (int b : {ek, 4}) {
                TeraReeval reeval;
                ASSERT_EQ(reeval.from_query(ref_levenshtein_rows, 8, split.tokens, q, 1), 0);
                ASSERT_EQ(reeval.reset(a), 0);
                auto p = pointers(entries, 0, 64);
                ASSERT_EQ(reeval.add_strings(p.data(), 64), 0);
                std::vector<std::unique_ptr<TeraProc>> owned;
                std::vector<TeraProc*> counters;
                for (int n = 0; n < split.num_splits; ++n) {
                    owned.emplace_back(new TeraProc(8, 64));
                    counters.push_back(owned.back().get());
                    counters.back()->fill(200);
                }
                ASSERT_EQ(reeval.eval_split(&split, counters.data(), 0, k, a, b), 0);
                for (int n = 0; n < k; ++n) {
                    int from = split.splits[n].token;
                    int len = ek - from;
                    for (int e = 0; e < 64; ++e) {
                        int want = 200;  // untouched beyond the span limit
                        if (len <= b || n == k - 1)
                            want = std::max(len, a) -
                                   distance(positions_of(tokens.substr(from, len)), positions_of(entries[e]));
                        ASSERT_EQ(counters[n]->value(e), want)
                            << "a " << a << " k " << k << " b " << b << " n " << n << " entry " << entries[e]
                            << " span " << tokens.substr(from, len);
                    }
                }
            }
        }
    }
}

TEST(TeraReeval, RemapBlockIds) {
    TeraResult result("q", 0, 100, 255, nullptr);
    // Runs of 8 entries (shift 3) starting at the slots of the table.
    const int table[] = {640, 72, 1024};
    result.add_id(200, 0 * 8 + 3);  // run 0 -> 643
    result.add_id(200, 1 * 8 + 0);  // run 1 -> 72
    result.add_id(150, 2 * 8 + 7);  // run 2 -> 1031
    EXPECT_EQ(remap_block_ids(&result, table, 3, 3), 0);
    std::vector<int> ids;
    for (TeraCandGroup* g = result.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) ids.push_back(c->count);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{72, 643, 1031}));
    EXPECT_EQ(remap_block_ids(nullptr, table, 3), -1);
}

}  // namespace
