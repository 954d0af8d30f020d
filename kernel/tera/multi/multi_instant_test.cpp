// The instant extension of the multi-word index and its instant update:
// records equal to base records, new words and records, repeated words,
// base list rules, snapshots across processes, merging and loading in the
// wrong order.
#include "tera/multi/multi_instant.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "tera/auto/inst_auto.h"
#include "tera/edit/edit.h"
#include "tera/edit/inst_edit.h"
#include "tera/edit/inst_test_support.h"
#include "tera/multi/multi.h"
#include "tera/multi/multi_test_support.h"
#include "tera/result/result.h"
#include "tera/text/map_config.h"

namespace {

// Size handed to each file map in these tests; a second map of the same file has to be opened with
// the same value as the first.
constexpr unsigned kUnits = 1u << 16;
constexpr unsigned kFirstInfo = 100000;

// Copies the list before a later call can change what v points to. A negative count or a null
// pointer gives an empty vector, so a failed lookup shows up as a mismatch in a comparison.
std::vector<unsigned> values(const unsigned* v, int n) {
    return n > 0 && v ? std::vector<unsigned>(v, v + n) : std::vector<unsigned>{};
}

// Every info of a result's candidates.
std::set<unsigned> multi_result_infos(const TeraResult* r) {
    // A set, because the same info can come from several candidates; a null result gives an empty
    // set.
    std::set<unsigned> out;
    for (const TeraCandGroup* g = r ? r->groups : nullptr; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v;
            const int n = c->get_infos(&v);
            for (int k = 0; k < n; ++k) out.insert(v[k]);
        }
    return out;
}

// Every test starts with a base index built from generated records, a file map, a snapshot item
// and a freshly created extension that holds no words or records yet. Tests that need a second
// reader open the same file again under name_ and attach the parts in the order in which SetUp
// created them.
class TeraMultiExtTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        vocabulary_ = multi_dict_words(97);
        // The base records are made from this word list, and tests pick fixed entries such as
        // vocabulary_[3] and lines_[7], so a short or absent list has to stop the test here.
        ASSERT_GT(vocabulary_.size(), 200u) << "missing /usr/share/dict/american-english (package wamerican)";
        lines_ = multi_records(vocabulary_, 300, 11);
        ASSERT_EQ(multi_build(multi_, lines_,
                              TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE),
                  0);
        name_ = path("multi");
        mem_ = std::make_unique<AceFileMapMem>(name_.c_str(), kUnits);
        // The snapshot item is created before the extension and therefore comes first in the item
        // chain. A reader has to attach it first as well; otherwise the load of the extension
        // meets the wrong item.
        snap_ = ace_snapshot_item_create(mem_.get(), 64);
        ASSERT_NE(snap_, nullptr);
        ASSERT_EQ(multi_.create_extension(mem_.get(), kFirstInfo), 0);
        ext_ = multi_.get_extension();
        ASSERT_NE(ext_, nullptr);
        // create_extension makes the object, ext_create lays out its shared parts in the map; a
        // reader of an existing file calls ext_load instead. Closing the chain comes last, once
        // the snapshot item and the parts of the extension are in it.
        ASSERT_EQ(ext_->ext_create(), 0);
        ASSERT_EQ(mem_->close_item_chain(), 0);
    }
    // The base record (number) of a line equal to a base record.
    int base_record(const std::string& line) {
        // DONT_RESOLVE leaves record numbers in the candidates instead of infos. The first
        // candidate with exactly one number decides; without one the answer is -1.
        std::unique_ptr<TeraResult> r(multi_.exact_recall(line.c_str(), TeraMulti::DONT_RESOLVE, nullptr));
        for (TeraCandGroup* g = r->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) {
                const unsigned* v;
                if (c->get_infos(&v) == 1) return static_cast<int>(v[0]);
            }
        return -1;
    }
    std::vector<std::string> vocabulary_, lines_;
    TeraMulti multi_;
    std::string name_;
    std::unique_ptr<AceFileMapMem> mem_;
    // Both raw pointers are borrowed: the item was created in the map of mem_, and ext_ was handed
    // out by multi_. The fixture deletes neither.
    SnapshotSharedItem* snap_ = nullptr;
    TeraMultiExt* ext_ = nullptr;
    AceAttach arena_;
};

TEST_F(TeraMultiExtTest, LineOfABaseRecordAddsOnlyTheInfo) {
    const std::string& line = lines_[7];
    const int r = base_record(line);
    ASSERT_GT(r, 0);
    std::string messy = "  " + line + "  ";
    // The search starts at 3 to get past the two leading blanks and the first letter. For a line
    // "ab cd" the text "  ab cd  " has its inner blank at 4 and becomes "  ab   cd  ".
    messy.replace(messy.find(' ', 3), 1, "   ");
    // A successful append returns the info number it was given, not a record number.
    EXPECT_EQ(multi_.append_record(kFirstInfo, messy.c_str(), nullptr), static_cast<int>(kFirstInfo));
    EXPECT_EQ(ext_->num_records(), 0u);
    EXPECT_EQ(ext_->num_words(), 0u);
    const unsigned* v = nullptr;
    const int n = ext_->get_record_infos(&v, static_cast<unsigned>(r), multi_.get_info_handle(), &arena_);
    const std::vector<unsigned> infos = values(v, n);
    // The merged list keeps the base infos in front and puts the appended one at the end.
    EXPECT_EQ(infos.back(), kFirstInfo);
    EXPECT_EQ(infos.front(), 8u);  // line 7's own info
    EXPECT_EQ(ext_->get_first_record_of_info(kFirstInfo), r);
    // Every word's fast single list gains the info.
    std::vector<std::string> words;
    TeraMulti::split_words(line, ' ', &words, 256);
    for (const std::string& w : words) {
        // Finds the number of a base word by comparing texts one after another. Counting starts at
        // 1, and -1 makes the assertion below fail for a word that is not found.
        const int id = [&] {
            for (unsigned k = 1; k < multi_.get_heap()->count; ++k)
                if (w == multi_.word_string(k, &arena_)) return static_cast<int>(k);
            return -1;
        }();
        ASSERT_GT(id, 0) << w;
        const int m =
            ext_->get_fast_single_infos(&v, static_cast<unsigned>(id), multi_.get_fast_single(), &arena_);
        EXPECT_EQ(values(v, m).back(), kFirstInfo) << w;
    }
}

// One unknown word next to a known one yields exactly one new word and one new record. The known
// word keeps its base number.
TEST_F(TeraMultiExtTest, UnknownWordMakesAWordAndARecord) {
    const std::string known = vocabulary_[3];
    EXPECT_EQ(multi_.append_record(kFirstInfo + 1, ("  zzqx   " + known + " ").c_str(), nullptr),
              static_cast<int>(kFirstInfo + 1));
    ASSERT_EQ(ext_->num_words(), 1u);
    ASSERT_EQ(ext_->num_records(), 1u);
    const unsigned word = ext_->first_word(), record = ext_->first_record();
    // Extension numbers continue where the base ends: the first new word gets the base's word
    // count as its number, and the first new record the base's record count. One number range
    // therefore serves both parts.
    EXPECT_EQ(word, static_cast<unsigned>(multi_.get_num_words()));
    EXPECT_EQ(record, multi_.get_num_records());
    EXPECT_EQ(ext_->find_word("zzqx"), static_cast<int>(word));
    EXPECT_STREQ(ext_->get_word_string(word, &arena_), "zzqx");
    // The stored text is the normalised one: outer blanks are gone and the run of three is a
    // single blank.
    EXPECT_STREQ(ext_->get_record_string(record, &arena_), ("zzqx " + known).c_str());
    // The blank is no token here: the token length is that of the words.
    EXPECT_EQ(ext_->record_token_length(record), 4 + known.size());
    const unsigned* v = nullptr;
    int n = ext_->get_single_infos(&v, word, multi_.get_single_info(), &arena_);
    EXPECT_EQ(values(v, n), std::vector<unsigned>{record});
    n = ext_->get_record_infos(&v, record, multi_.get_info_handle(), &arena_);
    EXPECT_EQ(values(v, n), std::vector<unsigned>{kFirstInfo + 1});
    // The line as passed has 2 + 4 + 3 + 1 = 10 characters besides the known word, and the bound
    // is one above that raw length. The normalised text would need just 5 more than the word.
    EXPECT_GE(ext_->get_max_line(), static_cast<int>(known.size()) + 11);
    // The same line again is the extension's record: only the info is added.
    EXPECT_EQ(multi_.append_record(kFirstInfo + 2, ("zzqx " + known).c_str(), nullptr),
              static_cast<int>(kFirstInfo + 2));
    EXPECT_EQ(ext_->num_records(), 1u);
    n = ext_->get_record_infos(&v, record, multi_.get_info_handle(), &arena_);
    EXPECT_EQ(values(v, n), (std::vector<unsigned>{kFirstInfo + 1, kFirstInfo + 2}));
    // The new word is found with errors by the extension's single-word structure.
    TeraInstEdit* edit = ext_->get_edit();
    ASSERT_NE(edit, nullptr);
    // "zzqa" is one substitution away from "zzqx". The candidate's single info is the word number,
    // since this structure knows words and not records.
    TeraResult r("zzqa", 128, 10, 255, nullptr);
    ASSERT_EQ(edit->recall(&r, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 100, nullptr), 0);
    ASSERT_NE(r.groups, nullptr);
    const unsigned* ids;
    ASSERT_EQ(r.groups->head->get_infos(&ids), 1);
    EXPECT_EQ(ids[0], word);
}

// The second occurrence of a word within a line is stored as a word of its own, its text followed
// by the repeat mark. "qqqx qqqx" therefore adds two words and not one.
TEST_F(TeraMultiExtTest, RepeatedWordGetsTheRepeatMark) {
    ASSERT_EQ(multi_.append_record(kFirstInfo, "qqqx qqqx", nullptr), static_cast<int>(kFirstInfo));
    const std::string marked = std::string("qqqx") + multi_.get_repeat_mark();
    EXPECT_GE(ext_->find_word("qqqx"), 0);
    EXPECT_GE(ext_->find_word(marked.c_str()), 0);
    EXPECT_EQ(ext_->num_words(), 2u);
    EXPECT_EQ(ext_->get_max_words() >= 2, true);
}

// Covers three states: an index with an extension, one without an info map, and one with an info
// map for which no extension was created.
TEST_F(TeraMultiExtTest, SwitchingAndRefusals) {
    EXPECT_EQ(multi_.set_extension_active(1), 0);
    EXPECT_TRUE(multi_.extension_active());
    EXPECT_EQ(multi_.append_record(5, "   ", nullptr), -1);  // no word
    // Without an info map nothing is created and appending is refused.
    TeraMulti bare;
    ASSERT_EQ(multi_build(bare, lines_, 0), 0);
    // Asking for an extension without an info map is no error: the call returns 0 but leaves the
    // extension null. Switching it on also returns 0 and has no effect, so a caller must look at
    // get_extension or extension_active to learn the outcome.
    EXPECT_EQ(bare.create_extension(mem_.get(), kFirstInfo), 0);
    EXPECT_EQ(bare.get_extension(), nullptr);
    EXPECT_EQ(bare.set_extension_active(1), 0);
    EXPECT_FALSE(bare.extension_active());
    AceCollectReporter rep;
    EXPECT_EQ(bare.append_record(5, "new line", &rep), -1);
    // The message goes to the reporter passed to the call; the warning further down comes from a
    // call without one and arrives at the default reporter.
    EXPECT_TRUE(rep.has("no info map"));
    // With an info map but no extension, switching on warns.
    TeraMulti noExt;
    ASSERT_EQ(multi_build(noExt, lines_, TeraMulti::MAKE_INFO), 0);
    EXPECT_EQ(noExt.set_extension_active(1), -1);
    EXPECT_TRUE(defaults_.has("Multi words structure has no instant extension.\n"));
    // An info map alone is not enough: appending is refused as long as no extension has been
    // created.
    EXPECT_EQ(noExt.append_record(5, "new line", nullptr), -1);
}

TEST_F(TeraMultiExtTest, BaseListRules) {
    // Base lists: key 0 {0} (every record), key 1 {0, 4, 9} (ranges), key 2 {3}.
    AceBulk bulk;
    std::vector<AceBulk::List*> lists(3, nullptr);
    bulk.append(&lists[0], 0);
    for (unsigned v : {0u, 4u, 9u}) bulk.append(&lists[1], v);
    bulk.append(&lists[2], 3);
    AceIdMap base;
    ASSERT_EQ(base.build(3, lists.data()), 0);
    const unsigned* v = nullptr;
    ASSERT_EQ(ext_->add_single_info(0, 20, &base), 0);
    // The list {0} already covers every record, so adding 20 leaves it at one value.
    EXPECT_EQ(ext_->get_single_infos(&v, 0, &base, &arena_), 1);
    // The count is taken before values() reads v: in one call's argument list the
    // order is unspecified, and v could be read before the call has set it.
    ASSERT_EQ(ext_->add_single_info(1, 20, &base), 0);
    int n = ext_->get_single_infos(&v, 1, &base, &arena_);
    // A list that starts with 0 holds half-open ranges. Record 20 is therefore added as the pair
    // 20, 21, and {0, 4, 9} becomes {0, 4, 9, 20, 21}, that is 4 to 8 and 20.
    EXPECT_EQ(values(v, n), (std::vector<unsigned>{0, 4, 9, 20, 21}));
    ASSERT_EQ(ext_->add_single_info(2, 20, &base), 0);
    n = ext_->get_single_infos(&v, 2, &base, &arena_);
    // A list that does not start with 0 names its records one by one, so 20 is appended as a
    // single value.
    EXPECT_EQ(values(v, n), (std::vector<unsigned>{3, 20}));
    ASSERT_EQ(ext_->add_single_info(7, 20, &base), 0);  // beyond the base map: nothing
    EXPECT_EQ(ext_->get_single_infos(&v, 7, &base, &arena_), 0);
    // The shape of the new entry depends on the base list, so a null base map is refused.
    EXPECT_EQ(ext_->add_single_info(2, 20, nullptr), -1);
    // Record infos of a base record whose list is the single 0.
    ASSERT_EQ(ext_->add_record_info(0, 77, &base), 0);
    // The single 0 already stands for everything, so no entry is made and the info leads to no
    // record.
    EXPECT_EQ(ext_->get_first_record_of_info(77), -1);

    // Token lengths: with separator weight 1, every separator is taken off.
    TeraMapConfig config(nullptr);
    config.set_tokens("a-z ");
    std::unique_ptr<TeraMap> blanks(config.compile());
    ASSERT_EQ(blanks->tok_len("ab cd ef g", 1), 10);
    // The two objects differ in the separator weight alone. The text has 7 letters and 3 blanks:
    // weight 1 gives 10 - 3 = 7, weight 0 leaves the 10.
    TeraMultiExt counting(mem_.get(), blanks.get(), 0, 1, 1, 1, 1, false, false, 1, false, 0, nullptr);
    EXPECT_EQ(counting.get_token_length("ab cd ef g", blanks.get(), ' '), 7);
    TeraMultiExt plain(mem_.get(), blanks.get(), 0, 1, 1, 1, 1, false, false, 0, false, 0, nullptr);
    EXPECT_EQ(plain.get_token_length("ab cd ef g", blanks.get(), ' '), 10);

    // merge_result with an empty source leaves the target and adopts the arena.
    TeraResult into("q", 0, 10, 255, nullptr), from("q", 0, 10, 255, nullptr);
    into.add_id(200, 4);
    EXPECT_EQ(TeraMultiExt::merge_result(&into, &from), 0);
    EXPECT_EQ(into.num_cands(), 1);
    // Now the source holds two candidates. Merging moves them, so the target goes from one to
    // three and the source is left with none.
    from.add_id(210, 5);
    from.add_id(150, 6);
    EXPECT_EQ(TeraMultiExt::merge_result(&into, &from), 0);
    EXPECT_EQ(into.num_cands(), 3);
    EXPECT_EQ(from.num_cands(), 0);
    EXPECT_EQ(TeraMultiExt::merge_result(nullptr, &from), -1);

    // Without a snapshot the maximum line follows every raise.
    const int before = ext_->get_max_line();
    ext_->raise_max_line(static_cast<unsigned>(before + 50));
    EXPECT_EQ(ext_->get_max_line(), before + 50);
    // The maximum can rise but not fall: a smaller value is ignored.
    ext_->raise_max_line(3);
    EXPECT_EQ(ext_->get_max_line(), before + 50);
}

// The reader activates a snapshot taken after the first append, then lets the writer append a
// second line. The new words and record must stay hidden until the reader releases the snapshot.
// The reader returns a different number for each failed step, so the final code shows where it
// stopped.
TEST_F(TeraMultiExtTest, SnapshotHidesLaterRecordsInAnotherProcess) {
    ASSERT_EQ(multi_.append_record(kFirstInfo, "zzqa zzqb", nullptr), static_cast<int>(kFirstInfo));
    const unsigned cells = multi_.snapshot_size();
    // The published state has to fit the 64 cells the snapshot item was created with in SetUp.
    ASSERT_LE(cells, 64u);
    std::vector<int> state(64);
    int* cursor = state.data();
    ASSERT_EQ(multi_.create_snapshot(&cursor), static_cast<int>(cells));
    ASSERT_EQ(ace_snapshot_publish(snap_, 64, state.data()), 1u);
    const std::string name = name_;
    const unsigned firstRecord = ext_->first_record(), firstWord = ext_->first_word();
    const int code = inst_reader_and_writer(
        [&](const std::function<bool()>& hand_over) -> int {
            AceFileMapMem mem(name.c_str(), kUnits);
            // The snapshot item is attached before the extension is loaded, matching the order of
            // creation.
            SnapshotSharedItem* item = mem.attach_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(64));
            if (!item || multi_.create_extension(&mem, kFirstInfo) != 0) return 1;
            TeraMultiExt* ext = multi_.get_extension();
            if (ext->ext_load() != 0 || mem.close_item_chain() != 0) return 2;
            AceSnapshot* taken = ace_snapshot_take(item, 64);
            int* at = ace_snapshot_items(taken);
            if (multi_.activate_snapshot(&at) != static_cast<int>(cells)) return 3;
            // The snapshot is already active here, so whatever the writer appends during the
            // hand-over is later than what the reader may see.
            if (!hand_over()) return 4;
            AceAttach arena;
            // The first line made two words, zzqa at firstWord and zzqb at firstWord + 1. The
            // writer's zzqc gets firstWord + 2, which must be neither found by text nor readable
            // by number yet.
            if (ext->find_word("zzqa") != static_cast<int>(firstWord)) return 5;
            if (ext->find_word("zzqc") != -1) return 6;
            if (!ext->get_record_string(firstRecord, &arena)) return 7;
            if (ext->get_record_string(firstRecord + 1, &arena)) return 8;
            if (ext->get_word_string(firstWord + 2, &arena)) return 9;
            if (multi_.release_snapshot() != 0) return 10;
            // After the release the same lookups reach the live state. No new load is needed, as
            // the map is shared with the writer.
            if (ext->find_word("zzqc") != static_cast<int>(firstWord + 2)) return 11;
            const char* s = ext->get_record_string(firstRecord + 1, &arena);
            if (!s || std::string(s) != "zzqc zzqa") return 12;
            // The snapshot calls take the position by address, so it is set back to the first cell
            // before the next one walks the same state.
            at = ace_snapshot_items(taken);
            if (multi_.clean_snapshot(&at) != static_cast<int>(cells)) return 13;
            delete taken;
            return 0;
        },
        [&]() {
            EXPECT_EQ(multi_.append_record(kFirstInfo + 1, "zzqc zzqa", nullptr),
                      static_cast<int>(kFirstInfo + 1));
        });
    EXPECT_EQ(code, 0);

    // Attaching without the snapshot item first fails at the first part.
    AceFileMapMem other(name_.c_str(), kUnits);
    TeraMulti again;
    ASSERT_EQ(
        multi_build(again, lines_, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE),
        0);
    ASSERT_EQ(again.create_extension(&other, kFirstInfo), 0);
    EXPECT_EQ(again.get_extension()->ext_load(), -1);
    EXPECT_TRUE(defaults_.has("editStructExt->ext_load()"));
    // Another shape (no fast single lists) meets the wrong array where the
    // string array is expected.
    AceFileMapMem third(name_.c_str(), kUnits);
    // Here the snapshot item is attached correctly, so the load gets past the first part and fails
    // later, at the first array that differs between the two shapes.
    ASSERT_NE(third.attach_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(64)), nullptr);
    TeraMulti plain;
    ASSERT_EQ(multi_build(plain, lines_, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO), 0);
    ASSERT_EQ(plain.create_extension(&third, kFirstInfo), 0);
    EXPECT_EQ(plain.get_extension()->ext_load(), -1);
    EXPECT_TRUE(defaults_.has("stringArrayExt. load()"));
}

}  // namespace

namespace {

// The searches of the index see the appended records while the extension is
// on, and a snapshot taken before an append hides it; both dictionary forms.
TEST_F(TeraMultiExtTest, SearchesSeeAppendedRecords) {
    for (const bool automaton : {false, true}) {
        SCOPED_TRACE(automaton ? "automaton" : "edit dictionary");
        TeraMulti multi;
        ASSERT_EQ(multi_build(multi, lines_,
                              TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE, 0,
                              nullptr, nullptr, 50, automaton),
                  0);
        // Each dictionary form gets its own file, since the two lay out different structures in
        // it.
        AceFileMapMem mem(path(automaton ? "searches_auto" : "searches_edit").c_str(), kUnits);
        ASSERT_EQ(multi.create_extension(&mem, kFirstInfo), 0);
        ASSERT_EQ(multi.get_extension()->ext_create(), 0);
        ASSERT_EQ(mem.close_item_chain(), 0);
        ASSERT_EQ(multi.set_extension_active(1), 0);
        ASSERT_EQ(multi.append_record(kFirstInfo, "zzqa zzqbc", nullptr), static_cast<int>(kFirstInfo));
        // The snapshot is taken between the two appends: it covers the record of kFirstInfo and
        // hides that of kFirstInfo + 1.
        std::vector<int> cells(multi.snapshot_size() + 1);
        int* cursor = cells.data();
        ASSERT_GE(multi.create_snapshot(&cursor), 0);
        ASSERT_EQ(multi.append_record(kFirstInfo + 1, "zzqd zzqef", nullptr),
                  static_cast<int>(kFirstInfo + 1));
        // Runs a multi-word recall and returns the infos found; the lambda after it does the same
        // for a single word.
        auto infos = [&](const char* query) {
            TeraResult r(query, 150, 20, 255, nullptr);
            EXPECT_EQ(multi.recall(&r, TeraMulti::TRANSPOSE, TeraEval::SHORT, nullptr, -1, 3, 50, nullptr),
                      0);
            return multi_result_infos(&r);
        };
        auto single = [&](const char* word) {
            TeraResult r(word, 150, 20, 255, nullptr);
            EXPECT_EQ(multi.single_recall(&r, TeraMulti::TRANSPOSE, TeraEval::LEVENSHTEIN, TeraEval::SHORT, 3,
                                          50, nullptr),
                      0);
            return multi_result_infos(&r);
        };
        cursor = cells.data();
        ASSERT_GE(multi.activate_snapshot(&cursor), 0);
        EXPECT_TRUE(infos("zzqbx zzqa").count(kFirstInfo));  // reordered, one word misspelt
        EXPECT_FALSE(infos("zzqef zzqd").count(kFirstInfo + 1));
        // "zzqbx" is one substitution away from the appended word "zzqbc", which lies within the
        // snapshot; "zzqex" is equally close to "zzqef", which does not.
        EXPECT_TRUE(single("zzqbx").count(kFirstInfo));
        EXPECT_FALSE(single("zzqex").count(kFirstInfo + 1));
        EXPECT_EQ(multi.get_info_string(kFirstInfo + 1, &arena_), nullptr);
        ASSERT_EQ(multi.release_snapshot(), 0);
        // With the automaton form no snapshot is active any more, so its words cannot be searched.
        // The recall then rates every appended record directly, which is why the record is still
        // found.
        EXPECT_TRUE(infos("zzqef zzqd").count(kFirstInfo + 1));
        std::unique_ptr<TeraResult> exact(multi.exact_recall("zzqd zzqef", 0, nullptr));
        EXPECT_TRUE(multi_result_infos(exact.get()).count(kFirstInfo + 1));
        EXPECT_STREQ(multi.get_info_string(kFirstInfo + 1, &arena_), "zzqd zzqef");
        EXPECT_EQ(multi.get_token_length(kFirstInfo + 1),
                  static_cast<int>(
                      multi.get_extension()->record_token_length(multi.get_extension()->first_record() + 1)));
        // A base record's own info still shows its string.
        EXPECT_NE(multi.get_info_string(1, &arena_), nullptr);
        cursor = cells.data();
        multi.clean_snapshot(&cursor);
        ASSERT_EQ(multi.set_extension_active(0), 0);
        // Switching the extension off hides appended records from the searches and their infos
        // from the string lookup, though they remain stored.
        EXPECT_FALSE(infos("zzqbx zzqa").count(kFirstInfo));
        EXPECT_EQ(multi.get_info_string(kFirstInfo, &arena_), nullptr);
    }
}

}  // namespace

namespace {

// The automaton form of the single-word structure.
TEST_F(TeraMultiExtTest, AutomatonFormOfTheWords) {
    AceFileMapMem mem(path("auto").c_str(), kUnits);
    // Built directly and not through an index, so the numbers are chosen here: words start at 30,
    // records at 40, and the starting maxima are 4 words and a line of 20.
    TeraMultiExt ext(&mem, multi_glob_map(), 500, 40, 30, 4, 20, true, false, 0, true,
                     TeraAutoInstant::BACKWARD, nullptr);
    ASSERT_EQ(ext.ext_create(), 0);
    ASSERT_EQ(mem.close_item_chain(), 0);
    ASSERT_NE(ext.get_auto(), nullptr);
    EXPECT_EQ(ext.get_edit(), nullptr);
    EXPECT_EQ(ext.add_word("harbour"), 30);
    EXPECT_EQ(ext.add_word("harbor"), 31);
    // The length given is 7 + 6 = 13, the letters of both words without the blank.
    EXPECT_EQ(ext.add_record("harbour harbor", 13, 500, nullptr), 40);
    EXPECT_EQ(ext.get_first_record_of_info(500), -1);  // no info without a base map
    std::vector<int> cells(ext.snapshot_size());
    int* cursor = cells.data();
    ASSERT_EQ(ext.create_snapshot(&cursor), static_cast<int>(cells.size()));
    EXPECT_EQ(cells[0], 4);
    EXPECT_EQ(cells[1], 20);
    cursor = cells.data();
    // The automaton can be searched only while a snapshot is active, so this has to precede the
    // recall.
    ASSERT_EQ(ext.activate_snapshot(&cursor), static_cast<int>(cells.size()));
    TeraResult r("harbur", 128, 10, 255, nullptr);
    ASSERT_EQ(ext.get_auto()->recall(&r, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 1), 0);
    std::set<unsigned> ids;
    for (TeraCandGroup* g = r.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v;
            for (int i = 0, n = c->get_infos(&v); i < n; ++i) ids.insert(v[i]);
        }
    // Both words are one edit from "harbur": "harbour" needs an o inserted, "harbor" has an o in
    // place of the u.
    EXPECT_EQ(ids, (std::set<unsigned>{30, 31}));
    EXPECT_EQ(ext.record_token_length(40), 13u);
    // The stored text has 14 characters, which is below the starting maximum of 20.
    EXPECT_EQ(ext.get_max_line(), 20);
    ext.raise_max_line(99);
    EXPECT_EQ(ext.get_max_line(), 20);  // the snapshot's value
    ASSERT_EQ(ext.release_snapshot(), 0);
    EXPECT_EQ(ext.get_max_line(), 99);
    cursor = cells.data();
    EXPECT_EQ(ext.clean_snapshot(&cursor), static_cast<int>(cells.size()));
}

}  // namespace

namespace {

// The unit offset of the first item of the chain whose word at + 1 (the
// signature, or at + 3 the type of an array root) is magic; 0 when none.
unsigned find_item(AceFileMapMem* mem, const char* magic, int word) {
    // The map is read as an array of 32-bit units. Unit 0 holds the offset of the first item, and
    // the first unit of an item holds the offset of the next; 0 ends the chain. The step limit and
    // the test for an item that points to itself keep a broken chain from looping for ever.
    const uint32_t* units = static_cast<const uint32_t*>(mem->get_ptr(0));
    const int32_t m = ace_str_to_magic(magic);
    for (unsigned item = units[0], steps = 0; item && steps < 1000; item = units[item], ++steps) {
        if (static_cast<int32_t>(units[item + word]) == m) return item;
        if (units[item] == item) break;
    }
    return 0;
}

// A damaged token-length root or shared item fails the load with its message.
TEST_F(TeraMultiExtTest, CorruptedItemsFailTheLoad) {
    ASSERT_EQ(multi_.append_record(kFirstInfo, "zzqa zzqb", nullptr), static_cast<int>(kFirstInfo));
    const unsigned root = find_item(mem_.get(), "ARRAS", 3);
    const unsigned shared = find_item(mem_.get(), "TMULS", 1);
    ASSERT_GT(root, 0u);
    // The shared item lies behind the root, so a damaged root is met first by a load. The order of
    // the two cases below relies on that.
    ASSERT_GT(shared, root);
    const std::string file = name_ + "#0.qvs";
    // Opens the damaged file with a new map and a new index, so the load reads the bytes on disk.
    // Both the cause and the name of the failing part have to be reported.
    auto load = [&](const char* message, const char* part) {
        AceFileMapMem mem(name_.c_str(), kUnits);
        ASSERT_NE(mem.attach_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(64)), nullptr);
        TeraMulti again;
        ASSERT_EQ(multi_build(again, lines_,
                              TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE),
                  0);
        ASSERT_EQ(again.create_extension(&mem, kFirstInfo), 0);
        EXPECT_EQ(again.get_extension()->ext_load(), -1);
        EXPECT_TRUE(defaults_.has(message)) << message;
        EXPECT_TRUE(defaults_.has(part)) << part;
    };
    // Offsets count units of 4 bytes: for a root at unit 100 the type stands at unit 103, which is
    // byte 412.
    inst_overwrite(file, static_cast<std::streamoff>(root + 3) * 4, "WXYZ");
    load("Unexpected shared memory array type signature.\n", "tokenLengthsExt. load()");
    const int32_t type = ace_str_to_magic("ARRAS");
    // The right type is put back first; otherwise the second load would stop at the root again and
    // not reach the shared item.
    inst_overwrite(file, static_cast<std::streamoff>(root + 3) * 4,
                   std::string(reinterpret_cast<const char*>(&type), 4));
    inst_overwrite(file, static_cast<std::streamoff>(shared + 1) * 4, "WXYZ");
    load("Unexpected shared memory item signature.\n",
         "sharedMultiExtData = mapMem->attach_item<TeraMultiExtSharedData>()");
}

}  // namespace
