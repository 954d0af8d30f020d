// Sessions over a main and an incremental base joined as one: every search
// returns the suggestions (record ids, strings and qualities) that the same
// session returns over one base holding both halves' records in the same
// order, for misspelled queries whose corrections lie in either half.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_query.h"
#include "dare/session/dare_session_test_support.h"
#include "dast/method/dast_options.h"
#include "dast/multi/dast_multi_base.h"
#include "tera/result/scan_graph.h"

namespace dare_session_multi_test {

using namespace dare_session_test;

const std::vector<FieldSpec> kFields = {{"WORD", "advanced|changing|full|original"},
                                        {"KIND", "advanced|changing|full|original", 1}};

struct MultiDeleter {
    void operator()(DastMultiBase* b) const { DastBaseRecall::release(b); }
};

bool plain_word(const std::string& w) {
    return w.size() >= 3 && w.size() <= 14 &&
           std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// One suggestion as the comparison sees it.
struct Sugg {
    uint32_t record;
    int quality;
    std::string word, kind;
    bool operator==(const Sugg&) const = default;
};

void PrintTo(const Sugg& s, std::ostream* os) {
    *os << s.record << ":" << s.word << "/" << s.kind << "@" << s.quality;
}

std::vector<Sugg> search(DastSession& s, const std::string& word, const std::string& kind) {
    const char* texts[] = {word.c_str(), kind.c_str()};
    const char* modes[] = {word.empty() ? "empty" : "approx", kind.empty() ? "empty" : "exact"};
    DareMultiQuery q(2, texts, modes);
    std::vector<Sugg> out;
    std::unique_ptr<DastResult> r(s.search(&q, false));
    for (int i = 0; r && i < r->get_num_suggs(); ++i) {
        const DastSuggestion* g = r->get_sugg(i);
        const char* w = g->get_field_rep(0);
        const char* k = g->get_field_rep(1);
        out.push_back({g->get_record_id(), g->get_quality(), w ? w : "", k ? k : ""});
    }
    return out;
}

class SessionOverMultiBase : public SessionFixture {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        std::ifstream dict_in("/usr/share/dict/american-english");
        ASSERT_TRUE(dict_in) << "missing word list (Debian package wamerican)";
        std::vector<std::string> dict;
        for (std::string w; std::getline(dict_in, w);)
            if (plain_word(w)) dict.push_back(w);
        std::set<std::string> words;
        for (size_t i = 0; i < dict.size() && words.size() < 1500; i += 37) words.insert(dict[i]);
        std::vector<std::vector<std::string>> mainRows, incrRows, allRows;
        int k = 0;
        for (const std::string& w : words) {
            std::vector<std::string> row{w, "k" + std::to_string(k % 5)};
            // Every third word, and a few repeated values, in the later half.
            (k++ % 3 == 0 ? incrRows : mainRows).push_back(row);
        }
        incrRows.push_back(mainRows[7]);  // a value of both halves
        shared = mainRows[7][0];
        for (const auto& r : mainRows) allRows.push_back(r);
        for (const auto& r : incrRows) allRows.push_back(r);
        for (const auto& r : allRows) wordsOf.push_back(r[0]);
        for (const char* d : {"m", "i", "a"}) std::filesystem::create_directories(path(d));
        main_ = save_and_load(build_base(path("m"), kFields, mainRows, &rep).get(), path("m"), &rep);
        incr_ = save_and_load(build_base(path("i"), kFields, incrRows, &rep).get(), path("i"), &rep);
        base = save_and_load(build_base(path("a"), kFields, allRows, &rep).get(), path("a"), &rep);
        ASSERT_TRUE(main_ && incr_ && base);
        multi_.reset(DastMultiBase::create(main_.get(), incr_.get(), &rep));
        ASSERT_TRUE(multi_);
        ASSERT_EQ(multi_->get_num_records(), base->get_num_records());
        start_session(kFields, "(word&kind)");
        overMulti_ = std::make_unique<DastSession>(multi_.get(), false);
        ASSERT_EQ(overMulti_->config_session(session_config(kFields, "(word&kind)").c_str(), &rep), 0);
    }
    void TearDown() override {
        overMulti_.reset();
        multi_.reset();
        SessionFixture::TearDown();
    }

    std::vector<std::string> wordsOf;  // record i + 1 holds wordsOf[i]
    std::string shared;                // the word of a record in each half
    Base main_, incr_;
    std::unique_ptr<DastMultiBase, MultiDeleter> multi_;
    std::unique_ptr<DastSession> overMulti_;
};

TEST_F(SessionOverMultiBase, SearchesAnswerAsOneBaseHoldingBothHalves) {
    int found = 0, incremental = 0;
    const uint32_t firstIncremental = uint32_t(multi_->get_main_end());
    for (size_t i = 0; i < wordsOf.size(); i += 23) {
        std::string typo = wordsOf[i];
        typo[typo.size() / 2] = typo[typo.size() / 2] == 'e' ? 'a' : 'e';
        for (const std::string& kind : {std::string(), std::string("k") + std::to_string(i % 5)}) {
            SCOPED_TRACE(typo + " " + kind);
            const std::vector<Sugg> want = search(*session, typo, kind);
            EXPECT_EQ(search(*overMulti_, typo, kind), want);
            for (const Sugg& s : want) {
                found += s.word == wordsOf[i];
                incremental += s.word == wordsOf[i] && s.record >= firstIncremental;
            }
        }
    }
    // The corrections were found, in both halves.
    EXPECT_GT(found, 40);
    EXPECT_GT(incremental, 10);
    // A value of both halves gives records of both.
    const std::vector<Sugg> both = search(*overMulti_, shared, "");
    std::set<uint32_t> records;
    for (const Sugg& s : both)
        if (s.quality == 255) records.insert(s.record);
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(both, search(*session, shared, ""));
}

TEST_F(SessionOverMultiBase, DetectionFindsTheEntriesOfBothHalves) {
    AceCollectReporter r;
    std::unique_ptr<TeraScanGraph> g(multi_->field_detect(0, shared.c_str(), DastOptions::EXACT, &r));
    ASSERT_NE(g, nullptr) << r.text();
    std::vector<std::string> strings;
    int marked = 0;
    AceAttach arena;
    dare_visit_graph_cands(g.get(), [&](const TeraScanGraph::Edge&, const TeraCandGroup& grp, TeraCand* c) {
        if (grp.quality < 255) return false;
        marked += c->info_offset != 0;
        const uint32_t id =
            (c->is_unresolved() ? uint32_t(c->count) : c->first_info()) + uint32_t(c->info_offset);
        const char* v = multi_->get_field_recall(0)->get_string(id, &arena);
        strings.push_back(v ? v : "?");
        return false;
    });
    EXPECT_EQ(strings, (std::vector<std::string>{shared, shared}));
    EXPECT_EQ(marked, 1);
}

TEST_F(SessionOverMultiBase, InstantLinesOfBothHalvesReachTheSessionOnceActivated) {
    const int primary[] = {0};
    for (DastBase* b : {main_.get(), incr_.get()}) {
        ASSERT_EQ(b->set_index_fields(primary, 1, nullptr, 0), 0);
        b->set_implicit_delete(1);
    }
    ASSERT_EQ(main_->load_instant_extension(path("mext").c_str(), false), 0);
    ASSERT_EQ(incr_->load_instant_extension(path("iext").c_str(), true), 0);
    DastSession reader(multi_.get(), true);
    ASSERT_EQ(reader.config_session(session_config(kFields, "(word&kind)").c_str(), &rep), 0);
    // A new word, and a new value for the last incremental word: the main
    // base takes both lines, the incremental base deletes its record.
    const std::string last = wordsOf.back();
    ASSERT_EQ(multi_->take_writer_lock(&rep), 0);
    ASSERT_EQ(multi_->set_open_snapshot_environment(), 0);
    const char* fresh[] = {"zygotically", "k9"};
    const char* changed[] = {last.c_str(), "k8"};
    ASSERT_EQ(multi_->apply_instant_diff(fresh, 1, nullptr), 0);
    ASSERT_EQ(multi_->apply_instant_diff(changed, 1, nullptr), 0);
    ASSERT_EQ(multi_->create_and_publish_snapshot(), 0);
    // Not before the session takes the new snapshot.
    EXPECT_TRUE(search(reader, "zygoticaly", "").empty() ||
                search(reader, "zygoticaly", "")[0].word != "zygotically");
    ASSERT_EQ(reader.init_instant_update(nullptr), 0);
    const uint32_t mainEnd = uint32_t(main_->get_stored_num_records());
    std::vector<Sugg> found = search(reader, "zygoticaly", "");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0], (Sugg{mainEnd, found[0].quality, "zygotically", "k9"}));
    // The changed word: only its new record (the second instant record of
    // the main base), none of the incremental base.
    found = search(reader, last, "");
    std::vector<Sugg> exact;
    for (const Sugg& g : found)
        if (g.word == last) exact.push_back(g);
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].record, mainEnd + 1);
    EXPECT_EQ(exact[0].kind, "k8");
}

// Households of three persons, the first six in a main base and the last
// four in an incremental base, against one base of all thirty: switching to
// the household abstraction keeps the context (the same households, told by
// their values), sorting the households by a person field takes the first,
// smallest or largest value of the persons folded under each, and switching
// back gives the same persons.
TEST_F(AceTempDirTest, AbstractionOfAMultiBaseKeepsTheContextAsOneBase) {
    const std::vector<FieldSpec> fields = {{"HOUSE", "advanced|optimized|none|original"},
                                           {"NAME", "advanced|changing|full|original"},
                                           {"KIND", "advanced|changing|full|original"}};
    std::vector<std::vector<std::string>> mainRows, incrRows, allRows;
    for (int i = 0; i < 30; ++i) {
        std::vector<std::string> row{"h" + std::to_string(i / 3), "n" + std::to_string(i),
                                     i % 4 == 0 ? "ka" : "kb"};
        (i < 18 ? mainRows : incrRows).push_back(row);
        allRows.push_back(row);
    }
    AceCollectReporter rep;
    for (const char* d : {"m", "i", "a"}) std::filesystem::create_directories(dir_ + "/" + d);
    Base main = build_base(dir_ + "/m", fields, mainRows, &rep);
    Base incr = build_base(dir_ + "/i", fields, incrRows, &rep);
    Base one = build_base(dir_ + "/a", fields, allRows, &rep);
    ASSERT_TRUE(main && incr && one) << rep.text();
    std::unique_ptr<DastMultiBase, MultiDeleter> multi(DastMultiBase::create(main.get(), incr.get(), &rep));
    ASSERT_TRUE(multi);
    const std::string config = session_config(fields, "(house&name&kind)");
    DastSession single(one.get(), false), joined(multi.get(), false);
    // The rows of the context (or of a sort), as house/name values.
    auto rows = [](DastSession& s, const char* sortField, int sortAbstr) {
        std::vector<std::string> out;
        std::unique_ptr<DastResult> r(s.get_row(nullptr, sortField, -1, -1, false, sortAbstr));
        for (int i = 0; r && i < r->get_num_suggs(); ++i) {
            const char* h = r->get_sugg(i)->get_field_rep(0);
            const char* n = r->get_sugg(i)->get_field_rep(1);
            out.push_back(std::string(h ? h : "") + "/" + (n ? n : ""));
        }
        return out;
    };
    auto houses = [&](DastSession& s, const char* sortField, int sortAbstr) {
        std::vector<std::string> out;
        for (const std::string& r : rows(s, sortField, sortAbstr)) out.push_back(r.substr(0, r.find('/')));
        return out;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    for (DastSession* s : {&single, &joined}) {
        ASSERT_EQ(s->config_session(config.c_str(), &rep), 0) << rep.text();
        const char* texts[] = {"", "", "ka"};
        const char* modes[] = {"empty", "empty", "exact"};
        DareMultiQuery q(3, texts, modes);
        delete s->search(&q, false);
        ASSERT_EQ(s->select("kind"), 0);
        ASSERT_EQ(s->get_context_size(), 8);  // persons 0, 4, ..., 28
        ASSERT_EQ(s->set_abstraction_level("house"), 0);
        EXPECT_EQ(s->get_base()->get_abstraction_mask(), 1u);
        EXPECT_NE(s->get_base()->get_recall_context_map(), nullptr);
    }
    // The households of a person of kind ka: of both halves.
    const std::vector<std::string> want = {"h0", "h1", "h2", "h4", "h5", "h6", "h8", "h9"};
    EXPECT_EQ(sorted(houses(single, nullptr, 2)), want);
    EXPECT_EQ(sorted(houses(joined, nullptr, 2)), want);
    // Sorted by the persons' names folded under each household.
    for (const char* key : {"name", "-name", "<name", ">name", "-<name"})
        for (int type : {2, 4, 8}) {
            SCOPED_TRACE(std::string(key) + " " + std::to_string(type));
            ASSERT_EQ(houses(single, key, type).size(), want.size());
            EXPECT_EQ(houses(joined, key, type), houses(single, key, type));
        }
    // h3 (n9, n10, n11) is no household of the context; the smallest name
    // of h1 (n3) sorts after that of h9 (n27).
    EXPECT_EQ(houses(joined, "name", 4),
              (std::vector<std::string>{"h0", "h4", "h5", "h6", "h8", "h9", "h1", "h2"}));
    // A context sort key of the type Max sorts the same way on both.
    for (DastSession* s : {&single, &joined}) s->add_context_sort_key("name", 8);
    EXPECT_EQ(houses(joined, "name", 2), houses(single, "name", 2));
    for (DastSession* s : {&single, &joined}) s->clear_context_sort_key();
    // A further selection narrows within the households on both.
    for (DastSession* s : {&single, &joined}) {
        ASSERT_EQ(s->update("name", "n7", DastOptions::EXACT, false), 0);
        ASSERT_EQ(s->select("name"), 0);
    }
    EXPECT_EQ(houses(joined, nullptr, 2), (std::vector<std::string>{"h2"}));
    EXPECT_EQ(houses(single, nullptr, 2), (std::vector<std::string>{"h2"}));
    delete single.undo(false);
    delete joined.undo(false);
    EXPECT_EQ(sorted(houses(joined, nullptr, 2)), want);
    // Back on the records: every person of those households, on both.
    ASSERT_EQ(single.clear_abstraction(), 0);
    ASSERT_EQ(joined.clear_abstraction(), 0);
    EXPECT_EQ(joined.get_base(), multi.get());
    EXPECT_EQ(single.get_context_size(), 24);
    EXPECT_EQ(sorted(rows(joined, nullptr, 2)), sorted(rows(single, nullptr, 2)));
    EXPECT_EQ(rows(joined, "name", 2), rows(single, "name", 2));
}

}  // namespace dare_session_multi_test
