// The deletion neighbourhood of a dictionary's slot strings against a plain
// scan: every slot whose distance from the query is admitted comes back,
// each once and with its distance, for strings over a small alphabet (runs
// of equal tokens, crosswise matches, many strings sharing deletions).
#include "tera/edit/near_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "tera/compare/word.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_test_support.h"
#include "tera/list/index.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

// The letters a to d as tokens.
const TeraMap* small_map() {
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("a-d");
        return config.compile();
    }();
    return map;
}

std::string random_word(std::mt19937& rng, int lo, int hi) {
    const int n = lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % 4);
    return s;
}

class TeraNearCodesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::mt19937 rng(11);
        std::vector<std::string> words{"a",    "ab",   "aab",  "aaab", "abab",
                                       "baba", "abcd", "dcba", "bdbd", "dbdb"};
        for (int i = 0; i < 1500; ++i) words.push_back(random_word(rng, 2, 12));
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
        edit_ = new TeraEdit();
        TeraListReader reader(words);
        NullReporter quiet;
        if (edit_->make(&reader, small_map(), 2, 0, 0, 0, &quiet, nullptr) < 0 || !edit_->stringHandle) {
            delete edit_;
            edit_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete edit_;
        edit_ = nullptr;
    }
    static TeraEdit* edit_;
};
TeraEdit* TeraNearCodesTest::edit_ = nullptr;

TEST_F(TeraNearCodesTest, FindsEverySlotWithinTheAdmittedDistances) {
    ASSERT_NE(edit_, nullptr);
    TeraNearCodes codes;
    ASSERT_TRUE(codes.build(*edit_));
    std::mt19937 rng(5);
    std::vector<std::string> queries{"a", "ab", "ba", "aab", "abab", "cdcd", "abcdabcd"};
    for (int i = 0; i < 120; ++i) queries.push_back(random_word(rng, 1, 12));
    AceAttach arena;
    int found = 0, crossed = 0;
    // The slots measured by the vector path (where the processor has it)
    // and by the portable one.
    for (const bool portable : {false, true})
        for (const std::string& text : queries)
            for (const bool transpose : {false, true})
                for (const int reach : {0, 1, 2, 3}) {
                    const char* q = small_map()->map_string(text.c_str(), 1, &arena);
                    ASSERT_NE(q, nullptr);
                    const int n = static_cast<int>(std::strlen(q));
                    // Distances up to reach at every length whose slots hold
                    // deep enough deletions for it.
                    int least[TeraNearCodes::kMaxLength + 1];
                    uint32_t admit[TeraNearCodes::kMaxLength + 1] = {};
                    for (int L = 0; L <= TeraNearCodes::kMaxLength; ++L) {
                        least[L] = L + 1;
                        const int most = reach + std::abs(n - L);
                        if (L < 1 || most - std::max(0, n - L) > TeraNearCodes::depth_of(L) ||
                            most - std::max(0, L - n) > TeraNearCodes::kMaxDepth)
                            continue;
                        for (int d = std::abs(n - L); d <= most; ++d) admit[L] |= uint32_t(1) << d;
                        least[L] = std::max(n, L) - most;
                    }
                    std::vector<TeraNearCodes::Near> got;
                    AceTracer::set("KERNELS_PORTABLE", portable ? 1 : 0);
                    codes.find(reinterpret_cast<const unsigned char*>(q), n, 1, TeraNearCodes::kMaxLength,
                               least, admit, transpose, true, &got);
                    AceTracer::set("KERNELS_PORTABLE", 0);
                    std::vector<std::tuple<unsigned, int, int>> have, want;
                    for (const TeraNearCodes::Near& f : got) have.emplace_back(f.slot, f.length, f.distance);
                    std::sort(have.begin(), have.end());
                    // Every slot, measured by the word comparison.
                    const TeraWord word(q, nullptr, 1);
                    const int options = WordOption::NO_GLOB | (transpose ? WordOption::TRANSPOSE : 0);
                    for (unsigned s = 0; s < edit_->numEntry; ++s) {
                        const char* t = edit_->stringHandle->get_line(s, &arena);
                        if (!t || !*t) continue;
                        const int L = static_cast<int>(std::strlen(t));
                        const int d = word.leven_tokens(t, nullptr, options);
                        if (L <= TeraNearCodes::kMaxLength && d >= 0 && d < 32 && (admit[L] >> d & 1))
                            want.emplace_back(s, L, d);
                        if (transpose && d >= 0 && d < word.leven_tokens(t, nullptr, WordOption::NO_GLOB))
                            ++crossed;
                    }
                    EXPECT_EQ(have, want) << text << " transpose " << transpose << " reach " << reach
                                          << " portable " << portable;
                    found += static_cast<int>(got.size());
                    arena.free_all();
                }
    EXPECT_GT(found, 1000);
    EXPECT_GT(crossed, 0);  // swaps lowered some distances
}

// A second search on the same thread that is not fresh leaves out the slots
// the first one found.
TEST_F(TeraNearCodesTest, LaterSearchesLeaveOutWhatWasFound) {
    ASSERT_NE(edit_, nullptr);
    TeraNearCodes codes;
    ASSERT_TRUE(codes.build(*edit_));
    AceAttach arena;
    const char* q = small_map()->map_string("abcab", 1, &arena);
    const int n = 5;
    int least[TeraNearCodes::kMaxLength + 1], near[TeraNearCodes::kMaxLength + 1];
    uint32_t admit[TeraNearCodes::kMaxLength + 1] = {};
    for (int L = 0; L <= TeraNearCodes::kMaxLength; ++L) least[L] = near[L] = L + 1;
    for (int L = 4; L <= 6; ++L) {
        admit[L] = 0x7;  // distances 0 to 2
        least[L] = std::max(n, L) - 2;
        near[L] = std::max(n, L) - 1;
    }
    const auto* u = reinterpret_cast<const unsigned char*>(q);
    std::vector<TeraNearCodes::Near> all, first, both;
    codes.find(u, n, 4, 6, least, admit, true, true, &all);
    codes.find(u, n, 4, 6, near, admit, true, true, &first);
    both = first;
    codes.find(u, n, 4, 6, least, admit, true, false, &both);
    auto slots = [](std::vector<TeraNearCodes::Near> v) {
        std::vector<unsigned> s;
        for (const TeraNearCodes::Near& f : v) s.push_back(f.slot);
        std::sort(s.begin(), s.end());
        return s;
    };
    EXPECT_LT(first.size(), all.size());
    EXPECT_EQ(slots(both), slots(all));  // each slot once
    // In two steps over one reading of the buckets: the first step's slots,
    // then the rest, each once.
    std::vector<TeraNearCodes::Near> step, rest;
    codes.find_first(u, n, 4, 6, near, least, admit, true, &step);
    EXPECT_EQ(slots(step), slots(first));
    codes.find_rest(&rest);
    std::vector<unsigned> stepped = slots(step), later = slots(rest);
    stepped.insert(stepped.end(), later.begin(), later.end());
    std::sort(stepped.begin(), stepped.end());
    EXPECT_EQ(stepped, slots(all));
    rest.clear();
    codes.find_rest(&rest);
    EXPECT_TRUE(rest.empty());  // taken once
    // A search of another structure on this thread drops the rest: it is
    // never measured against the other's slots.
    TeraNearCodes other;
    ASSERT_TRUE(other.build(*edit_));
    codes.find_first(u, n, 4, 6, near, least, admit, true, &step);
    other.find(u, n, 4, 6, near, admit, true, true, &step);
    codes.find_rest(&rest);
    EXPECT_TRUE(rest.empty());
}

// A search after an ask finds what it finds without one: the ask's strings
// serve only a search of its own query and depth.
TEST_F(TeraNearCodesTest, AnAskServesOnlyItsOwnSearch) {
    ASSERT_NE(edit_, nullptr);
    TeraNearCodes codes;
    ASSERT_TRUE(codes.build(*edit_));
    AceAttach arena;
    const auto* u = reinterpret_cast<const unsigned char*>(small_map()->map_string("abcab", 1, &arena));
    const auto* v = reinterpret_cast<const unsigned char*>(small_map()->map_string("dcbad", 1, &arena));
    const int n = 5;
    int least[TeraNearCodes::kMaxLength + 1], near[TeraNearCodes::kMaxLength + 1];
    uint32_t admit[TeraNearCodes::kMaxLength + 1] = {};
    for (int L = 0; L <= TeraNearCodes::kMaxLength; ++L) least[L] = near[L] = L + 1;
    for (int L = 4; L <= 6; ++L) {
        admit[L] = 0x7;
        least[L] = std::max(n, L) - 2;
        near[L] = std::max(n, L) - 1;
    }
    auto slots = [&](const unsigned char* q, const unsigned char* asked, const int* askedLeast) {
        if (asked) codes.ask(asked, n, 4, 6, askedLeast, admit);
        std::vector<TeraNearCodes::Near> got;
        codes.find(q, n, 4, 6, least, admit, true, true, &got);
        std::vector<unsigned> s;
        for (const TeraNearCodes::Near& f : got) s.push_back(f.slot);
        std::sort(s.begin(), s.end());
        return s;
    };
    for (const unsigned char* q : {u, v}) {
        const std::vector<unsigned> plain = slots(q, nullptr, nullptr);
        EXPECT_FALSE(plain.empty());
        EXPECT_EQ(slots(q, q, least), plain);
        EXPECT_EQ(slots(q, q == u ? v : u, least), plain);  // another query
        EXPECT_EQ(slots(q, q, near), plain);                // another depth
    }
}

// A dictionary whose slots' deletions would pass the structure's limit is
// left to the filter: nothing is made (and no memory taken) for it.
TEST(TeraNearCodesLimit, ADictionaryPastThePairLimitIsNotStored) {
    std::mt19937 rng(3);
    std::vector<std::string> words;
    // 16 tokens with three deletions each: 697 strings a slot, 25,000 slots
    // about 17.4M pairs.
    while (words.size() < 25000) words.push_back(random_word(rng, 16, 16));
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    TeraEdit edit;
    TeraListReader reader(words);
    NullReporter quiet;
    ASSERT_GE(edit.make(&reader, small_map(), 2, 0, 0, 0, &quiet, nullptr), 0);
    ASSERT_NE(edit.stringHandle, nullptr);
    ASSERT_GT(words.size() * 697, TeraNearCodes::kMaxPairs);
    TeraNearCodes codes;
    EXPECT_FALSE(codes.build(edit));
    EXPECT_EQ(codes.num_pairs(), 0u);
}

}  // namespace
