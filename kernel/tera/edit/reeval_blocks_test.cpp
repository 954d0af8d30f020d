// Tests of re-evaluation blocks side by side: blocks loaded into the rows
// next to each other and run through the kernel at once must count exactly
// what each block loaded and evaluated alone counts, on every kernel path.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ace/core/tracer.h"
#include "tera/edit/kernels.h"
#include "tera/edit/proc.h"
#include "tera/edit/reeval.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace reeval_blocks_test {

namespace {

constexpr unsigned char kAny = 250, kOpen = 251, kClose = 252;

// A random token string of n positions over 'a'.. (alphabet letters, plus
// one no entry holds in the query), with an occasional group of alternatives
// and, in a query, an occasional any-token.
std::string random_tokens(std::mt19937& rng, int n, int alphabet, bool query) {
    std::string s;
    for (int k = 0; k < n; ++k) {
        const int r = static_cast<int>(rng() % 12);
        if (query && r == 0) {
            s.push_back(static_cast<char>(kAny));
        } else if (r == 1) {
            s.push_back(static_cast<char>(kOpen));
            s.push_back(static_cast<char>('a' + rng() % alphabet));
            s.push_back(static_cast<char>('a' + rng() % alphabet));
            s.push_back(static_cast<char>(kClose));
        } else {
            s.push_back(static_cast<char>('a' + rng() % (alphabet + (query ? 1 : 0))));
        }
    }
    return s;
}

std::vector<int> values(const TeraProc& counter, int column) {
    std::vector<int> out(64);
    for (int e = 0; e < 64; ++e) out[e] = counter.value(64 * column + e);
    return out;
}

// Every comparison kernel, plain and with transpositions.
std::vector<EditTableau> all_kernels() {
    std::vector<EditTableau> out;
    for (int mode = 1; mode <= 19; ++mode)
        for (int options : {0, 2}) {
            EditTableau k = nullptr;
            if (get_edit_tableau(mode, options, &k) >= 0 && k) out.push_back(k);
        }
    return out;
}

// Per block, the entries it holds: between 1 and 64 strings of length L (some
// shorter, some empty), packed one after the other as a string table holds
// them when the block loads packed.
struct Block {
    std::vector<std::string> strings;
    std::string packed;
    bool usePacked = false;
};

Block random_block(std::mt19937& rng, int L, int alphabet) {
    Block b;
    const int n = 1 + static_cast<int>(rng() % 64);
    for (int i = 0; i < n; ++i) {
        const int kind = static_cast<int>(rng() % 10);
        const int len = kind == 0 ? 0 : kind == 1 ? static_cast<int>(rng() % L) : L;
        b.strings.push_back(random_tokens(rng, len, alphabet, false));
        b.packed += b.strings.back();
        b.packed += '\0';
    }
    b.usePacked = rng() % 2 == 0;
    return b;
}

// Loads block b into the reeval's current block (reset before).
void load(TeraReeval* reeval, const Block& b) {
    const int n = static_cast<int>(b.strings.size());
    if (b.usePacked) {
        ASSERT_EQ(reeval->add_packed(b.packed.data(), b.packed.data() + b.packed.size(), n, 64), 0);
    } else {
        std::vector<const char*> p;
        for (const std::string& s : b.strings) p.push_back(s.c_str());
        ASSERT_EQ(reeval->add_strings(p.data(), n), 0);
    }
    reeval->merge_alternatives();
}

// count blocks side by side through eval_blocks against each block alone
// through eval_block, for every kernel, on the portable path and the best one.
TEST(TeraReevalBlocks, SideBySideCountsAsEachBlockAlone) {
    std::mt19937 rng(20261216);
    const std::vector<EditTableau> kernels = all_kernels();
    ASSERT_FALSE(kernels.empty());
    constexpr int kMaxLen = 20;
    for (int round = 0; round < 40; ++round) {
        const int L = 1 + static_cast<int>(rng() % 16);
        const int qlen = 1 + static_cast<int>(rng() % 12);
        const int alphabet = 2 + round % 4;
        const std::string query = random_tokens(rng, qlen, alphabet, true);
        const int count = 1 + static_cast<int>(rng() % TeraReeval::kMaxBlocks);
        std::vector<Block> blocks;
        for (int j = 0; j < count; ++j) blocks.push_back(random_block(rng, L, alphabet));
        for (EditTableau kernel : kernels) {
            // Each block alone, one column each (column 0 stays untouched).
            TeraProc want(8, 64 * (count + 1));
            want.fill(0);
            TeraReeval one;
            ASSERT_EQ(one.from_query(kernel, kMaxLen, query.c_str(), qlen, 0), 0);
            for (int j = 0; j < count; ++j) {
                ASSERT_EQ(one.reset(L), 0);
                load(&one, blocks[static_cast<size_t>(j)]);
                ASSERT_EQ(one.eval_block(0, L, qlen, &want, j + 1), 0);
            }
            for (int portable = 0; portable <= 1; ++portable) {
                AceTracer::set("KERNELS_PORTABLE", portable);
                TeraReeval side;
                ASSERT_EQ(side.from_query(kernel, kMaxLen, query.c_str(), qlen, 0, TeraReeval::kMaxBlocks),
                          0);
                // A first pass of other strings in every block: the resets
                // must leave nothing of it behind.
                for (int j = 0; j < TeraReeval::kMaxBlocks; ++j) {
                    ASSERT_EQ(side.reset_block(j, L), 0);
                    load(&side, random_block(rng, L, alphabet));
                }
                for (int j = 0; j < count; ++j) {
                    ASSERT_EQ(side.reset_block(j, L), 0);
                    load(&side, blocks[static_cast<size_t>(j)]);
                }
                TeraProc got(8, 64 * (count + 1));
                got.fill(0);
                ASSERT_EQ(side.eval_blocks(count, L, qlen, &got, 1), 0);
                for (int j = 0; j <= count; ++j)
                    EXPECT_EQ(values(got, j), values(want, j))
                        << "round " << round << " block " << j << " of " << count << " L=" << L
                        << " qlen=" << qlen << (portable ? " portable" : " best path");
            }
            AceTracer::set("KERNELS_PORTABLE", 0);
        }
    }
}

TEST(TeraReevalBlocks, BoundsAreRefused) {
    TeraReeval reeval;
    const std::string query = "abc";
    EXPECT_EQ(reeval.from_query(nullptr, 8, query.c_str(), 3, 0, 0), -1);
    EXPECT_EQ(reeval.from_query(nullptr, 8, query.c_str(), 3, 0, TeraReeval::kMaxBlocks + 1), -1);
    EditTableau kernel = nullptr;
    ASSERT_GE(get_edit_tableau(1, 2, &kernel), 0);
    ASSERT_EQ(reeval.from_query(kernel, 8, query.c_str(), 3, 0, 2), 0);
    EXPECT_EQ(reeval.reset_block(2, 4), -1);
    EXPECT_EQ(reeval.reset_block(-1, 4), -1);
    EXPECT_EQ(reeval.reset_block(1, 9), -1);
    ASSERT_EQ(reeval.reset_block(1, 4), 0);
    TeraProc counter(8, 64 * 4);
    counter.fill(0);
    EXPECT_EQ(reeval.eval_blocks(3, 4, 3, &counter, 0), -1);  // more blocks than the rows hold
    EXPECT_EQ(reeval.eval_blocks(2, 9, 3, &counter, 0), -1);  // longer than the rows
    EXPECT_EQ(reeval.eval_blocks(2, 4, 2, &counter, 0), -1);  // not the query's length
    EXPECT_EQ(reeval.eval_blocks(2, 4, 3, nullptr, 0), -1);
    EXPECT_EQ(reeval.eval_blocks(2, 4, 3, &counter, 0), 0);
}

}  // namespace

}  // namespace reeval_blocks_test
