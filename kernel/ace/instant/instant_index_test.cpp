/*
 * Tests the string index on a fresh arena file for each test, with ids starting at 1000. The cases
 * cover numbering and lookup, the hiding of strings added after a snapshot, the trace lines, and
 * loading the same arena a second time, in a child process and in this one. The snapshot tests
 * play the caller's part: they own the single cell and set the cursor back to it before each call,
 * because the calls move it on.
 */
#include "ace/instant/instant_index.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace instant_index_test {

namespace {

constexpr unsigned kUnits = 16384;

class InstantIndexTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        name_ = path("index");
        mem_ = std::make_unique<AceFileMapMem>(name_.c_str(), kUnits);
        index_ = std::make_unique<AceInstantIndex>(mem_.get(), 1000);
        ASSERT_EQ(index_->create(), 0);
        // Closing the chain comes after create, which has to add the index's items first; readers
        // likewise load before they close.
        ASSERT_EQ(mem_->close_item_chain(), 0);
    }
    // Returns a copy, since the string may lie in scratch, which ends with this call. Null becomes
    // "(null)" so that a refused id can be told from an empty string.
    std::string get(unsigned id) {
        AceAttach scratch;
        const char* s = index_->get(id, &scratch);
        return s ? s : "(null)";
    }
    std::string name_;
    std::unique_ptr<AceFileMapMem> mem_;
    std::unique_ptr<AceInstantIndex> index_;
};

TEST_F(InstantIndexTest, IdsFollowTheFirstId) {
    EXPECT_EQ(index_->add("beta"), 1000u);
    EXPECT_EQ(index_->add("alpha"), 1001u);
    // The refused null takes no number: num_entries below still counts 2.
    EXPECT_EQ(index_->add(nullptr), ACE_NO_OFFSET);
    EXPECT_EQ(index_->find("beta"), 1000);
    EXPECT_EQ(index_->find("alpha"), 1001);
    EXPECT_EQ(index_->find("gamma"), -1);
    EXPECT_EQ(index_->find(nullptr), -1);
    EXPECT_FALSE(index_->contains(nullptr));
    EXPECT_TRUE(index_->contains("alpha"));
    EXPECT_EQ(get(1000), "beta");
    EXPECT_EQ(get(1001), "alpha");
    EXPECT_EQ(get(999), "(null)");
    EXPECT_EQ(get(5), "(null)");  // the structure's main part
    EXPECT_EQ(get(1002), "");     // beyond the strings, no snapshot
    EXPECT_EQ(index_->num_entries(), 2u);
}

TEST_F(InstantIndexTest, StringsAfterTheSnapshotStayHidden) {
    index_->add("one");
    index_->add("two");
    int cell = -1;
    int* cursor = &cell;
    ASSERT_EQ(index_->create_snapshot(&cursor), 1);
    EXPECT_EQ(cell, 2);
    EXPECT_EQ(cursor, &cell + 1);
    // The count in the cell is 2 and "three" gets number 2, the first one the snapshot does not
    // show.
    EXPECT_EQ(index_->add("three"), 1002u);

    cursor = &cell;
    ASSERT_EQ(index_->activate_snapshot(&cursor), 1);
    EXPECT_EQ(index_->toBaseId, 2u);
    EXPECT_EQ(index_->find("three"), -1);
    EXPECT_EQ(get(1002), "(null)");
    EXPECT_EQ(get(1001), "two");
    EXPECT_EQ(index_->num_entries(), 2u);

    EXPECT_EQ(index_->release_snapshot(), 0);
    EXPECT_EQ(index_->find("three"), 1002);
    EXPECT_EQ(get(1002), "three");
    EXPECT_EQ(index_->num_entries(), 3u);

    EXPECT_EQ(index_->activate_snapshot(nullptr), 0);
    cursor = &cell;
    EXPECT_EQ(index_->clean_snapshot(&cursor), 1);
    EXPECT_EQ(cursor, &cell + 1);
    EXPECT_EQ(index_->create_snapshot(nullptr), -1);
}

TEST_F(InstantIndexTest, VerboseLines) {
    index_->add("x");
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    int cell;
    int* cursor = &cell;
    index_->create_snapshot(&cursor);
    cursor = &cell;
    index_->activate_snapshot(&cursor);
    index_->release_snapshot();
    cursor = &cell;
    index_->clean_snapshot(&cursor);
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Create AceInstantIndex::toBaseId = 1"));
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Activate AceInstantIndex::toBaseId = 1"));
    // 4294967295 is ACE_NO_OFFSET printed as unsigned. Release resets toBaseId before it reports,
    // and Clean leaves it alone, so both print the same value.
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Release AceInstantIndex::toBaseId = 4294967295"));
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Clean AceInstantIndex::toBaseId = 4294967295"));
}

TEST_F(InstantIndexTest, SecondProcessFindsTheSameIds) {
    // Enough strings to cross pages of the string buffer.
    for (int i = 0; i < 3000; ++i) index_->add(("word" + std::to_string(i * 7919 % 3000)).c_str());
    std::string name = name_;
    // The child's result names the step that failed: 1 for opening or loading, 2 for the count, 3
    // for a wrong id, 4 for a wrong string, 5 for a word that was never added.
    int rc = in_child([name]() -> int {
        AceFileMapMem mem(name.c_str(), kUnits);
        AceInstantIndex reader(&mem, 1000);
        if (mem.existing != 1 || reader.load() != 0 || mem.close_item_chain() != 0) return 1;
        if (reader.num_entries() != 3000) return 2;
        AceAttach scratch;
        for (int i = 0; i < 3000; ++i) {
            // 7919 and 3000 share no factor, so the 3000 words are all different but come in mixed
            // order: i = 1 gives word1919, i = 2 gives word838. Ids must follow the order of
            // adding, not that of the text.
            std::string w = "word" + std::to_string(i * 7919 % 3000);
            if (reader.find(w.c_str()) != 1000 + i) return 3;
            const char* s = reader.get(1000 + i, &scratch);
            if (!s || w != s) return 4;
        }
        return reader.find("word3000") == -1 ? 0 : 5;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(InstantIndexTest, LoadFailureIsReported) {
    AceFileMapMem other(name_.c_str(), kUnits);
    AceInstantIndex reader(&other, 0);
    ASSERT_EQ(reader.load(), 0);  // the items of the fixture
    // Uses the same arena object as reader, so its load goes on from where reader's load stopped
    // in the chain.
    AceInstantIndex more(&other, 0);
    EXPECT_EQ(more.load(), -1);  // nothing further in the chain
    EXPECT_TRUE(defaults_.has("strBuffer.load()"));
}

}  // namespace

}  // namespace instant_index_test
