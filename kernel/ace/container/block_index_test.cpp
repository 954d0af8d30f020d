/*
 * Checks the key-to-position index in each of its three forms: choice of form, lookups both ways,
 * rounding, refused input, copying and storage. Most tests go through build, which runs the two
 * passes over one key list and collects the positions push returned for comparison with later
 * lookups. The last test writes contradictory arrays by hand and expects read to refuse them and
 * leave an empty index.
 */
#include "ace/container/block_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace block_index_test {

namespace {

// The unsigned form of the -1 that lookups return for a missing key or position.
constexpr unsigned NONE = 0xFFFFFFFFu;

// Builds an index over keys in two passes; returns compile's size and
// collects the positions push handed out.
unsigned build(AceBlockIndex* index, const std::vector<unsigned>& keys, std::vector<unsigned>* positions) {
    for (unsigned k : keys) EXPECT_EQ(index->count_key(k), 0);
    unsigned size = index->compile();
    // Positions are appended, so a caller that reuses the vector has to clear it first.
    for (unsigned k : keys) positions->push_back(index->push(k));
    index->finish();
    return size;
}

// Twenty keys in two runs, 0..18 and 1000..1009. Runs cost 19 + 10 + 2 * 2 = 33, against 40 for
// the key array and 1010 for the identity, so the run form is chosen.
std::vector<unsigned> even_and_thousands() {
    std::vector<unsigned> keys;
    for (unsigned k = 0; k <= 18; k += 2) keys.push_back(k);
    for (unsigned k = 1000; k <= 1009; k++) keys.push_back(k);
    return keys;
}

TEST(AceBlockIndexTest, RunFormCoversGapsInsideRuns) {
    AceBlockIndex index;
    std::vector<unsigned> positions;
    EXPECT_EQ(build(&index, even_and_thousands(), &positions), 29u);
    ASSERT_TRUE(index.is_runs());
    EXPECT_EQ(index.numBlockKeys, 2u);
    EXPECT_EQ(index.numBlockOffsets, 3u);
    EXPECT_EQ(index.numPositions, 29u);
    EXPECT_EQ(positions.front(), 0u);
    EXPECT_EQ(positions[9], 18u);
    EXPECT_EQ(positions[10], 19u);
    EXPECT_EQ(index.get_index(3), 3u);  // never pushed, but inside the run
    EXPECT_EQ(index.get_index(1005), 24u);
    EXPECT_EQ(index.get_index(500), NONE);
    // 19 is the first key past a run of 19 positions starting at 0, so its distance equals the
    // run's length and it is rejected.
    EXPECT_EQ(index.get_index(19), NONE);
    EXPECT_EQ(index.get_index(1010), NONE);
    // Holds for gap positions as well: position 3 gives key 3, which was never pushed, and key 3
    // gives position 3.
    for (unsigned p = 0; p < 29; p++) EXPECT_EQ(index.get_index(index.get_key(p)), p);
    EXPECT_EQ(index.get_key(19), 1000u);
    EXPECT_EQ(index.get_key(29), NONE);
}

TEST(AceBlockIndexTest, FormIsChosenByCost) {
    // size is what compile returns: the last key plus one for the identity, the number of keys for
    // the key array, and the covered positions for runs.
    struct Case {
        std::vector<unsigned> keys;
        unsigned size;
        int form;  // 0 identity, 1 key array, 2 runs
    } cases[] = {
        {{0, 1, 2, 5, 100}, 5, 1},      // 10 against 11 for runs and 101 for the identity
        {{0, 1, 2, 3, 4, 5, 6}, 7, 0},  // the identity is never worse
        {{2, 4, 7}, 3, 1},              // 6 against 8 for one run and 8 for the identity
        {even_and_thousands(), 29, 2},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        AceBlockIndex index;
        std::vector<unsigned> positions;
        EXPECT_EQ(build(&index, c.keys, &positions), c.size);
        int form = index.is_identity() ? 0 : index.is_key_array() ? 1 : 2;
        EXPECT_EQ(form, c.form) << c.keys.size();
        for (size_t k = 0; k < c.keys.size(); k++) {
            EXPECT_EQ(index.get_index(c.keys[k]), positions[k]);
            EXPECT_EQ(index.get_key(positions[k]), c.keys[k]);
        }
    }
    AceBlockIndex keys;
    std::vector<unsigned> positions;
    build(&keys, {0, 1, 2, 5, 100}, &positions);
    EXPECT_EQ(positions, (std::vector<unsigned>{0, 1, 2, 3, 4}));
    // Only a run gives positions to its gaps; the key array refuses 3 although 2 and 5 are close
    // enough to share a run.
    EXPECT_EQ(keys.get_index(3), NONE);
    EXPECT_EQ(keys.get_index(101), NONE);
}

TEST(AceBlockIndexTest, OrderAndCapacityViolationsAnswerMinusOne) {
    AceBlockIndex counting;
    EXPECT_EQ(counting.count_key(5), 0);
    EXPECT_EQ(counting.count_key(5), -1);
    EXPECT_EQ(counting.count_key(4), -1);
    EXPECT_EQ(counting.numBlockKeys, 1u);  // nothing changed

    for (const std::vector<unsigned>& keys : {std::vector<unsigned>{0, 1, 2, 5, 100}, even_and_thousands()}) {
        AceBlockIndex index;
        for (unsigned k : keys) index.count_key(k);
        index.compile();
        ASSERT_FALSE(index.is_identity());
        EXPECT_EQ(index.push(keys[0]), 0u);
        // Holds in both forms: the key array gives index 1 for key 1, and the run form gives
        // distance 2 for key 2.
        EXPECT_EQ(index.push(keys[1]), keys[1] - keys[0]);
        // The refused key must leave the state untouched, because the remaining keys are pushed
        // after it.
        EXPECT_EQ(index.push(keys[0]), NONE);  // out of order
        for (size_t k = 2; k < keys.size(); k++) EXPECT_NE(index.push(keys[k]), NONE);
        // The key array is full after its five keys. In the run form 5000 is too far from 1009 to
        // extend that run, and a third run exceeds the two counted.
        EXPECT_EQ(index.push(5000), NONE);  // more keys (or runs) than counted
        index.finish();
    }
}

TEST(AceBlockIndexTest, FindNearestRoundsToNeighbours) {
    // Runs 10..12 and 20..21 would cost 5 + 4 = 9 against 8 for the keys.
    AceBlockIndex keys;
    std::vector<unsigned> positions;
    build(&keys, {10, 12, 20, 21}, &positions);
    ASSERT_TRUE(keys.is_key_array());
    EXPECT_EQ(keys.find_nearest(12, 1), 1u);
    EXPECT_EQ(keys.find_nearest(15, 1), 2u);
    EXPECT_EQ(keys.find_nearest(15, 0), 1u);
    EXPECT_EQ(keys.find_nearest(5, 1), 0u);
    EXPECT_EQ(keys.find_nearest(5, 0), NONE);
    // Rounding up past the last key gives numPositions, which is not a position of any key.
    EXPECT_EQ(keys.find_nearest(30, 1), 4u);
    EXPECT_EQ(keys.find_nearest(30, 0), 3u);

    AceBlockIndex index;
    positions.clear();
    build(&index, even_and_thousands(), &positions);
    ASSERT_TRUE(index.is_runs());
    EXPECT_EQ(index.find_nearest(3, 0), 3u);
    // 500 lies between the runs: up is the first position of the second run, down the last of the
    // first.
    EXPECT_EQ(index.find_nearest(500, 1), 19u);
    EXPECT_EQ(index.find_nearest(500, 0), 18u);
    EXPECT_EQ(index.find_nearest(2000, 1), 29u);
    EXPECT_EQ(index.find_nearest(2000, 0), 28u);

    AceBlockIndex below;
    positions.clear();
    // Neither run starts at 0, so a key below all of them can be tried: runs cost 5 + 6 + 4 = 15
    // against 18 for the keys.
    build(&below, {100, 101, 103, 104, 900, 901, 903, 904, 905}, &positions);
    ASSERT_TRUE(below.is_runs());
    EXPECT_EQ(below.find_nearest(7, 1), 0u);
    EXPECT_EQ(below.find_nearest(7, 0), NONE);
}

class TempFile {
  public:
    explicit TempFile(const char* name)
        : path_(testing::TempDir() + "/blockindex_" + name + "_" + std::to_string(getpid())) {}
    ~TempFile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

TEST(AceBlockIndexTest, CopySaveAndReadKeepTheMapping) {
    AceBlockIndex index;
    std::vector<unsigned> positions;
    build(&index, even_and_thousands(), &positions);
    AceBlockIndex copied;
    EXPECT_EQ(copied.copy(index), 29);
    TempFile file("roundtrip");
    {
        AceFile f;
        ASSERT_EQ(f.build(file.path()), 0);
        // Saving the copy rather than the original lets the comparison below cover copy, save and
        // read together.
        ASSERT_EQ(copied.save(&f), 0);
        f.close();
    }
    for (int mapped = 0; mapped < 2; mapped++) {
        AceFile f;
        ASSERT_EQ(mapped ? f.map(file.path()) : f.prep(file.path()), 0);
        AceBlockIndex read;
        ASSERT_EQ(read.read(&f), 0);
        EXPECT_EQ(read.mapped != 0, mapped != 0);
        EXPECT_TRUE(read.is_runs());
        // The sweep covers keys inside both runs, in their gaps, between them and beyond the last
        // one.
        for (unsigned key = 0; key < 1100; key++) ASSERT_EQ(read.get_index(key), index.get_index(key)) << key;
        // A mapped index is never rebuilt.
        if (mapped) {
            // The refusal comes before anything is freed, so the index keeps its mapped arrays.
            EXPECT_EQ(read.compile(), NONE);
        }
    }
}

TEST(AceBlockIndexTest, DamagedStoredFormIsRefused) {
    // Each row breaks a different rule. In the third, the closing offset 5 agrees with positions,
    // so only the drop from 10 to 5 is wrong; in the last, one run comes with three offsets where
    // two belong.
    struct Case {
        const char* name;
        std::vector<unsigned> keys;
        std::vector<unsigned> offsets;
        unsigned positions;
    } cases[] = {
        {"keys not ascending", {5, 3}, {}, 2},
        {"positions differ from keys", {3, 5}, {}, 7},
        {"offsets decreasing", {0, 100}, {0, 10, 5}, 5},
        {"closing offset differs", {0, 100}, {0, 10, 12}, 20},
        {"runs overlapping", {0, 5}, {0, 10, 12}, 12},
        {"offsets without their runs", {0}, {0, 3, 6}, 6},
    };
    TempFile file("damaged");
    for (const Case& c : cases) {
        {
            AceFile f;
            ASSERT_EQ(f.build(file.path()), 0);
            // The fields follow the order used by save: key count, offset count, positions, last
            // key, then the arrays aligned to 8.
            f.put_int(static_cast<int>(c.keys.size()));
            f.put_int(static_cast<int>(c.offsets.size()));
            f.put_int(static_cast<int>(c.positions));
            f.put_int(static_cast<int>(c.keys.back()));
            f.put_arr(static_cast<int64_t>(c.keys.size()) * 4, c.keys.data(), 8);
            if (!c.offsets.empty())
                f.put_arr(static_cast<int64_t>(c.offsets.size()) * 4, c.offsets.data(), 8);
            f.close();
        }
        AceFile f;
        ASSERT_EQ(f.map(file.path()), 0);
        AceBlockIndex read;
        EXPECT_EQ(read.read(&f), -1) << c.name;
        // An index without arrays counts as the identity, so this shows that both pointers were
        // dropped after the refusal.
        EXPECT_TRUE(read.is_identity());
        EXPECT_EQ(read.numPositions, 0u);
    }
}

}  // namespace

}  // namespace block_index_test
