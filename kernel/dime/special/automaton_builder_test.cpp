// Automata built from a string index and an alias map, and the date
// transformation as constructed.
#include "dime/special/automaton_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "dime/special/date_transform.h"
#include "tera/auto/auto.h"
#include "tera/list/index.h"
#include "tera/result/alias_map.h"
#include "tera/text/map.h"

namespace {

// A reporter that cancels whatever reports progress to it.
class CancellingReporter : public AceReporter {
  public:
    // Both overloads fail, so the build is cancelled whichever form its progress line is written
    // with.
    int write(const char*) override { return -1; }
    int write(const char*, const char*) override { return -1; }
};

// The system word list in a compressed string index, and an alias map over
// some of its entries: key k -> (target, penalty) pairs.
class AutomatonBuilderTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        words_ = qv_plain_dictionary();
        // The skip leaves SetUp at once and the test body does not run, so no test sees an empty
        // index.
        if (words_.empty()) GTEST_SKIP() << "the system word list (wamerican) is missing";
        std::vector<char*> strings;
        // The pointers lead into the buffers of words_, which is not changed afterwards.
        for (std::string& w : words_) strings.push_back(w.data());
        ASSERT_EQ(index_.list_make(static_cast<int>(strings.size()), strings.data(), true, 4, nullptr), 0);
        // One entry per word, duplicates included. The tests rely on this: entry number i of the
        // index is words_[i].
        ASSERT_EQ(index_.count, words_.size());
        const unsigned n = index_.count;
        // Every 997th entry has aliases: two targets with penalties.
        for (unsigned k = 3; k < n; k += 997)
            aliases_[k] = {static_cast<int32_t>((k * 7) % n), 10, static_cast<int32_t>((k + 1) % n), 25};
        // One slot per index entry; a null slot means that the key has no aliases.
        std::vector<AceBulk::List*> lists(n, nullptr);
        for (const auto& [key, pairs] : aliases_) {
            lists[key] = bulk_.alloc(static_cast<int>(pairs.size()));
            // Targets and penalties alternate in one flat list. Key 3 gets 21, 10, 4, 25: target 3
            // * 7 = 21 with penalty 10, and target 4 with penalty 25.
            for (size_t j = 0; j < pairs.size(); ++j) lists[key]->values[j] = static_cast<unsigned>(pairs[j]);
        }
        ASSERT_EQ(idMap_.build(n, lists.data()), 0);
    }

    std::vector<std::string> words_;
    TeraIndex index_;
    // An ordered map, so walking it gives the keys in the ascending order in which the alias
    // reader hands them out.
    std::map<unsigned, std::vector<int32_t>> aliases_;
    AceBulk bulk_;
    AceIdMap idMap_;
    // Takes the address of idMap_, so it is declared after it and destroyed before it.
    TeraAliasMap aliasMap_{&idMap_};
};

TEST_F(AutomatonBuilderTest, ReadersHandOutTheIndexAndTheAliases) {
    AutomatonBuilder builder(&index_, &aliasMap_);
    char* s = nullptr;
    // Neither 99 nor -1 is right for entry 0, so a reader that leaves the outputs unset fails on
    // the first round.
    unsigned info = 99;
    int64_t location = -1;
    for (unsigned id = 0; id < index_.count; ++id) {
        ASSERT_EQ(builder.stringsReader.next(&s, &info, &location), 1) << id;
        ASSERT_EQ(info, id);
        ASSERT_EQ(location, id);
        ASSERT_STREQ(s, words_[id].c_str());
    }
    EXPECT_EQ(builder.stringsReader.next(&s, &info, &location), 0);
    // Asked twice on purpose: the end must stay the end until a rewind.
    EXPECT_EQ(builder.stringsReader.next(&s, &info, &location), 0);

    // The aliases in key order: the key's string, its target's string.
    char *to = nullptr, *alias = nullptr;
    int penalty = 0;
    for (const auto& [key, pairs] : aliases_)
        for (size_t j = 0; j < pairs.size(); j += 2) {
            // The direction matters: alias receives the string of the key, to the string of the
            // target.
            ASSERT_EQ(builder.aliasReader->next_alias(&to, &alias, &penalty, &location), 1);
            EXPECT_STREQ(alias, words_[key].c_str());
            EXPECT_STREQ(to, words_[static_cast<size_t>(pairs[j])].c_str());
            EXPECT_EQ(penalty, pairs[j + 1]);
        }
    EXPECT_EQ(builder.aliasReader->next_alias(&to, &alias, &penalty, &location), 0);
}

TEST_F(AutomatonBuilderTest, BuiltAutomatonHoldsEveryWordAndAlias) {
    AutomatonBuilder builder(&index_, &aliasMap_);
    TeraAuto automaton;
    const TeraMap* map = TeraMap::get_identity();
    ASSERT_GT(builder.build_automaton(&automaton, map, nullptr), 0);
    EXPECT_NE(automaton.get_flags() & TeraAuto::HAS_BACK, 0);
    EXPECT_NE(automaton.get_flags() & TeraAuto::HAS_ALIASES, 0);
    for (size_t id = 0; id < words_.size(); ++id) {
        int count = 0;
        const unsigned* infos = nullptr;
        // A duplicate word shares one path in the automaton, so its entry numbers come back as a
        // list and the loop below searches it.
        ASSERT_GT(automaton.get_infos(words_[id].c_str(), &count, &infos), 0) << words_[id];
        // The entry number is among the infos of the word (a word listed
        // twice carries both numbers).
        bool found = false;
        for (int i = 0; i < count; ++i) found = found || infos[i] == id;
        ASSERT_TRUE(found) << words_[id];
    }
    EXPECT_EQ(automaton.lookup("qqqxqqq"), 0);
    // Every alias pair, between the automaton's entries.
    ASSERT_NE(automaton.aliasMap, nullptr);
    for (const auto& [key, pairs] : aliases_) {
        // The automaton's alias map is keyed by the automaton's own entry numbers, not by those of
        // the index. Both ends of a pair therefore go through lookup before they are compared.
        const int from = automaton.lookup(words_[key].c_str());
        const unsigned* values = nullptr;
        const unsigned n = automaton.aliasMap->get(static_cast<unsigned>(from), &values);
        std::vector<std::pair<int, int>> got, want;
        // n counts values, not pairs. Testing j + 1 < n also copes with n being 0, where n - 1
        // would wrap around because it is unsigned.
        for (unsigned j = 0; j + 1 < n; j += 2) got.emplace_back(values[j], values[j + 1]);
        for (size_t j = 0; j < pairs.size(); j += 2)
            want.emplace_back(automaton.lookup(words_[static_cast<size_t>(pairs[j])].c_str()), pairs[j + 1]);
        // The order of the pairs within a key is not part of what is checked, so both sides are
        // sorted.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << words_[key];
    }
    // A second build from the same builder gives the same automaton.
    TeraAuto again;
    // This works only because build_automaton rewinds both readers; the first build left them at
    // their end.
    EXPECT_EQ(builder.build_automaton(&again, map, nullptr), automaton.get_num_paths());
    EXPECT_EQ(again.get_num_paths(), automaton.get_num_paths());

    // The plain automaton: the strings alone.
    TeraAuto plain;
    ASSERT_GT(builder.build_plain_automaton(&plain, map), 0);
    // Neither backward automaton nor aliases, although the builder itself holds an alias map.
    EXPECT_EQ(plain.get_flags() & (TeraAuto::HAS_BACK | TeraAuto::HAS_ALIASES), 0);
    EXPECT_GT(plain.lookup(words_.back().c_str()), 0);
}

TEST_F(AutomatonBuilderTest, FailingMakeIsReported) {
    // The reporter cancels the build at its first progress line, which is due
    // after 2 ms of reading.
    const int interval = get_trace_flag("TIMER_PROGRESS");
    const int progress = AceReporter::is_progress();
    AceReporter::set_progress(1);
    AceTracer::set("TIMER_PROGRESS", 2);
    CancellingReporter cancel;
    AutomatonBuilder builder(&index_, &aliasMap_);
    TeraAuto automaton;
    const int rc = builder.build_automaton(&automaton, TeraMap::get_identity(), &cancel);
    // The settings are restored before the results are checked, so a failed expectation cannot
    // leave them changed for later tests.
    AceTracer::set("TIMER_PROGRESS", interval);
    AceReporter::set_progress(progress);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(
        defaults_.has("automaton->make(&stringsReader, map, 99, TeraAuto::BIDIRECT, rep, aliasReader)"))
        << defaults_.text();
}

// Covers the null alias map together with a null character map; both must still give a usable
// automaton.
TEST(AutomatonBuilderNoAliases, WithoutAnAliasMap) {
    std::vector<std::string> words = {"main", "high", "church", "main"};
    std::vector<char*> strings;
    for (std::string& w : words) strings.push_back(w.data());
    TeraIndex index;
    ASSERT_EQ(index.list_make(static_cast<int>(strings.size()), strings.data(), false, 0, nullptr), 0);
    AutomatonBuilder builder(&index, nullptr);
    TeraAuto automaton;
    ASSERT_GT(builder.build_automaton(&automaton, nullptr, nullptr), 0);
    EXPECT_EQ(automaton.get_flags() & TeraAuto::HAS_ALIASES, 0);
    int count = 0;
    const unsigned* infos = nullptr;
    ASSERT_GT(automaton.get_infos("main", &count, &infos), 0);
    // "main" is listed first and last, so its single path carries entry numbers 0 and 3.
    EXPECT_EQ(std::vector<unsigned>(infos, infos + count), (std::vector<unsigned>{0, 3}));
}

TEST(DimeDateTransformTest, Construction) {
    DimeDateTransform identity(nullptr, nullptr);
    EXPECT_EQ(identity.datesFile, nullptr);
    EXPECT_EQ(identity.numTrafoStrings, 0u);
    EXPECT_EQ(identity.trafoStrings, nullptr);
    EXPECT_EQ(identity.mapConfig.num_tokens, 256);
    // Without a map each byte stands for itself, in both directions of the token tables.
    for (unsigned b = 0; b < 256; ++b) {
        EXPECT_EQ(identity.mapConfig.token_map[b], b) << b;
        EXPECT_EQ(identity.mapConfig.token_list[b], b) << b;
    }
    EXPECT_EQ(identity.stringScanner.get_num_paths(), 0);
    // Construction alone builds nothing; the scanner is filled later by make or read.
    EXPECT_EQ(identity.stringScanner.get_flags() & TeraAuto::BUILT, 0u);

    // With a map and a name: its own copies of both.
    TeraMap map(nullptr);
    map.token_map[static_cast<unsigned char>('A')] = 'a';
    std::string name = "holidays.txt";
    // Allocated with new so that the delete at the end also runs the destructor on an object that
    // owns a copied name.
    auto* made = new DimeDateTransform(&map, name.c_str());
    // The caller's name and map are changed after construction. The expectations below hold only
    // if the object kept copies rather than pointers.
    name[0] = 'X';
    map.token_map[static_cast<unsigned char>('A')] = 'A';
    EXPECT_STREQ(made->datesFile, "holidays.txt");
    EXPECT_NE(made->datesFile, name.c_str());
    EXPECT_EQ(made->mapConfig.token_map[static_cast<unsigned char>('A')], static_cast<uint32_t>('a'));
    // A byte that was not remapped keeps its identity value in the copy.
    EXPECT_EQ(made->mapConfig.token_map[static_cast<unsigned char>('B')], static_cast<uint32_t>('B'));
    delete made;
}

}  // namespace
