// Cell codes sorted with their info entries: the order python3's sorted()
// gives, and every info entry still beside its code.
#include "dime/special/info_sort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "tera/auto/sort_keys.h"

namespace {

// Checks the paired sort against an independent one. A case points each info entry at its key in
// the case's own list, sorts a copy of the keys, and compares the result with python3's order; the
// pointers then show whether every entry travelled with its key. Start positions other than 0 go
// to sort_keys_with_hook directly, because sort_cell_codes fixes the position at 0.
class InfoSortTest : public AceTempDirTest {
  protected:
    // Each list of keys as python3 sorts it (an independent sort of the same
    // numbers), all in one run: one list a line.
    std::vector<std::vector<int64_t>> python_sorted(const std::vector<std::vector<int64_t>>& lists) {
        const std::string in = path("keys.txt"), out = path("sorted.txt");
        {
            // The inner block closes the stream, so the keys are flushed to disk before python3
            // reads them.
            std::ofstream f(in);
            for (const std::vector<int64_t>& keys : lists) {
                for (int64_t k : keys) f << k << " ";
                f << "\n";
            }
        }
        const int status = qv_run_tool({"python3", "-c",
                                        "import sys\nfor line in sys.stdin: print(' '.join(str(k) for k in "
                                        "sorted(int(x) for x in line.split())))"},
                                       in, out);
        EXPECT_EQ(status, 0);
        std::vector<std::vector<int64_t>> sorted;
        std::ifstream f(out);
        for (std::string line; std::getline(f, line);) {
            std::istringstream words(line);
            // Added even for a blank line, so an empty list keeps its place and result i still
            // belongs to list i.
            sorted.emplace_back();
            for (long long k; words >> k;) sorted.back().push_back(k);
        }
        return sorted;
    }
};

TEST_F(InfoSortTest, KeysAsPythonSortsThemWithEveryInfoBesideItsKey) {
    // The fixed seed gives the same keys in every run.
    std::mt19937_64 rng(20260);
    // A spread of 0 takes all 64 bits; otherwise the keys lie in -spread to spread. A spread of 40
    // takes the remainder by 81 (0 to 80) and subtracts 40, so 20000 keys share 81 values.
    auto random = [&](size_t n, int64_t spread) {
        std::vector<int64_t> keys(n);
        for (int64_t& k : keys)
            k = spread ? static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * spread + 1)) - spread
                       : static_cast<int64_t>(rng());
        return keys;
    };
    std::vector<int64_t> ascending(3000), descending(3000);
    for (int64_t i = 0; i < 3000; ++i) {
        ascending[static_cast<size_t>(i)] = i * 7 - 9000;
        descending[static_cast<size_t>(i)] = 9000 - i * 7;
    }
    struct Case {
        const char* name;
        std::vector<int64_t> keys;
        // Position in the info array of the entry paired with key 0.
        int64_t first;
    };
    const std::vector<Case> cases = {
        {"full-range signed keys", random(20000, 0), 0},
        {"many repeats", random(20000, 40), 0},
        {"negatives only",
         [&] {
             std::vector<int64_t> k = random(4000, 1000000);
             // The extra -1 turns a drawn 0 into -1, so no key is left at zero.
             for (int64_t& v : k) v = -1 - (v < 0 ? -v : v);
             return k;
         }(),
         0},
        {"sorted", ascending, 0},
        {"reversed", descending, 0},
        {"all equal", std::vector<int64_t>(2500, -77), 0},
        {"none", {}, 0},
        {"one", {INT64_MIN}, 0},
        {"two", {INT64_MAX, INT64_MIN}, 0},
        {"first position 9", random(5000, 300), 9},
    };
    std::vector<std::vector<int64_t>> lists;
    for (const Case& c : cases) lists.push_back(c.keys);
    const std::vector<std::vector<int64_t>> expected = python_sorted(lists);
    // Fatal on purpose: the loop below indexes expected by case number.
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The info array spans the first position too: entry first + k
        // belongs to key k; the entries before first must not move.
        std::vector<int64_t> keys = c.keys;
        // The entries before the first position stay null, which makes a stray exchange there
        // visible.
        std::vector<void*> origin(static_cast<size_t>(c.first) + keys.size(), nullptr);
        for (size_t k = 0; k < c.keys.size(); ++k)
            origin[static_cast<size_t>(c.first) + k] = const_cast<int64_t*>(&c.keys[k]);
        if (c.first == 0)
            sort_cell_codes(keys.data(), origin.data(), static_cast<int64_t>(keys.size()));
        else
            sort_keys_with_hook(keys.data(), static_cast<int64_t>(keys.size()), c.first, swap_info_entries,
                                origin.data());
        EXPECT_EQ(keys, expected[i]);
        for (int64_t p = 0; p < c.first; ++p) EXPECT_EQ(origin[static_cast<size_t>(p)], nullptr);
        for (size_t k = 0; k < keys.size(); ++k) {
            const int64_t* was = static_cast<const int64_t*>(origin[static_cast<size_t>(c.first) + k]);
            // Stops the test before the null pointer would be read in the next check.
            ASSERT_NE(was, nullptr) << k;
            ASSERT_EQ(*was, keys[k]) << "position " << k;
        }
        // Each original key is named exactly once.
        std::vector<bool> seen(c.keys.size(), false);
        // Comparing values can't tell equal keys apart: with 2500 keys of -77, one entry repeated
        // everywhere would pass. The pointer's offset in the original list identifies the key
        // itself.
        for (size_t k = 0; k < keys.size(); ++k) {
            const size_t at = static_cast<size_t>(
                static_cast<const int64_t*>(origin[static_cast<size_t>(c.first) + k]) - c.keys.data());
            ASSERT_FALSE(seen[at]);
            seen[at] = true;
        }
    }
}

TEST_F(InfoSortTest, SwapOfEqualPositionsChangesNothing) {
    // Only the addresses matter here; the three equal values are not compared.
    int a = 0, b = 0, c = 0;
    void* entries[3] = {&a, &b, &c};
    swap_info_entries(1, 1, entries);
    EXPECT_EQ(entries[1], &b);
    swap_info_entries(0, 2, entries);
    EXPECT_EQ(entries[0], &c);
    EXPECT_EQ(entries[2], &a);
    EXPECT_EQ(entries[1], &b);
}

}  // namespace
