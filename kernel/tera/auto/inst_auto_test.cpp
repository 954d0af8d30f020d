// The instant automaton: recall, exact lookup, prefix intervals and
// completion against an automaton built from the same strings; snapshots
// across processes; aliases; concurrent searches while the writer appends;
// damaged shared memory.
#include "tera/auto/inst_auto.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "ace/instant/file_map_mem.h"
#include "tera/auto/auto.h"
#include "tera/auto/auto_test_support.h"
#include "tera/compare/eval.h"
#include "tera/edit/inst_test_support.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/transform/transform.h"

namespace {

// Each mapping in this file opens with this one size, whether it creates the segment or attaches
// to one already written.
constexpr unsigned kUnits = 1u << 16;

// (text, info) -> best quality of a resolved result.
std::map<std::pair<std::string, unsigned>, int> by_text_info(const TeraResult& r) {
    // Flattens the group, candidate and info levels into one map, so two results compare equal
    // whatever the order of their groups and candidates. A candidate without text counts under the
    // empty string.
    std::map<std::pair<std::string, unsigned>, int> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v;
            const int n = c->get_infos(&v);
            for (int i = 0; i < n; ++i) {
                // A new pair starts at quality 0 and only rises: the same text and info found in
                // groups of quality 200 and 255 ends at 255.
                int& q = out[{c->string ? c->string : "", v[i]}];
                q = std::max(q, static_cast<int>(g->quality));
            }
        }
    return out;
}

// info -> best quality of a resolved result.
std::map<unsigned, int> by_info(const TeraResult& r) {
    std::map<unsigned, int> out;
    // Folds the pairs of by_text_info over their texts, so an id found under two texts keeps the
    // higher of the two qualities.
    for (const auto& [key, q] : by_text_info(r)) out[key.second] = std::max(out[key.second], q);
    return out;
}

// Gives each test its own segment in a temporary directory. Structures hold a raw pointer to mem_,
// so they live as locals of the test and go before the fixture's mapping does. The name is kept so
// that a test can open further handles on the same segment.
class TeraAutoInstantTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        name_ = path("auto");
        mem_ = std::make_unique<AceFileMapMem>(name_.c_str(), kUnits);
        // The tests create their structures from nothing, so the segment must not hold items
        // already.
        ASSERT_EQ(mem_->existing, 0u);
    }
    // A new structure at the end of the chain (after a snapshot item of
    // cells cells when snap is given), the chain closed.
    std::unique_ptr<TeraAutoInstant> make(int options, SnapshotSharedItem** snap = nullptr,
                                          unsigned cells = 0) {
        // The order of creation is the order in the chain, and a loader has to attach in that same
        // order, so the snapshot item must come before the parts of the structure.
        if (snap) *snap = ace_snapshot_item_create(mem_.get(), cells);
        auto a = std::make_unique<TeraAutoInstant>(auto_glob_map(), mem_.get(), options, nullptr);
        // EXPECT rather than ASSERT, because a gtest ASSERT returns void and cannot stand in a
        // function that returns a value.
        EXPECT_EQ(a->ext_create(), 0);
        EXPECT_EQ(mem_->close_item_chain(), 0);
        return a;
    }
    // Activates a snapshot of the current state on a; its cells.
    std::vector<int> freeze(TeraAutoInstant& a) {
        // Sizes the cells by snapshot_size(), lets create_snapshot fill them, then activates from
        // the same cells. The calls take the cursor by address, so it is set back to the start in
        // between. Activation also writes the cache addresses into the cells, which is why the
        // caller must keep them and hand the same vector to thaw.
        std::vector<int> cells(a.snapshot_size());
        int* cursor = cells.data();
        EXPECT_EQ(a.create_snapshot(&cursor), static_cast<int>(cells.size()));
        cursor = cells.data();
        EXPECT_EQ(a.activate_snapshot(&cursor), static_cast<int>(cells.size()));
        return cells;
    }
    void thaw(TeraAutoInstant& a, std::vector<int>& cells) {
        // The snapshot is released before its cells are cleaned, because cleaning deletes the
        // caches whose addresses stand in these cells. No search may still be running on them.
        EXPECT_EQ(a.release_snapshot(), 0);
        int* cursor = cells.data();
        EXPECT_EQ(a.clean_snapshot(&cursor), static_cast<int>(cells.size()));
    }
    std::string name_;
    std::unique_ptr<AceFileMapMem> mem_;
};

// Runs the same search on the main automaton and the instant one.
// Runs the same search on the main automaton and the instant one; the
// number of (text, info) pairs found.
template <class Main, class Inst>
int expect_same(const char* what, const char* q, int min, Main&& main_search, Inst&& inst_search) {
    // Both results get identical limits, so a difference in the maps can only come from the two
    // searches.
    TeraResult m(q, min, 1000, 255, nullptr), i(q, min, 1000, 255, nullptr);
    EXPECT_EQ(main_search(&m), 0) << what << " " << q;
    EXPECT_EQ(inst_search(&i), 0) << what << " " << q;
    EXPECT_EQ(by_text_info(m), by_text_info(i)) << what << " " << q;
    // The count lets the caller prove that the comparisons were not all between empty results.
    return static_cast<int>(by_text_info(i).size());
}

// Runs the same queries on an automaton built in one go and on one filled entry by entry, first
// with the forward trie only and then with the backward trie as well.
TEST_F(TeraAutoInstantTest, SearchesEqualTheBuiltAutomaton) {
    const std::vector<std::string> words = inst_dictionary_words(37);
    ASSERT_GT(words.size(), 1000u);
    for (int backward : {0, 1}) {
        SCOPED_TRACE(backward);
        auto main = auto_build(words, auto_glob_map(), backward ? TeraAuto::BIDIRECT : 0);
        // Each pass needs an empty segment, hence the suffix 0 or 1 on the name. Replacing mem_ is
        // possible here because the structure of the previous pass ended with its loop body.
        mem_ = std::make_unique<AceFileMapMem>((name_ + std::to_string(backward)).c_str(), kUnits);
        auto inst = make(backward ? TeraAutoInstant::BACKWARD : 0);
        // Ids count from 1 in word order. The comparison by text and id holds only while the built
        // automaton numbers the same words the same way.
        for (size_t k = 0; k < words.size(); ++k)
            ASSERT_GE(inst->append_entry(static_cast<unsigned>(k + 1), words[k].c_str()), 0) << words[k];
        std::vector<int> cells = freeze(*inst);
        // Checked up front, since without usable caches every recall below would be refused.
        ASSERT_TRUE(inst->can_walk());

        int found = 0;
        std::vector<std::string> queries = inst_misspellings(60);
        // Adds words cut short, a single letter, and queries with the characters * and ? to the
        // misspelled ones.
        for (const char* w : {"hous", "garden", "zz", "a", "abc*", "mo?se"}) queries.push_back(w);
        for (const std::string& q : queries) {
            const char* s = q.c_str();
            for (int max_edit : {1, 2}) {
                found += expect_same(
                    "levenshtein", s, 128,
                    [&](TeraResult* r) {
                        return main->recall(r, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, max_edit);
                    },
                    [&](TeraResult* r) {
                        return inst->recall(r, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, max_edit);
                    });
            }
            found += expect_same(
                "prefix", s, 128,
                [&](TeraResult* r) { return main->recall(r, TeraEval::PREFIX, TeraEval::SHORT, 0, 1); },
                [&](TeraResult* r) { return inst->recall(r, TeraEval::PREFIX, TeraEval::SHORT, 0, 1); });
            found += expect_same(
                "exact", s, 128, [&](TeraResult* r) { return main->exact(r, 0); },
                [&](TeraResult* r) { return inst->exact(r, 0); });
        }
        // Prefix intervals: ids only, and with their texts.
        for (const char* p : {"ab", "gar", "z", "q", "mo"}) {
            // With strings at 0 only the ids are compared; the texts are compared just in the pass
            // that asks for them.
            for (int strings : {0, 1}) {
                TeraResult m(p, 0, 100000, 255, nullptr), i(p, 0, 100000, 255, nullptr);
                ASSERT_EQ(main->interval(&m, 0, strings), 0);
                ASSERT_EQ(inst->interval(&i, 0, strings), 0);
                EXPECT_EQ(by_info(m), by_info(i)) << p << " " << strings;
                if (strings) {
                    EXPECT_EQ(by_text_info(m), by_text_info(i)) << p;
                }
                found += static_cast<int>(by_info(i).size());
            }
        }
        // Word-span scans of two-word queries.
        for (size_t k = 0; k + 1 < queries.size() && k < 20; k += 2) {
            const std::string q = queries[k] + " " + queries[k + 1];
            found += expect_same(
                "scan", q.c_str(), 128,
                [&](TeraResult* r) {
                    return main->recall_s(r, TeraEval::QUERY, 0, 1, 100, nullptr, nullptr);
                },
                [&](TeraResult* r) {
                    return inst->recall_s(r, TeraEval::QUERY, 0, 1, 100, nullptr, nullptr);
                });
        }
        // Equality alone would also hold if both sides found nothing, so a minimum number of hits
        // is required over all the searches of the pass.
        EXPECT_GT(found, 100);
        // Completion of an entry text.
        const std::string& w = words[words.size() / 2];
        char* mout[8] = {};
        char* iout[8] = {};
        const int mn = main->complete(w.c_str(), 8, mout);
        // The counts must agree before the loop, which reads mn entries from both arrays.
        ASSERT_EQ(inst->complete(w.c_str(), 8, iout), mn);
        for (int k = 0; k < mn; ++k) {
            EXPECT_STREQ(mout[k], iout[k]);
            // The completions are heap strings that belong to the caller, one set from each
            // automaton.
            std::free(mout[k]);
            std::free(iout[k]);
        }
        thaw(*inst, cells);
    }
}

// Checks the lookups that need no snapshot, and that a walk without one is refused.
TEST_F(TeraAutoInstantTest, IdsRanksAndStringsOfEntries) {
    auto a = make(TeraAutoInstant::BACKWARD);
    const int garden = a->append_entry(5, "garden");
    ASSERT_GT(garden, 0);
    // A known text gets no second entry: the call returns the same value as the first append, and
    // ids 5 and 9 share the one entry.
    EXPECT_EQ(a->append_entry(9, "garden"), garden);
    ASSERT_GT(a->append_entry(7, "abbey"), 0);
    AceAttach arena;
    unsigned* ids = nullptr;
    ASSERT_EQ(a->get_infos("garden", &ids, &arena), 2);
    EXPECT_EQ(ids[0], 5u);
    EXPECT_EQ(ids[1], 9u);
    // A mere prefix of a stored word is no entry, although its path exists in the trie.
    EXPECT_EQ(a->get_infos("gard", &ids, &arena), 0);
    // Ranks follow the order of the texts, not of the ids: "abbey" with id 7 comes first, and both
    // ids of "garden" share rank 2.
    EXPECT_EQ(a->get_rank(7), 1);
    EXPECT_EQ(a->get_rank(5), 2);
    EXPECT_EQ(a->get_rank(9), 2);
    // Id 0 has rank 0, while negative and unknown ids give -1.
    EXPECT_EQ(a->get_rank(0), 0);
    EXPECT_EQ(a->get_rank(-3), -1);
    EXPECT_EQ(a->get_rank(8), -1);
    EXPECT_STREQ(a->get_string(9, &arena), "garden");
    EXPECT_EQ(a->get_string(8, &arena), nullptr);
    // Live exact lookup: one resolved candidate with both ids.
    TeraResult r("garden", 100, 10, 255, nullptr);
    EXPECT_EQ(a->exact(&r, 0), 1);
    EXPECT_EQ(by_info(r), (std::map<unsigned, int>{{5, 255}, {9, 255}}));
    TeraResult none("gardens", 100, 10, 255, nullptr);
    EXPECT_EQ(a->exact(&none, 0), 0);
    // The lower id limit hides the older id.
    a->blend(6);
    // With the limit at 6, id 5 drops out and id 9 stays, so the same text now has one id.
    ASSERT_EQ(a->get_infos("garden", &ids, &arena), 1);
    EXPECT_EQ(ids[0], 9u);
    // A walk needs an active snapshot.
    TeraResult walk("gardn", 100, 10, 255, nullptr);
    // The exact lookups above worked on the live structure. A recall walks the trie through the
    // transition cache, which exists only with an active snapshot, so it returns -1 and leaves the
    // result empty.
    EXPECT_EQ(a->recall(&walk, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 1), -1);
    EXPECT_EQ(walk.num_cands(), 0);
    EXPECT_TRUE(defaults_.has("transCache of the active snapshot"));
}

TEST_F(TeraAutoInstantTest, AliasesOfKnownTextsOnly) {
    auto a = make(0);
    ASSERT_GE(a->append_entry(1, "car"), 0);
    ASSERT_GE(a->append_entry(2, "automobile"), 0);
    ASSERT_GE(a->append_entry(3, "automobile"), 0);
    // Both sides of an alias must be stored texts; an unknown one on either side is refused.
    EXPECT_EQ(a->add_alias("car", "unknown", 20), -1);
    EXPECT_EQ(a->add_alias("unknown", "car", 20), -1);
    AceAttach arena;
    int32_t* pairs = nullptr;
    EXPECT_EQ(a->get_aliases(1, &pairs, &arena), 0);
    // A refused call must not leave half an alias behind.
    EXPECT_EQ(a->aliasInfo->num_items(true), 0u);  // nothing added
    // Without aliases a recall keeps its result.
    std::vector<int> cells = freeze(*a);
    TeraResult plain("car", 100, 10, 255, nullptr);
    ASSERT_EQ(a->recall(&plain, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 1), 0);
    EXPECT_EQ(by_info(plain), (std::map<unsigned, int>{{1, 255}}));
    thaw(*a, cells);

    EXPECT_EQ(a->add_alias("car", "automobile", 20), 0);
    // The return value counts pairs, and the array holds id and quality in turn. "automobile"
    // carries ids 2 and 3, so the single alias gives the pairs (2, 20) and (3, 20).
    ASSERT_EQ(a->get_aliases(1, &pairs, &arena), 2);
    EXPECT_EQ(pairs[0], 2);
    EXPECT_EQ(pairs[1], 20);
    EXPECT_EQ(pairs[2], 3);
    // The snapshot taken earlier predates the alias, so the recall runs under a new one.
    cells = freeze(*a);
    TeraResult r("car", 100, 10, 255, nullptr);
    ASSERT_EQ(a->recall(&r, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 1), 0);
    const std::map<unsigned, int> got = by_info(r);
    EXPECT_EQ(got.at(1), 255);
    // Asserted first, because at() throws on a missing key. The alias hits must rank below the
    // direct hit at 255, and equally among themselves.
    ASSERT_EQ(got.count(2), 1u);
    EXPECT_LT(got.at(2), 255);
    EXPECT_EQ(got.at(3), got.at(2));
    thaw(*a, cells);
}

TEST_F(TeraAutoInstantTest, SnapshotHidesLaterEntriesInAnotherProcess) {
    SnapshotSharedItem* snap = nullptr;
    // Built only to ask for its size, which depends on the options. The snapshot item stands
    // before the structure in the chain, so its size must be known before the structure is
    // created.
    TeraAutoInstant probe(auto_glob_map(), mem_.get(), TeraAutoInstant::BACKWARD, nullptr);
    const unsigned cells = probe.snapshot_size();
    // 22 cells with the backward trie. Without it there are 13, as checked at the end of this
    // test, so the backward side takes one block of 7 and one of 2.
    ASSERT_EQ(cells, 7u + 7u + 2u + 4u + 2u);
    auto writer = make(TeraAutoInstant::BACKWARD, &snap, cells);
    ASSERT_NE(snap, nullptr);
    ASSERT_GE(writer->append_entry(11, "garden"), 0);
    ASSERT_GE(writer->append_entry(12, "gardener"), 0);
    std::vector<int> state(cells);
    int* cursor = state.data();
    // The state is recorded while only ids 11 and 12 exist; "gardens" follows later and must stay
    // outside it.
    ASSERT_EQ(writer->create_snapshot(&cursor), static_cast<int>(cells));
    ASSERT_EQ(ace_snapshot_publish(snap, cells, state.data()), 1u);

    const std::string name = name_;
    const int code = inst_reader_and_writer(
        [&](const std::function<bool()>& hand_over) -> int {
            AceFileMapMem mem(name.c_str(), kUnits);
            // Attaches in the order of creation: snapshot item, structure, then the end of the
            // chain.
            SnapshotSharedItem* item = mem.attach_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(cells));
            TeraAutoInstant reader(auto_glob_map(), &mem, TeraAutoInstant::BACKWARD, nullptr);
            // Failures leave as distinct return codes, so that the check on code at the end shows
            // which step went wrong in the reader.
            if (!item || reader.ext_load() != 0 || mem.close_item_chain() != 0) return 1;
            AceSnapshot* taken = ace_snapshot_take(item, cells);
            int* at = ace_snapshot_items(taken);
            if (reader.activate_snapshot(&at) != static_cast<int>(cells)) return 2;
            // Waits here until the writer has appended "gardens" as id 13. Everything after it
            // tests what the reader sees of that append.
            if (!hand_over()) return 3;
            // A negative max_edit selects the exact lookup, otherwise a recall with that many
            // edits. The ids come from an ordered map, so the joined string is ascending and can
            // be compared literally.
            auto find = [&](const char* q, int max_edit) {
                TeraResult r(q, 128, 100, 255, nullptr);
                int rc = max_edit < 0
                             ? reader.exact(&r, 0)
                             : reader.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, max_edit);
                if (rc < 0) return std::string("error");
                std::string s;
                for (auto& [info, quality] : by_info(r)) s += std::to_string(info) + ",";
                return s;
            };
            // While the snapshot is active, the exact lookup hides the append too.
            if (find("gardens", -1) != "") return 4;
            // "gardens" is one deletion from "garden" but two edits from "gardener", so only id 11
            // is within reach.
            if (find("gardens", 1) != "11,") return 5;
            // "gardenes" is two deletions from "garden" and one substitution from "gardener". Id
            // 13 would be one deletion away and is missing only because of the snapshot.
            if (find("gardenes", 2) != "11,12,") return 6;
            if (reader.release_snapshot() != 0) return 7;
            if (find("gardens", -1) != "13,") return 8;   // the live lookup sees the append
            if (find("gardens", 1) != "error") return 9;  // walks need a snapshot
            // A newer snapshot shows it to walks too.
            AceSnapshot fresh(cells);
            int* fill = ace_snapshot_items(&fresh);
            if (reader.create_snapshot(&fill) != static_cast<int>(cells)) return 10;
            fill = ace_snapshot_items(&fresh);
            // Takes the new state in the reader itself; the cursor is set back first because
            // create_snapshot was given the same variable.
            if (reader.activate_snapshot(&fill) != static_cast<int>(cells)) return 11;
            if (find("gardens", 1) != "11,13,") return 12;
            if (find("gardenes", 2) != "11,12,13,") return 13;
            reader.release_snapshot();
            // Each snapshot was activated once and owns caches of its own, so both records are
            // cleaned, each from its first cell.
            at = ace_snapshot_items(taken);
            if (reader.clean_snapshot(&at) != static_cast<int>(cells)) return 14;
            fill = ace_snapshot_items(&fresh);
            if (reader.clean_snapshot(&fill) != static_cast<int>(cells)) return 15;
            delete taken;
            return 0;
        },
        [&]() { EXPECT_GE(writer->append_entry(13, "gardens"), 0); });
    EXPECT_EQ(code, 0);

    // Attaching without the snapshot item first fails at the first part.
    AceFileMapMem other(name_.c_str(), kUnits);
    TeraAutoInstant wrong(auto_glob_map(), &other, TeraAutoInstant::BACKWARD, nullptr);
    EXPECT_EQ(wrong.ext_load(), -1);
    EXPECT_TRUE(defaults_.has("forwardAutoData->ext_load()"));
    // A structure without the backward trie expects the alias lists where
    // the backward trie stands.
    AceFileMapMem third(name_.c_str(), kUnits);
    // Steps past the snapshot item, so that this load gets beyond the first part and fails at a
    // later one.
    ASSERT_NE(third.attach_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(cells)), nullptr);
    TeraAutoInstant forwardOnly(auto_glob_map(), &third, 0, nullptr);
    EXPECT_EQ(forwardOnly.snapshot_size(), 7u + 2u + 4u);
    EXPECT_EQ(forwardOnly.ext_load(), -1);
    EXPECT_TRUE(defaults_.has("aliasMap.load()"));
}

}  // namespace

namespace {

// Follows the cache addresses inside the snapshot cells through activation, reuse and cleaning.
TEST_F(TeraAutoInstantTest, OneCachePerRecordAndProcess) {
    auto a = make(TeraAutoInstant::BACKWARD);
    for (const char* w : {"north", "south", "east", "west"}) ASSERT_GE(a->append_entry(1, w), 0);
    std::vector<int> cells(a->snapshot_size());
    int* cursor = cells.data();
    ASSERT_EQ(a->create_snapshot(&cursor), static_cast<int>(cells.size()));
    auto cache_of = [&](size_t at) {
        // Joins two cells into a 64-bit address, low half first. The cast to uint32_t keeps a
        // negative int from spreading its sign over the high half.
        return static_cast<uint32_t>(cells[at]) | static_cast<uint64_t>(static_cast<uint32_t>(cells[at + 1]))
                                                      << 32;
    };
    // Creating a snapshot leaves the cache cells at zero; the first activation fills them.
    EXPECT_EQ(cache_of(5), 0u);
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    auto replaced = [&] {
        return std::count_if(defaults_.messages.begin(), defaults_.messages.end(), [](const std::string& m) {
            return m.find("[IU_VERBOSE] Replace TeraAutoInstantData::transCache = ") != std::string::npos;
        });
    };
    cursor = cells.data();
    ASSERT_EQ(a->activate_snapshot(&cursor), static_cast<int>(cells.size()));
    EXPECT_EQ(replaced(), 2);  // the forward and the backward cache
    // Each trie has a block of 7 cells with the address at offset 5, so the backward one stands at
    // 7 + 5 = 12.
    const uint64_t first = cache_of(5), back = cache_of(12);
    EXPECT_NE(first, 0u);
    EXPECT_NE(back, 0u);
    EXPECT_EQ(reinterpret_cast<uint64_t>(a->forwardAutoData->transCache), first);
    // A second activation reuses the record's cache.
    a->release_snapshot();
    // Release drops the pointer in the structure but not the cache: the address stays in the
    // cells, and the next activation picks it up from there.
    EXPECT_EQ(a->forwardAutoData->transCache, nullptr);
    cursor = cells.data();
    ASSERT_EQ(a->activate_snapshot(&cursor), static_cast<int>(cells.size()));
    EXPECT_EQ(cache_of(5), first);
    EXPECT_EQ(reinterpret_cast<uint64_t>(a->forwardAutoData->transCache), first);
    EXPECT_EQ(replaced(), 2);  // built once per record
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Activate TeraInstantTrie::nodeLimitTo = "));
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    TeraResult r("sout", 128, 10, 255, nullptr);
    ASSERT_EQ(a->recall(&r, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 1), 0);
    // "sout" needs one insertion to become "south"; the other three words are more than one edit
    // away.
    EXPECT_EQ(auto_texts(r), std::set<std::string>{"south"});
    // Cleaning the active record forgets and deletes its caches.
    cursor = cells.data();
    // Cleaned without a release first, so the call itself has to clear the pointers of the
    // structure, or they would point to deleted caches.
    ASSERT_EQ(a->clean_snapshot(&cursor), static_cast<int>(cells.size()));
    EXPECT_EQ(a->forwardAutoData->transCache, nullptr);
    EXPECT_EQ(a->backAutoData->transCache, nullptr);
    EXPECT_FALSE(a->can_walk());
    a->release_snapshot();
}

TEST_F(TeraAutoInstantTest, RunningCountsBeyondSixtyThousand) {
    auto a = make(0);
    // 60000 entries before "b": the running count of 'b' at the top level
    // goes through the overflow table.
    std::string w = "aaaa";
    for (unsigned i = 0; i < 60000; ++i) {
        // Spreads i over four letters in base 26, which makes all texts distinct. For i = 59999
        // the digits are 10, 19 and 17 with a leading 3 placed last, giving "aktrd".
        w[1] = static_cast<char>('a' + i / 676 % 26);
        w[2] = static_cast<char>('a' + i / 26 % 26);
        w[3] = static_cast<char>('a' + i % 26);
        std::string text = w + static_cast<char>('a' + i / 17576);
        ASSERT_GE(a->append_entry(i + 1, text.c_str()), 0);
    }
    ASSERT_GE(a->append_entry(70001, "bc"), 0);
    ASSERT_GE(a->append_entry(70002, "bd"), 0);
    std::vector<int> cells = freeze(*a);
    ASSERT_TRUE(a->can_walk());
    // Shows that the count really took the overflow path; otherwise the interval below would not
    // test it.
    EXPECT_GT(a->forwardAutoData->transCache->num_overflow(), 0u);
    TeraResult r("b", 0, 100, 255, nullptr);
    ASSERT_EQ(a->interval(&r, 0, 1), 0);
    EXPECT_EQ(by_text_info(r),
              (std::map<std::pair<std::string, unsigned>, int>{{{"bc", 70001}, 255}, {{"bd", 70002}, 255}}));
    // 60000 texts start with "a" and "bc" is next, so "bd" has rank 60002. The gap in the ids
    // plays no part.
    EXPECT_EQ(a->get_rank(70002), 60002);
    thaw(*a, cells);

    // A cache whose overflow table runs full refuses every walk.
    TeraTransitionCache::overflowLimit = 0;
    cells = freeze(*a);
    TeraTransitionCache::overflowLimit = TeraInstantTrie::OVERFLOW_CAPACITY;
    EXPECT_TRUE(defaults_.has("transCache->fill()"));
    // The activation still reports its full number of cells, as freeze expects, so a failed fill
    // shows only here and in the refused searches.
    EXPECT_FALSE(a->can_walk());
    TeraResult refused("bc", 0, 100, 255, nullptr);
    EXPECT_EQ(a->recall(&refused, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 1), -1);
    // Under an active snapshot the exact lookup is refused as well, unlike the live lookup without
    // one.
    EXPECT_EQ(a->exact(&refused, 0), -1);
    EXPECT_EQ(refused.num_cands(), 0);
    thaw(*a, cells);
}

// Eight threads search one structure under one snapshot while the writer
// appends through its own handle (run under ThreadSanitizer as well).
TEST_F(TeraAutoInstantTest, ConcurrentSearchesWhileTheWriterAppends) {
    const std::vector<std::string> first = inst_dictionary_words(53), later = inst_dictionary_words(53, 26);
    auto writer = make(TeraAutoInstant::BACKWARD);
    for (size_t k = 0; k < first.size(); ++k)
        ASSERT_GE(writer->append_entry(static_cast<unsigned>(k + 1), first[k].c_str()), 0);
    // A second handle on the same segment, so writer and reader share the data but no object
    // state.
    AceFileMapMem mem(name_.c_str(), kUnits);
    TeraAutoInstant reader(auto_glob_map(), &mem, TeraAutoInstant::BACKWARD, nullptr);
    ASSERT_EQ(reader.ext_load(), 0);
    ASSERT_EQ(mem.close_item_chain(), 0);
    std::vector<int> cells = freeze(reader);

    const std::vector<std::string> queries = inst_misspellings(40);
    auto search = [&](const std::string& q) {
        TeraResult r(q.c_str(), 128, 1000, 255, nullptr);
        if (reader.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 2) < 0)
            return std::map<unsigned, int>{};
        return by_info(r);
    };
    // Computed by one thread before the appends start. The threads search under the same snapshot,
    // so they must find exactly this despite the new entries.
    std::vector<std::map<unsigned, int>> expected;
    for (const std::string& q : queries) expected.push_back(search(q));

    // The threads only count; the verdict falls on the main thread after all have joined.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t]() {
            AceMem::attach();  // every search thread works on its own heap
            for (size_t k = 0; k < queries.size(); ++k) {
                // Starts each thread 5 queries further on, so that they are at different places in
                // the tries at the same time.
                const size_t at = (k + static_cast<size_t>(t) * 5) % queries.size();
                if (search(queries[at]) != expected[at]) ++mismatches;
                // The index also picks a word from first, which must therefore be at least as long
                // as queries. That word was appended with id at + 1.
                TeraResult r(first[at].c_str(), 128, 10, 255, nullptr);
                if (reader.exact(&r, 0) < 0 || by_info(r).count(static_cast<unsigned>(at + 1)) != 1)
                    ++mismatches;
            }
            AceMem::detach();
        });
    // Appends on the main thread while the searches run. Ids from 10000 stay clear of the earlier
    // ones as long as first has fewer words than that.
    for (size_t k = 0; k < later.size(); ++k)
        EXPECT_GE(writer->append_entry(static_cast<unsigned>(10000 + k), later[k].c_str()), 0);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Only after the joins, because the searches use the caches that cleaning deletes.
    thaw(reader, cells);
    // The new entries, live.
    TeraResult r(later.back().c_str(), 128, 10, 255, nullptr);
    EXPECT_EQ(reader.exact(&r, 0), 1);
}

// Damaged shared memory: a wrong array type fails the load with its part's
// message; scrambled trie pages give empty or refused searches, never a crash.
TEST_F(TeraAutoInstantTest, CorruptedSegmentFailsCleanly) {
    const std::vector<std::string> words = inst_dictionary_words(301);
    {
        auto a = make(TeraAutoInstant::BACKWARD);
        for (size_t k = 0; k < words.size(); ++k)
            ASSERT_GE(a->append_entry(static_cast<unsigned>(k + 1), words[k].c_str()), 0);
    }
    // Read while the mapping is still open; the scrambling further down works on the file and
    // needs both offsets.
    const unsigned used = mem_->used();
    const unsigned lastItem = mem_->last_item();
    // Item 4 (from 0) is the backward trie's node array root; word 3 is its type.
    const unsigned item = inst_item_offset(mem_.get(), 4);
    // Keeps the original type word so that it can be put back once the first load has failed.
    const uint32_t type = static_cast<const uint32_t*>(mem_->get_ptr(0))[item + 3];
    mem_.reset();
    const std::string file = name_ + "#0.qvs";
    // Offsets count 32-bit words, the file counts bytes, hence the factor 4.
    inst_overwrite(file, static_cast<std::streamoff>(item + 3) * 4, "WXYZ");
    {
        AceFileMapMem mem(name_.c_str(), kUnits);
        TeraAutoInstant loaded(auto_glob_map(), &mem, TeraAutoInstant::BACKWARD, nullptr);
        EXPECT_EQ(loaded.ext_load(), -1);
        EXPECT_TRUE(defaults_.has("Unexpected shared memory array type signature.\n"));
        EXPECT_TRUE(defaults_.has("backAutoData->ext_load()"));
    }
    // Without the restored type the loads below would fail again and never reach the searches.
    inst_overwrite(file, static_cast<std::streamoff>(item + 3) * 4,
                   std::string(reinterpret_cast<const char*>(&type), 4));
    // Every data word behind the item chain scrambled, in two patterns.
    for (const char* pattern : {"\xff\x13\x00\x7f", "\x01\x00\x00\x00"}) {
        // Starts behind the last item, so the chain itself stays whole and the load still
        // succeeds. The damage shows only when the data is read.
        inst_scramble(file, lastItem + 8, used, pattern);
        AceFileMapMem mem(name_.c_str(), kUnits);
        TeraAutoInstant loaded(auto_glob_map(), &mem, TeraAutoInstant::BACKWARD, nullptr);
        ASSERT_EQ(loaded.ext_load(), 0);
        std::vector<int> cells = freeze(loaded);
        for (const char* q : {"house", "mous", "ab*", "a", ""}) {
            for (int mode : {TeraEval::EXACT, TeraEval::LEVENSHTEIN, TeraEval::PREFIX, TeraEval::SUFFIX}) {
                TeraResult r(q, 128, 100, 255, nullptr);
                const int rc = loaded.recall(&r, mode, TeraEval::QUERY, 0, 2, 0, AceReporter::null());
                // Damage may cost results but must end in one of the two regular return values.
                EXPECT_TRUE(rc == 0 || rc == -1) << q;
            }
            TeraResult iv(q, 0, 100, 255, nullptr);
            EXPECT_GE(loaded.interval(&iv, 0, 1), -1);
            AceAttach arena;
            unsigned* ids = nullptr;
            EXPECT_GE(loaded.get_infos(q, &ids, &arena), 0);
        }
        for (int id = 0; id < 40; ++id) {
            AceAttach arena;
            EXPECT_GE(loaded.get_rank(id), -1);
            // The return value is left open, since damaged data may give any text or none; the
            // call only has to come back.
            loaded.get_string(id, &arena);
        }
        thaw(loaded, cells);
    }
}

}  // namespace

namespace {

// With a phonetic transformation the phonetic tries blend in what sounds
// alike, as in the built automaton.
TEST_F(TeraAutoInstantTest, PhoneticPassEqualsTheBuiltAutomaton) {
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    const std::vector<std::string> words = inst_dictionary_words(53);
    auto main = auto_build(words, auto_glob_map(), TeraAuto::BIDIRECT, 0, soundex.get());
    // Built directly, because make() passes no transformation. The transformation is declared
    // first and so destroyed after both automata.
    auto inst = std::make_unique<TeraAutoInstant>(auto_glob_map(), mem_.get(), TeraAutoInstant::BACKWARD,
                                                  soundex.get());
    ASSERT_EQ(inst->ext_create(), 0);
    ASSERT_EQ(mem_->close_item_chain(), 0);
    // With the transformation there are 2 * 22 - 2 = 42 cells.
    EXPECT_EQ(inst->snapshot_size(), 2u * (7 + 7 + 2 + 4 + 2) - 2);  // no alias lists of its own
    for (size_t k = 0; k < words.size(); ++k)
        ASSERT_GE(inst->append_entry(static_cast<unsigned>(k + 1), words[k].c_str()), 0);
    // A repeated text adds no second phonetic link.
    ASSERT_GE(inst->append_entry(static_cast<unsigned>(words.size() + 1), words[0].c_str()), 0);
    std::vector<int> cells = freeze(*inst);
    int blended = 0;
    for (const std::string& q : inst_misspellings(30)) {
        for (int weight : {50, 100}) {
            TeraResult m(q.c_str(), 160, 1000, 255, nullptr), i(q.c_str(), 160, 1000, 255, nullptr);
            ASSERT_EQ(main->recall(&m, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 2, 0, nullptr, weight), 0);
            ASSERT_EQ(inst->recall(&i, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 2, 0, nullptr, weight), 0);
            std::map<unsigned, int> got = by_info(i);
            // The built automaton never saw the repeated text, so its extra id is taken out before
            // the comparison.
            got.erase(static_cast<unsigned>(words.size() + 1));
            EXPECT_EQ(by_info(m), got) << q << " weight " << weight;
            if (weight == 50) {
                TeraResult plain(q.c_str(), 160, 1000, 255, nullptr);
                ASSERT_EQ(inst->recall(&plain, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 2, 0, nullptr, 100),
                          0);
                // Counts the queries where weight 50 gives a different result than weight 100. If
                // there were none, the equality above would say nothing about the phonetic pass.
                blended += by_info(plain) != by_info(i);
            }
        }
    }
    EXPECT_GT(blended, 0);
    thaw(*inst, cells);
}

}  // namespace
