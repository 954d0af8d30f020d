// The instant edit structure: snapshots across processes, recall, lookup and
// scan against an edit dictionary built from the same strings, and damaged
// shared memory.
#include "tera/edit/inst_edit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_test_support.h"
#include "tera/edit/inst_test_support.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/transform.h"

namespace {

// One unit is a 32-bit word, so byte offsets into a segment file are unit offsets times 4. The
// reopenings of an arena below pass the same value as the fixture.
constexpr unsigned kUnits = 1u << 16;  // 256 KiB first segment

// Lower-case letters as tokens; "*", "?", "[" and "]" as glob tokens.
const TeraMap* letters() {
    // The static initialiser runs the lambda on the first call only, and later calls return the
    // same map. It is not freed, so the structures of any test can hold the plain pointer to the
    // end of the process.
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("a-z");
        config.map_globs("*?[]");
        return config.compile();
    }();
    return map;
}

// info -> best quality over a resolved result.
std::map<unsigned, int> by_info(const TeraResult& r) {
    // Walks the groups, then the candidates of each group. A candidate has no quality of its own
    // here: it takes that of its group.
    std::map<unsigned, int> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v;
            int n = c->get_infos(&v);
            // operator[] starts an unseen info at 0, so max() works on the first visit too. An
            // info reached through groups of quality 200 and 255 ends at 255, in whichever order
            // they come.
            for (int i = 0; i < n; ++i) out[v[i]] = std::max(out[v[i]], static_cast<int>(g->quality));
        }
    return out;
}

// (text, entry id or first info) of every candidate.
std::set<std::pair<std::string, unsigned>> cands(const TeraResult& r) {
    // An unresolved candidate carries its entry id in count, a resolved one is named by its first
    // info. A null string is stored as "", because std::string cannot be built from a null
    // pointer. Qualities are left out, so sets compare equal whatever the ratings.
    std::set<std::pair<std::string, unsigned>> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next)
            out.insert({c->string ? c->string : "", c->is_unresolved() ? c->count : c->first_info()});
    return out;
}

// Each test gets its own directory and a new arena. Structures receive a plain pointer to mem_, so
// they must go first: those local to a test body do, and a test that closes the arena itself has
// to reset its structure before mem_.
class TeraInstEditTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        name_ = path("inst");
        mem_ = std::make_unique<AceFileMapMem>(name_.c_str(), kUnits);
        // Nothing existed under this name before, so the first item a test creates is the first of
        // the chain.
        ASSERT_EQ(mem_->existing, 0u);
    }
    // A new structure at the end of the chain, the chain closed.
    std::unique_ptr<TeraInstEdit> make(int firstId, SnapshotSharedItem** snap = nullptr, unsigned cells = 6) {
        // The snapshot item has to be created before the structure. A process that attaches later
        // walks the chain in the order of creation, so it must attach the snapshot item first,
        // then load the structure, then close the chain.
        if (snap) *snap = ace_snapshot_item_create(mem_.get(), cells);
        auto e = std::make_unique<TeraInstEdit>(mem_.get(), letters(), firstId, nullptr);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and so works only in
        // void functions.
        EXPECT_EQ(e->ext_create(), 0);
        EXPECT_EQ(mem_->close_item_chain(), 0);
        return e;
    }
    // Recall with the settings most tests share: at most 1000 candidates and a weight of 100,
    // which leaves out the phonetic pass. The output map is replaced even when the recall fails,
    // so check the return code as well.
    int recall(TeraInstEdit& e, const char* q, int mode, int options, std::map<unsigned, int>* out,
               int min = 150) {
        TeraResult r(q, min, 1000, 255, nullptr);
        int rc = e.recall(&r, mode, TeraEval::QUERY, options, 100, AceReporter::null());
        if (out) *out = by_info(r);
        return rc;
    }
    std::string name_;
    std::unique_ptr<AceFileMapMem> mem_;
};

TEST_F(TeraInstEditTest, InsertKeepsOneStringPerTextAndEveryInfo) {
    auto e = make(1000);
    // Ids count up from firstId, so the first new text gets 1000 and the next new one 1001.
    EXPECT_EQ(e->insert_entry(7, "house"), 1000);
    EXPECT_EQ(e->insert_entry(8, "mouse"), 1001);
    EXPECT_EQ(e->insert_entry(9, "house"), 1000);  // same text: same entry, info appended
    EXPECT_EQ(e->insert_entry(1, nullptr), -1);
    EXPECT_EQ(e->insert_entry(1, "123"), -1);  // maps to no token
    // Five calls leave two entries: the repeated "house" reuses its entry, and the null and the
    // tokenless text were refused without taking an id.
    EXPECT_EQ(e->num_entries(), 2u);
    EXPECT_EQ(e->num_lengths(), 6u);
    AceAttach arena;
    EXPECT_STREQ(e->get_string(1001, &arena), "mouse");
    // Valid ids are 1000 and 1001; the ids just outside either end give null.
    EXPECT_EQ(e->get_string(999, &arena), nullptr);
    EXPECT_EQ(e->get_string(1002, &arena), nullptr);

    std::map<unsigned, int> found;
    ASSERT_EQ(recall(*e, "house", TeraEval::EXACT, 0, &found), 0);
    // Both infos come from the single entry "house" and so share its quality. Info 8 belongs to
    // "mouse", which an exact lookup leaves out.
    EXPECT_EQ(found, (std::map<unsigned, int>{{7, 255}, {9, 255}}));
    // Entry ids stay with DONT_RESOLVE.
    TeraResult ids("house", 150, 10, 255, nullptr);
    ASSERT_EQ(e->recall(&ids, TeraEval::EXACT, 0, TeraEdit::DONT_RESOLVE, 100, nullptr), 0);
    EXPECT_EQ(cands(ids), (std::set<std::pair<std::string, unsigned>>{{"house", 1000}}));
    EXPECT_FALSE(ids.flags & TeraResult::FLAG_RESOLVED);

    // Empty query, empty structure: nothing, 0.
    EXPECT_EQ(recall(*e, "", TeraEval::LEVENSHTEIN, 0, &found), 0);
    // The map still held infos 7 and 9 from the exact lookup, so this also shows that the call
    // replaced it.
    EXPECT_TRUE(found.empty());
}

TEST_F(TeraInstEditTest, ModesOfShortAndWildcardQueries) {
    auto e = make(0);
    // The order of insertion sets the ids: "a" 0, "ab" 1, "abc" 2, "abd" 3, "b" 4, "xab" 5. All
    // share info 1, so the checks below keep the results unresolved and compare ids.
    for (const char* w : {"a", "ab", "abc", "abd", "b", "xab"}) ASSERT_GE(e->insert_entry(1, w), 0);
    TeraResult exact("ab", 150, 100, 255, nullptr);
    // A wildcard in EXACT mode runs as WILDCARD, a plain query in WILDCARD as EXACT.
    TeraResult wild("ab?", 150, 100, 255, nullptr);
    ASSERT_EQ(e->recall(&wild, TeraEval::EXACT, 0, TeraEdit::DONT_RESOLVE, 100, nullptr), 0);
    // "?" stands for exactly one token: "ab" is too short, and "xab" does not begin with "ab".
    EXPECT_EQ(cands(wild), (std::set<std::pair<std::string, unsigned>>{{"abc", 2}, {"abd", 3}}));
    ASSERT_EQ(e->recall(&exact, TeraEval::WILDCARD, 0, TeraEdit::DONT_RESOLVE, 100, nullptr), 0);
    EXPECT_EQ(cands(exact), (std::set<std::pair<std::string, unsigned>>{{"ab", 1}}));
    // Only "*": nothing.
    TeraResult star("**", 0, 100, 255, nullptr);
    ASSERT_EQ(e->recall(&star, TeraEval::WILDCARD, 0, 0, 100, nullptr), 0);
    EXPECT_EQ(star.num_cands(), 0);
    // A one-token PREFIX query accepts only 254 and up.
    TeraResult prefix("a", 0, 100, 255, nullptr);
    ASSERT_EQ(e->recall(&prefix, TeraEval::PREFIX, 0, TeraEdit::DONT_RESOLVE, 100, nullptr), 0);
    // The result was built with a minimum of 0, so it is the recall that raised the threshold.
    EXPECT_GE(prefix.min_value, 254);
    for (const TeraCandGroup* g = prefix.groups; g; g = g->next) EXPECT_GE(g->quality, 254);
}

// Recall and exact lookup give what the edit dictionary built from the same
// strings gives.
TEST_F(TeraInstEditTest, RecallEqualsTheEditDictionary) {
    std::vector<std::string> words = inst_dictionary_words(17);
    // Guards against a short word list, and keeps the indices used for the exact queries below in
    // range.
    ASSERT_GT(words.size(), 3000u);
    TeraEdit edit;
    WordListReader reader(words);
    ASSERT_GT(edit.make(&reader, letters(), 0, 0, 0, 0, AceReporter::null(), nullptr), 0);
    // The ids start where those of the dictionary end. The comparison goes by info, so the two
    // sets of ids need not agree, but info i + 1 must be the number the reader gives word i.
    auto inst = make(static_cast<int>(edit.get_num_entries()));
    for (size_t i = 0; i < words.size(); ++i)
        ASSERT_GE(inst->insert_entry(static_cast<unsigned>(i + 1), words[i].c_str()), 0);

    std::vector<std::string> queries = inst_misspellings(40);
    // Adds the words at 0, 97, up to 873, which are present in both structures, so that the EXACT
    // case has something to find among the misspellings.
    for (size_t i = 0; i < 10; ++i) queries.push_back(words[i * 97]);
    struct Case {
        int mode, model, options, min;
    };
    const Case cases[] = {{TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 150},
                          {TeraEval::LEVENSHTEIN, TeraEval::QUERY, TeraEdit::TRANSPOSE, 200},
                          {TeraEval::PREFIX, TeraEval::QUERY, 0, 180},
                          {TeraEval::LEVENSHTEIN, 2, 0, 140},
                          {TeraEval::EXACT, TeraEval::QUERY, 0, 150}};
    int nonEmpty = 0;
    for (const Case& c : cases) {
        for (const std::string& q : queries) {
            TeraResult main(q.c_str(), c.min, 1000, 255, nullptr);
            // The dictionary's recall may return a positive value on success, whereas the instant
            // one is held to 0.
            ASSERT_GE(edit.recall(&main, c.mode, c.model, 0, 0, c.options, 100, AceReporter::null()), 0);
            TeraResult instant(q.c_str(), c.min, 1000, 255, nullptr);
            ASSERT_EQ(inst->recall(&instant, c.mode, c.model, c.options, 100, AceReporter::null()), 0);
            EXPECT_EQ(by_info(main), by_info(instant)) << q << " mode " << c.mode << " options " << c.options;
            // Two empty maps compare equal, so the agreement means little unless many answers have
            // content. 5 cases with 50 queries give 250 comparisons, of which more than 100 must
            // be non-empty.
            nonEmpty += !by_info(main).empty();
        }
    }
    EXPECT_GT(nonEmpty, 100);
}

// With a phonetic transformation the phonetic pass blends in what sounds
// alike, as in the edit dictionary; a weight of 100 skips it.
TEST_F(TeraInstEditTest, PhoneticPassEqualsTheEditDictionary) {
    // Declared before both structures, which get only the plain pointer, so that it is destroyed
    // after them.
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    std::vector<std::string> words = inst_dictionary_words(53);
    TeraEdit edit;
    ASSERT_EQ(edit.init(letters(), soundex.get()), 0);
    WordListReader reader(words);
    ASSERT_GT(edit.make(&reader, nullptr, 0, 0, 0, 0, AceReporter::null(), nullptr), 0);
    // Built by hand because make() passes no transformation. The steps and their order are the
    // same: create, then close the chain.
    auto inst = std::make_unique<TeraInstEdit>(mem_.get(), letters(), 0, soundex.get());
    ASSERT_EQ(inst->ext_create(), 0);
    ASSERT_EQ(mem_->close_item_chain(), 0);
    ASSERT_NE(inst->get_phone_edit(), nullptr);
    // Twice the 6 cells of a structure without a transformation, as the phonetic structure needs
    // its own.
    EXPECT_EQ(inst->snapshot_size(), 12u);
    for (size_t i = 0; i < words.size(); ++i)
        ASSERT_GE(inst->insert_entry(static_cast<unsigned>(i + 1), words[i].c_str()), 0);
    int blended = 0;
    for (const std::string& q : inst_misspellings(30)) {
        for (int weight : {50, 100}) {
            TeraResult main(q.c_str(), 160, 1000, 255, nullptr), instant(q.c_str(), 160, 1000, 255, nullptr);
            ASSERT_GE(edit.recall(&main, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 0, 0, weight, nullptr),
                      0);
            ASSERT_EQ(inst->recall(&instant, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, weight, nullptr), 0);
            EXPECT_EQ(by_info(main), by_info(instant)) << q << " weight " << weight;
            if (weight == 50) {
                TeraResult plain(q.c_str(), 160, 1000, 255, nullptr);
                ASSERT_EQ(inst->recall(&plain, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 100, nullptr), 0);
                // Counts the queries whose answer changes when the phonetic pass is on. Without
                // one such query, the equality above could hold with the pass doing nothing.
                blended += by_info(plain) != by_info(instant);
            }
        }
    }
    EXPECT_GT(blended, 0);
}

// A recall that reaches its candidate limit keeps the worst group the limit
// kept when the blend rates it lower ("sart" at a limit of 3: "start" and
// "smart", and the group of one changed letter "saat", "saht", "sait", which
// sound unlike the query), as the edit dictionary does.
TEST_F(TeraInstEditTest, TheWorstGroupTheLimitKeepsSurvivesTheBlend) {
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    // Infos follow the list from 1: "start" 1, "smart" 2, "saat" 3, "saht" 4, "sait" 5, "spurt" 6,
    // "bones" 7.
    const std::vector<std::string> words = {"start", "smart", "saat", "saht", "sait", "spurt", "bones"};
    auto inst = std::make_unique<TeraInstEdit>(mem_.get(), letters(), 0, soundex.get());
    ASSERT_EQ(inst->ext_create(), 0);
    ASSERT_EQ(mem_->close_item_chain(), 0);
    for (size_t i = 0; i < words.size(); ++i)
        ASSERT_GE(inst->insert_entry(static_cast<unsigned>(i + 1), words[i].c_str()), 0);
    for (int weight : {70, 95}) {
        // The limit is 3, yet five infos are expected: the two better words leave room for one
        // more, and the group of three that fills it is kept whole, 2 + 3 = 5.
        TeraResult r("sart", 100, 3, 255, nullptr);
        ASSERT_EQ(inst->recall(&r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, weight, nullptr), 0);
        std::set<unsigned> infos;
        // Only the infos are compared, since the blend changes qualities with the weight.
        for (const auto& [info, quality] : by_info(r)) infos.insert(info);
        EXPECT_EQ(infos, (std::set<unsigned>{1, 2, 3, 4, 5})) << "weight " << weight;
    }
}

// The word-span scan gives the edges of the filtered edit dictionary's scan.
TEST_F(TeraInstEditTest, ScanEqualsTheEditDictionary) {
    // The word list helper drops words under two letters, so the one-token entries have to be
    // added by hand.
    std::vector<std::string> words = inst_dictionary_words(41);
    // Entries of one token, which a lone "?" word finds as a pattern.
    for (const char* one : {"a", "x"}) words.push_back(one);
    TeraEdit edit;
    WordListReader reader(words);
    ASSERT_GT(edit.make(&reader, letters(), 3, 0, 0, 0, AceReporter::null(), nullptr), 0);
    auto inst = make(0);
    for (size_t i = 0; i < words.size(); ++i)
        ASSERT_GE(inst->insert_entry(static_cast<unsigned>(i + 1), words[i].c_str()), 0);
    // Turns a graph into (start node, target node) -> infos with quality. Edges without a result
    // or without candidates are dropped, so graphs that differ only in empty edges count as equal.
    auto edges = [](TeraScanGraph& g) {
        std::map<std::pair<int, int>, std::map<unsigned, int>> out;
        for (int i = 0; i < g.num_nodes; ++i)
            for (TeraScanGraph::Edge* e = g.nodes[i].edges; e; e = e->next)
                if (e->result && e->result->num_cands() > 0) out[{i, e->target}] = by_info(*e->result);
        return out;
    };
    // One word as stored and one with an extra "x", so the scan needs both an exact and an
    // approximate match.
    const std::string probe = words[words.size() / 3] + " " + words[words.size() / 2] + "x";
    int compared = 0;
    for (const std::string& q : {probe, std::string("new yorkk"), std::string("house boat"), words[5],
                                 std::string("house ? boat"), std::string("? ab ?"), "ho?se " + words[7]}) {
        TeraSplitter::Result split;
        // Both scans read the same split, so a difference in edges cannot come from the word
        // boundaries.
        ASSERT_GE(split.from_string(q.c_str(), 0x20, letters(), nullptr, nullptr), 0);
        TeraScanGraph a(0, q.c_str(), 170, 100, 255, 0), b(0, q.c_str(), 170, 100, 255, 0);
        ASSERT_EQ(edit.scan(&a, TeraEval::REDUNDANT, 0, &split, 100, AceReporter::null()), 0) << q;
        ASSERT_EQ(inst->scan(&b, TeraEval::REDUNDANT, 0, &split, 100, AceReporter::null()), 0) << q;
        EXPECT_EQ(edges(a), edges(b)) << q;
        EXPECT_TRUE(b.state & TeraScanGraph::STATE_RESOLVED);
        compared += !edges(a).empty();
    }
    EXPECT_GE(compared, 2);
}

// A reader in another process sees only what its snapshot counts.
TEST_F(TeraInstEditTest, SnapshotHidesLaterEntriesInAnotherProcess) {
    SnapshotSharedItem* snap = nullptr;
    auto writer = make(500, &snap);
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(writer->snapshot_size(), 6u);
    ASSERT_EQ(writer->insert_entry(1, "garden"), 500);
    ASSERT_EQ(writer->insert_entry(2, "gardener"), 501);
    int cells[6];
    int* cursor = cells;
    // create_snapshot moves the cursor past the cells it writes, hence the separate pointer. The
    // cells themselves are kept, to return to this state of two entries after the later inserts.
    ASSERT_EQ(writer->create_snapshot(&cursor), 6);
    // Has to come before the fork, as the reader takes whatever is published when it starts.
    ASSERT_EQ(ace_snapshot_publish(snap, 6, cells), 1u);

    // The reader takes its snapshot, then the writer appends.
    std::string name = name_;
    // The first function runs in a forked child, where a failed gtest check would not reach this
    // process. So each check returns its own number, which arrives as the exit code.
    const int code = inst_reader_and_writer(
        [&](const std::function<bool()>& hand_over) -> int {
            // Opens the segment by name rather than using the inherited mem_, then attaches in the
            // order of creation: snapshot item, structure, end of chain.
            AceFileMapMem mem(name.c_str(), kUnits);
            SnapshotSharedItem* item = mem.attach_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(6));
            TeraInstEdit reader(&mem, letters(), 500, nullptr);
            if (!item || reader.ext_load() != 0 || mem.close_item_chain() != 0) return 1;
            AceSnapshot* taken = ace_snapshot_take(item, 6);
            int* at = ace_snapshot_items(taken);
            if (reader.activate_snapshot(&at) != 6) return 2;
            // Blocks until the writer has appended. All lookups after it run on memory that
            // already holds the new entries, with the old snapshot still active.
            if (!hand_over()) return 3;
            auto find = [&](const char* q, int mode) {
                TeraResult r(q, 150, 100, 255, nullptr);
                if (reader.recall(&r, mode, TeraEval::QUERY, 0, 100, nullptr) < 0)
                    return std::string("error");
                std::string s;
                // The map is ordered, so infos come out ascending with a comma after each, as in
                // "1,2,".
                for (auto& [info, quality] : by_info(r)) s += std::to_string(info) + ",";
                return s;
            };
            if (find("gardens", TeraEval::EXACT) != "") return 4;
            if (find("gardens", TeraEval::LEVENSHTEIN) != "1,2,") return 5;
            // The snapshot hides more than new entries: info 4, appended to the existing entry
            // "garden", must stay out of sight too.
            if (find("garden", TeraEval::EXACT) != "1,") return 6;
            if (find("g*", TeraEval::WILDCARD) != "1,2,") return 7;
            if (reader.release_snapshot() != 0) return 8;
            // With the snapshot released the same reader sees everything, without loading again:
            // entry 502 with info 3, and info 4 on entry 500.
            if (find("gardens", TeraEval::EXACT) != "3,") return 9;
            if (find("gardens", TeraEval::LEVENSHTEIN) != "1,2,3,4,") return 10;
            if (find("garden", TeraEval::EXACT) != "1,4,") return 11;
            // activate_snapshot moved the pointer past the cells, so it is fetched again. The
            // cells belong to the taken snapshot, which therefore can be deleted only after the
            // cleaning.
            at = ace_snapshot_items(taken);
            if (reader.clean_snapshot(&at) != 6) return 12;
            delete taken;
            return 0;
        },
        [&]() {
            EXPECT_EQ(writer->insert_entry(3, "gardens"), 502);
            EXPECT_EQ(writer->insert_entry(4, "garden"), 500);
        });
    EXPECT_EQ(code, 0);

    // In this process, a snapshot of the old cells hides the new entry from
    // the scan too; the wrong order of attaching fails.
    cursor = cells;
    // The cursor was set back to the start of cells because create_snapshot had moved it. The
    // writer made all three entries itself, yet must hide info 3 while the old cells are active.
    ASSERT_EQ(writer->activate_snapshot(&cursor), 6);
    TeraSplitter::Result split;
    ASSERT_GE(split.from_string("gardens", 0x20, letters(), nullptr, nullptr), 0);
    TeraScanGraph g(0, "gardens", 200, 100, 255, 0);
    ASSERT_EQ(writer->scan(&g, TeraEval::REDUNDANT, 0, &split, 100, nullptr), 0);
    // The next line follows this pointer, so a missing edge has to end the test here.
    ASSERT_NE(g.nodes[0].edges, nullptr);
    EXPECT_EQ(by_info(*g.nodes[0].edges->result).count(3), 0u);
    writer->release_snapshot();
    TeraScanGraph h(0, "gardens", 200, 100, 255, 0);
    ASSERT_EQ(writer->scan(&h, TeraEval::REDUNDANT, 0, &split, 100, nullptr), 0);
    ASSERT_NE(h.nodes[0].edges, nullptr);
    // If info 3 were missing, operator[] would give 0 and the check would fail.
    EXPECT_EQ(by_info(*h.nodes[0].edges->result)[3], 255);

    AceFileMapMem other(name_.c_str(), kUnits);
    TeraInstEdit wrong(&other, letters(), 500, nullptr);
    // Without attaching the snapshot item first, the first part to load meets an item of another
    // kind. The load fails there and logs both the cause and the name of the part.
    EXPECT_EQ(wrong.ext_load(), -1);  // the snapshot item stands first
    EXPECT_TRUE(defaults_.has("Unexpected shared memory item signature.\n"));
    EXPECT_TRUE(defaults_.has("strIndex.load()"));
}

// Damaged shared memory: a wrong item type fails the load with its part's
// message; scrambled data pages give empty or failed searches, never a crash.
TEST_F(TeraInstEditTest, CorruptedSegmentFailsCleanly) {
    auto e = make(0);
    std::vector<std::string> words = inst_dictionary_words(301);
    for (size_t i = 0; i < words.size(); ++i) ASSERT_GE(e->insert_entry(1, words[i].c_str()), 0);
    // These offsets and the type word below must be read while the arena is open; the type is
    // copied because the pointer ends with the mapping.
    const unsigned used = mem_->used();
    const unsigned lastItem = mem_->last_item();
    // The sixth item is lenIndex's cell array root; word 3 is its type.
    const unsigned item = inst_item_offset(mem_.get(), 5);
    const uint32_t type = static_cast<const uint32_t*>(mem_->get_ptr(0))[item + 3];
    // The structure goes before the arena it points into. Both are closed so that the file can be
    // changed and opened afresh.
    e.reset();
    mem_.reset();
    const std::string file = name_ + "#0.qvs";
    auto overwrite = [&](std::streamoff at, const std::string& bytes) { inst_overwrite(file, at, bytes); };
    overwrite(static_cast<std::streamoff>(item + 3) * 4, "WXYZ");
    {
        // The inner scope closes this mapping before the file is changed again.
        AceFileMapMem mem(name_.c_str(), kUnits);
        TeraInstEdit loaded(&mem, letters(), 0, nullptr);
        EXPECT_EQ(loaded.ext_load(), -1);
        EXPECT_TRUE(defaults_.has("Unexpected shared memory array type signature.\n"));
        EXPECT_TRUE(defaults_.has("lenIndex.load()"));
    }
    // The type restored, every data word behind the item chain scrambled.
    overwrite(static_cast<std::streamoff>(item + 3) * 4,
              std::string(reinterpret_cast<const char*>(&type), 4));
    // Starts 8 units past the start of the last item, so the chain stays intact and the load below
    // can succeed. The pattern contains a zero byte, which survives because the helper copies a
    // fixed 4 bytes.
    inst_scramble(file, lastItem + 8, used, "\xff\x13\x00\x7f");
    AceFileMapMem mem(name_.c_str(), kUnits);
    TeraInstEdit loaded(&mem, letters(), 0, nullptr);
    ASSERT_EQ(loaded.ext_load(), 0);
    for (const char* q : {"house", "mous", "ab*", "a"}) {
        for (int mode : {TeraEval::EXACT, TeraEval::LEVENSHTEIN, TeraEval::WILDCARD}) {
            TeraResult r(q, 150, 100, 255, nullptr);
            int rc = loaded.recall(&r, mode, TeraEval::QUERY, 0, 100, AceReporter::null());
            // The answers themselves are not checked: on scrambled pages a search may find nothing
            // or report failure, but it must return.
            EXPECT_TRUE(rc == 0 || rc == -1) << q;
        }
    }
    // A damaged header is refused when the arena is opened.
    overwrite(4, "JUNK");
    EXPECT_THROW(AceFileMapMem(name_.c_str(), kUnits), AceException);
}

}  // namespace
