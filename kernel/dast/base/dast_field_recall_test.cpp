// Field recall over hand-built fields: the main road (parts graphs, escapes,
// exact and force-exact), aliases and anti-aliases best first, BASIC alias
// infos, partial lists, limits, samples, counts and widening.
#include "dast/base/dast_field_recall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ace/container/bit_array.h"
#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/avl.h"
#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_hit_list.h"
#include "dast/method/dast_info_iterator.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_quality_cache.h"
#include "dast/method/dast_string_storage.h"
#include "tera/list/index.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

using Vals = DastVals;

// One candidate of a prepared answer.
struct Hit {
    std::string string;
    int quality;
    Vals infos;
};

// Adds the hits to r (infos copied into its arena).
void add_hits(TeraResult* r, const std::vector<Hit>& hits) {
    for (const Hit& h : hits) {
        auto* c = new TeraCand();
        auto* v = static_cast<unsigned*>(r->arena.malloc(int64_t(h.infos.size()) * 4));
        for (size_t i = 0; i < h.infos.size(); ++i) v[i] = h.infos[i];
        TeraCand::init_list(c, int(h.infos.size()), v, r->arena.strdup(h.string.c_str()));
        r->add(h.quality, c);
    }
}

TeraResult* make_result(const char* query, const std::vector<Hit>& hits) {
    auto* r = new TeraResult(query, 100, 1000, 255, nullptr);
    add_hits(r, hits);
    return r;
}

// A method answering prepared hits per query, and showing prepared strings.
class TableMethod : public DastBaseMethod {
  public:
    int magic() const override { return ace_str_to_magic("MTABL"); }
    const char* type_name() const override { return "TABLE"; }
    int read(AceFile*) override { return 0; }
    int save(AceFile*) override { return 0; }
    TeraScanGraph* lookup(const char* query, int mode, AceReporter*) override {
        asked.push_back(query);
        if (failing.count(query)) return nullptr;
        TeraResult* r = make_result(query, answers[query]);
        r->best_rejected = 99;  // as after refusing a weak candidate
        return TeraScanGraph::from_result(r, nullptr, 0);
    }
    TeraQuery* eval(int, const char*, AceReporter*) override { return new TrueQuery; }
    const char* show(unsigned id, AceAttach* lat) override {
        return id < shown.size() ? lat->strdup(shown[id].c_str()) : nullptr;
    }
    // The answer of lookup without the candidates' strings, as a method may
    // give it to a caller that puts the stored ones in their place.
    TeraScanGraph* lookup_for_stored(const char* query, int mode, AceReporter* rep) override {
        ++storedLookups;
        TeraScanGraph* g = lookup(query, mode, rep);
        if (TeraScanGraph::Node* n = g ? g->get_node(0) : nullptr)
            for (TeraCandGroup* grp = n->edges ? n->edges->result->groups : nullptr; grp; grp = grp->next)
                for (TeraCand* c = grp->head; c; c = c->next) c->string = nullptr;
        return g;
    }

    std::map<std::string, std::vector<Hit>> answers;
    int storedLookups = 0;
    std::map<std::string, int> failing;
    std::vector<std::string> asked;
    std::vector<std::string> shown;
};

AceIdMap* id_map(const std::vector<Vals>& lists) {
    AceBulk bulk;
    std::vector<AceBulk::List*> ls(lists.size(), nullptr);
    for (size_t k = 0; k < lists.size(); ++k)
        for (uint32_t v : lists[k]) bulk.append(&ls[k], v);
    auto* m = new AceIdMap;
    EXPECT_EQ(m->build(unsigned(ls.size()), ls.data()), 0);
    return m;
}

DastInfoMap* single_map(const Vals& boundaries) {
    DastIntervalArray a;
    for (uint32_t x : boundaries) a.add(x, true);
    return DastInfoMap::from_intervals(a, nullptr, 0, 1);
}

DastStringStorage* strings(const std::vector<std::string>& lines) {
    auto* index = new TeraIndex;
    for (size_t i = 0; i < lines.size(); ++i) index->set_line(unsigned(i), lines[i].c_str(), 0);
    return new DastStringStorage(index);
}

// An alias entry: (target base id, signed number d).
Vals alias(uint32_t target, int d) {
    return {target, uint32_t(d)};
}

// BASIC: rows 1..3, no strings stored (candidate strings kept); with aliases
// entries 4 (row 1) and 5 (row 3).
std::unique_ptr<DastBaseField> basic_field(TableMethod** method, bool aliases = false) {
    auto f = std::make_unique<DastBaseField>();
    f->set_name("city");
    f->fieldType = DastFieldFlags::BASIC_FEATURES | DastStorageType::FULL | DastFieldFlags::HAS_VALUES;
    f->numRows = f->numValues = f->numEntries = 4;
    *method = new TableMethod;
    f->set_method(*method);
    if (aliases) {
        f->aliasBits = new AceFlagArray;
        f->aliasBits->init(4);
        f->aliasBits->set(1, 1);
        f->aliasBits->set(3, 1);
        f->compAliasArray = new AceVarBitArray(2, 2);
        f->compAliasArray->set(0, 1);
        f->compAliasArray->set(1, 3);
        f->numEntries = 6;
    }
    return f;
}

// ADVANCED: base ids 1 apple (rows 1, 2), 2 apfel (3), 3 banana (4), 4
// cherry (5, 6); rows are the record ids 1..6.
std::unique_ptr<DastBaseField> advanced_field(TableMethod** method, const std::vector<Vals>& aliases = {}) {
    auto f = std::make_unique<DastBaseField>();
    f->set_name("fruit");
    f->fieldType = DastFieldFlags::ADVANCED_FEATURES | DastStorageType::FULL | DastStorageType::ORIGINAL |
                   DastFieldFlags::HAS_VALUES;
    f->numRows = 7;
    f->numValues = f->numEntries = 5;
    *method = new TableMethod;
    (*method)->shown = {"", "apple", "apfel", "banana", "cherry"};
    f->set_method(*method);
    f->set_string_storage(strings({"", "apple", "apfel", "banana", "cherry"}));
    f->baseToEntry = id_map({{}, {1, 2}, {3}, {4}, {5, 6}});
    f->entryToBase = id_map({{}, {1}, {1}, {2}, {3}, {4}, {4}});
    if (!aliases.empty()) f->aliasMap = id_map(aliases);
    return f;
}

// The candidates of a result as "quality string {records}" lines, best
// first, candidates of a group by string.
std::vector<std::string> listing(TeraResult* r) {
    std::vector<std::string> out;
    r->high_first();
    for (TeraCandGroup* g = r->groups; g; g = g->next) {
        std::vector<std::string> group;
        for (TeraCand* c = g->head; c; c = c->next) {
            std::string line = std::to_string(g->quality) + " " + (c->string ? c->string : "(null)") + " {";
            const unsigned* v = nullptr;
            int n = c->get_infos(&v);
            for (int i = 0; i < n; ++i) line += (i ? "," : "") + std::to_string(int(v[i]));
            group.push_back(line + "}");
        }
        std::sort(group.begin(), group.end());
        out.insert(out.end(), group.begin(), group.end());
    }
    r->low_first();
    return out;
}

using Lines = std::vector<std::string>;

TeraResult* edge_result(TeraScanGraph* g, int node) {
    TeraScanGraph::Node* n = g->get_node(node);
    return n && n->edges ? n->edges->result : nullptr;
}

// ---------------------------------------------------------------------------

TEST(DastFieldRecall, PartsGraphAndEscapes) {
    TableMethod* m = nullptr;
    auto f = basic_field(&m);
    m->answers["a"] = {{"a", 255, {1}}};
    m->answers["b"] = {{"b", 250, {2}}};
    m->answers["a|b"] = {{"a|b", 255, {3}}};

    TeraScanGraph* g = f->full_scan_resolve(DastOptions::APPROX, "a|b", nullptr, false, 0, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->num_nodes, 3);
    EXPECT_TRUE(g->state & DAST_STATE_PARTS_GRAPH);
    EXPECT_TRUE(g->state & TeraScanGraph::STATE_RESOLVED);
    EXPECT_EQ(g->nodes[0].num_edges, 1);
    EXPECT_EQ(g->nodes[1].num_edges, 1);
    EXPECT_EQ(g->nodes[0].edges->target, 1);
    EXPECT_EQ(g->nodes[1].edges->target, 2);
    EXPECT_EQ(g->nodes[1].position, 2);
    EXPECT_EQ(listing(edge_result(g, 0)), Lines{"255 a {1}"});
    EXPECT_EQ(listing(edge_result(g, 1)), Lines{"250 b {2}"});
    EXPECT_EQ(m->asked, (std::vector<std::string>{"a", "b"}));
    delete g;

    // A part that finds nothing has no edge.
    m->asked.clear();
    g = f->full_scan_resolve(DastOptions::APPROX, "a|zz", nullptr, false, 0, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->num_nodes, 3);
    EXPECT_EQ(g->nodes[0].num_edges + g->nodes[1].num_edges, 1);
    delete g;

    // An escaped bar is one lookup of the unescaped text.
    m->asked.clear();
    g = f->full_scan_resolve(DastOptions::APPROX, "a\\|b", nullptr, false, 0, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(m->asked, std::vector<std::string>{"a|b"});
    EXPECT_EQ(g->num_nodes, 2);
    EXPECT_FALSE(g->state & DAST_STATE_PARTS_GRAPH);
    EXPECT_EQ(listing(edge_result(g, 0)), Lines{"255 a|b {3}"});
    delete g;

    // A failed part lookup gives no graph; no index or no query neither.
    m->failing["b"] = 1;
    EXPECT_EQ(f->full_scan_resolve(DastOptions::APPROX, "a|b", nullptr, false, 0, nullptr), nullptr);
    EXPECT_EQ(f->full_scan(nullptr, DastOptions::APPROX, 0, nullptr), nullptr);
    f->fieldType &= ~DastFieldFlags::PRIMARY_ACCESS;
    EXPECT_EQ(f->full_scan("a", DastOptions::APPROX, 0, nullptr), nullptr);
}

TEST(DastFieldRecall, ExactModeAndForceExact) {
    TableMethod* m = nullptr;
    auto f = basic_field(&m);
    m->answers["apple"] = {{"apple", 255, {1}}, {"Apple", 255, {2}}, {"appel", 200, {3}}};

    TeraScanGraph* g = f->full_scan_resolve(DastOptions::APPROX, "apple", nullptr, false, 0, nullptr);
    EXPECT_EQ(edge_result(g, 0)->best_rejected, 99);
    EXPECT_EQ(listing(edge_result(g, 0)), (Lines{"255 Apple {2}", "255 apple {1}", "200 appel {3}"}));
    delete g;

    g = f->full_scan_resolve(DastOptions::EXACT, "apple", nullptr, true, 0, nullptr);
    EXPECT_EQ(edge_result(g, 0)->best_rejected, 0);
    EXPECT_EQ(listing(edge_result(g, 0)), (Lines{"255 apple {1}", "254 Apple {2}", "200 appel {3}"}));
    delete g;

    // The empty value joins at the empty-value quality when it reaches the
    // minimum.
    g = f->full_scan_resolve(DastOptions::APPROX, "apple", nullptr, false, 150, nullptr);
    EXPECT_EQ(listing(edge_result(g, 0)).back(), "150  {0}");  // info 0, an empty string
    delete g;
    g = f->full_scan_resolve(DastOptions::APPROX, "apple", nullptr, false, 50, nullptr);
    EXPECT_EQ(listing(edge_result(g, 0)).size(), 3u);
    delete g;
}

TEST(DastFieldRecall, AliasesBestFirst) {
    TableMethod* m = nullptr;
    struct Case {
        const char* name;
        std::vector<Vals> aliases;
        std::vector<Hit> hits;
        Lines expected;
    };
    const Case cases[] = {
        {"alias at 255 - 10",
         {{}, alias(2, 10)},
         {{"apple", 255, {1}}},
         {"255 apple {1,2}", "245 apfel|apple {3}"}},
        {"target found itself stays at its quality",
         {{}, alias(2, 10)},
         {{"apple", 255, {1}}, {"apfel", 250, {2}}},
         {"255 apple {1,2}", "250 apfel {3}"}},
        {"targets are not followed further",
         {{}, alias(2, 10), alias(3, 5)},
         {{"apple", 255, {1}}},
         {"255 apple {1,2}", "245 apfel|apple {3}"}},
        {"anti-alias caps a later, better find",
         {{}, alias(4, -10)},
         {{"apple", 255, {1}}, {"cherry", 250, {4}}},
         {"255 apple {1,2}", "245 cherry {5,6}"}},
        {"anti-alias reached through an alias",
         {{}, alias(4, -10), {}, alias(4, 5)},
         {{"apple", 255, {1}}, {"banana", 252, {3}}},
         {"255 apple {1,2}", "252 banana {4}", "245 banana|cherry {5,6}"}},
        {"no alias below quality 0", {{}, alias(2, 300)}, {{"apple", 255, {1}}}, {"255 apple {1,2}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = advanced_field(&m, c.aliases);
        DastBaseIdMap cache(0);
        std::unique_ptr<TeraResult> in(make_result("apple", c.hits));
        std::unique_ptr<TeraResult> out(f->resolve_advanced(in.get(), &cache));
        ASSERT_TRUE(out);
        EXPECT_EQ(listing(out.get()), c.expected);
        EXPECT_TRUE(out->flags & TeraResult::FLAG_RESOLVED);
        EXPECT_STREQ(out->query_text, "apple");
    }

    // The base-id cache keeps the emitted (low) and seen (high) quality,
    // and the quality cache takes them over through the main road.
    auto f = advanced_field(&m, {{}, alias(2, 10)});
    m->answers["apple"] = {{"apple", 255, {1}}};
    DastQualityCache qcache(10);
    TeraScanGraph* g = f->full_scan_resolve(DastOptions::APPROX, "apple", &qcache, false, 0, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(listing(edge_result(g, 0)), (Lines{"255 apple {1,2}", "245 apfel|apple {3}"}));
    EXPECT_EQ(qcache.get_quality(1), 255);
    EXPECT_EQ(qcache.get_own_quality(1), 255);
    EXPECT_EQ(qcache.get_quality(2), 245);
    EXPECT_EQ(qcache.get_own_quality(2), -1);
    delete g;
}

TEST(DastFieldRecall, AliasOverlapTest) {
    TableMethod* m = nullptr;
    struct Case {
        const char* string;
        bool followed;
    };
    // Overlap 50: (length of the last part) x 100 / (length of the first).
    const Case cases[] = {{"ap|a", true}, {"apple|a", false}, {"|abc", true}, {"apple", true}};
    ASSERT_EQ(set_alias_overlap(50), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.string);
        auto f = advanced_field(&m, {{}, alias(2, 10)});
        f->fieldType |= DastFieldFlags::IN_INDEX_STORAGE;  // keep the candidate strings
        DastBaseIdMap cache(0);
        std::unique_ptr<TeraResult> in(make_result("q", {{c.string, 200, {1}}}));
        in->flags |= TeraResult::FLAG_PHONETIC_TEXT;
        std::unique_ptr<TeraResult> out(f->resolve_advanced(in.get(), &cache));
        EXPECT_EQ(listing(out.get()).size(), c.followed ? 2u : 1u);
    }
    set_alias_overlap(0);
}

TEST(DastFieldRecall, BasicAliasInfos) {
    TableMethod* m = nullptr;
    auto f = basic_field(&m, true);
    // Alias entries 4 (row 1) and 5 (row 3).
    std::unique_ptr<TeraResult> in(make_result("q", {{"only aliases", 255, {4, 5}},
                                                     {"both", 200, {2, 4}},
                                                     {"one alias", 180, {5}},
                                                     {"rows", 150, {2, 3}}}));
    std::unique_ptr<TeraResult> out(f->resolve_basic(in.get()));
    ASSERT_TRUE(out && out.get() != in.get());
    EXPECT_EQ(listing(out.get()), (Lines{"255 only aliases {1,3}", "200 both {1}", "200 both {2}",
                                         "180 one alias {3}", "150 rows {2,3}"}));

    // A collective candidate stays one candidate over rows and alias rows.
    std::unique_ptr<TeraResult> col(make_result("q", {{"col", 255, {2, 4, 5}}}));
    col->groups->head->flags |= TeraCand::FLAG_COLLECTION;
    std::unique_ptr<TeraResult> out2(f->resolve_basic(col.get()));
    EXPECT_EQ(listing(out2.get()), Lines{"255 col {1,2,3}"});

    // Without aliases a BASIC field resolves in place.
    auto plain = basic_field(&m);
    std::unique_ptr<TeraResult> in3(make_result("q", {{"x", 255, {2}}}));
    EXPECT_EQ(plain->resolve_basic(in3.get()), in3.get());
}

TEST(DastFieldRecall, StoredStringsReplaceCandidateStrings) {
    TableMethod* m = nullptr;
    auto f = basic_field(&m);
    f->fieldType |= DastStorageType::ORIGINAL;
    f->set_string_storage(strings({"", "Berlin", "Bonn", "Bremen"}));
    std::unique_ptr<TeraResult> in(make_result(
        "q", {{"berlin", 255, {1}}, {"bonn|bon", 240, {2}}, {"empty", 230, {0}}, {"kept", 220, {9}}}));
    in->groups->head->flags |= TeraCand::FLAG_LIST;  // the worst group's string is final
    EXPECT_EQ(f->resolve_basic(in.get()), in.get());
    EXPECT_EQ(listing(in.get()),
              (Lines{"255 Berlin {1}", "240 Bonn|bon {2}", "230 -BLANK- {0}", "220 kept {9}"}));
}

// The main road asks the method for no strings of its own only where each
// candidate of a value gets the value's stored string: the same listing
// either way, and the method's lookup wherever the candidate's string could
// be the one kept (artificial entries, strings in the index, a storage that
// misses values, none) and for full_scan.
TEST(DastFieldRecall, MethodStringsLeftOutOnlyWhereStoredOnesReplaceThem) {
    struct Case {
        const char* name;
        void (*change)(DastBaseField*);
        bool stored;
    };
    const Case cases[] = {
        {"stored strings", [](DastBaseField*) {}, true},
        {"artificial entries", [](DastBaseField* f) { f->numEntries = 6; }, false},
        {"strings in the index", [](DastBaseField* f) { f->fieldType |= DastFieldFlags::IN_INDEX_STORAGE; },
         false},
        {"storage misses values",
         [](DastBaseField* f) {
             f->set_string_storage(strings({"", "apple", "apfel"}));
         },
         false},
        {"no storage", [](DastBaseField* f) { f->set_string_storage(nullptr); }, false},
    };
    for (const Case& c : cases) {
        TableMethod* m = nullptr;
        auto f = advanced_field(&m);
        m->answers["apple"] = {{"apple", 255, {1}}, {"apfel", 230, {2}}, {"Cherry", 200, {4}}};
        c.change(f.get());
        EXPECT_EQ(f->stored_strings_replace(), c.stored) << c.name;
        TeraScanGraph* g = f->full_scan_resolve(DastOptions::APPROX, "apple", nullptr, false, 0, nullptr);
        ASSERT_NE(g, nullptr) << c.name;
        EXPECT_EQ(m->storedLookups, c.stored ? 1 : 0) << c.name;
        if (c.stored) {
            EXPECT_EQ(listing(edge_result(g, 0)),
                      (Lines{"255 apple {1,2}", "230 apfel {3}", "200 cherry {5,6}"}));
        }
        delete g;
        delete f->full_scan("apple", DastOptions::APPROX, 0, nullptr);
        EXPECT_EQ(m->storedLookups, c.stored ? 1 : 0) << c.name;
    }
}

TEST(DastFieldRecall, PartialLists) {
    TableMethod* m = nullptr;
    auto f = basic_field(&m);
    Vals many;
    for (uint32_t i = 1; i <= 150; ++i) many.push_back(i);
    m->answers["q"] = {{"many", 240, many}, {"few", 250, {1, 2}}};
    {
        AceTraceScope max_len("MAX_INFO_LIST_LENGTH", 100);
        TeraScanGraph* g = f->full_scan_resolve(DastOptions::APPROX, "q", nullptr, false, 0, nullptr);
        TeraResult* r = edge_result(g, 0);
        EXPECT_EQ(listing(r), (Lines{"250 few {1,2}", "240 many {-1}"}));
        EXPECT_EQ(r->unresolved_best, 240);
        delete g;
    }
    // Without the switch nothing is cut.
    TeraScanGraph* g = f->full_scan_resolve(DastOptions::APPROX, "q", nullptr, false, 0, nullptr);
    EXPECT_EQ(edge_result(g, 0)->unresolved_best, 0);
    delete g;

    // With an info map (6 records per row) 20 rows are counted exactly only
    // when the mean interval size makes them come close: 20 x 3 >= 50.
    Vals bounds{0, 1};
    for (int i = 1; i <= 30; ++i) bounds.push_back(1 + 6 * uint32_t(i));
    f->set_info_map(single_map(bounds));
    EXPECT_EQ(f->get_mean_interval_size(), 1 + 181 / 31);
    Vals twenty;
    for (uint32_t i = 1; i <= 20; ++i) twenty.push_back(i);
    for (int mean : {2, 3}) {
        SCOPED_TRACE(mean);
        std::unique_ptr<TeraResult> r(make_result("q", {{"rows", 200, twenty}}));
        f->make_result_partial(r.get(), 100, mean);
        EXPECT_EQ(r->groups->head->count == -1, mean == 3);
        EXPECT_EQ(r->unresolved_best, mean == 3 ? 200 : 0);
    }
    // A map without intervals has the mean size 1.
    f->set_info_map(single_map({}));
    EXPECT_EQ(f->get_mean_interval_size(), 1);
}

TEST(DastFieldRecall, Limits) {
    TableMethod* m = nullptr;
    auto f = advanced_field(&m);
    f->set_string_storage(strings({"", "a", "b", "c", "ca", "x", "y"}));
    f->numValues = f->numEntries = 7;
    AceAttach arena;
    DastFieldLimits limits;
    ASSERT_EQ(f->get_limits(&limits, "a-c|x", &arena), 2);
    ASSERT_EQ(limits.count, 2);
    EXPECT_STREQ(limits.limits[0].from, "a");
    EXPECT_STREQ(limits.limits[0].to, "c");
    EXPECT_EQ(limits.limits[0].lo, 1u);
    EXPECT_EQ(limits.limits[0].hi, 5u);  // "ca" begins with "c"
    EXPECT_STREQ(limits.limits[1].from, "x");
    EXPECT_STREQ(limits.limits[1].to, "x");
    EXPECT_EQ(limits.limits[1].lo, 5u);
    EXPECT_EQ(limits.limits[1].hi, 6u);
    // A second call appends.
    EXPECT_EQ(f->get_limits(&limits, "b\\-c", &arena), 1);
    EXPECT_STREQ(limits.limits[2].from, "b-c");

    // "-BLANK-" and the empty query are the empty value only with bit 0x400.
    for (bool indexEmpty : {false, true}) {
        SCOPED_TRACE(indexEmpty);
        if (indexEmpty) f->fieldType |= DastFieldFlags::INDEX_EMPTY;
        DastFieldLimits l;
        ASSERT_EQ(f->get_limits(&l, "-BLANK-", &arena), 1);
        EXPECT_STREQ(l.limits[0].from, "-BLANK-");
        EXPECT_EQ(l.limits[0].lo, 0u);
        EXPECT_EQ(l.limits[0].hi, indexEmpty ? 1u : 0u);
        EXPECT_EQ(f->get_limits(&l, "", &arena), indexEmpty ? 1 : 0);
    }

    uint32_t *lo = nullptr, *hi = nullptr;
    ASSERT_EQ(f->limit_interval_ranges("b-x", &lo, &hi, &arena), 1);
    EXPECT_EQ(*lo, 2u);
    EXPECT_EQ(*hi, 6u);
    TableMethod* other = nullptr;
    auto basic = basic_field(&other);
    EXPECT_EQ(basic->limit_interval_ranges("a", &lo, &hi, &arena), -1);

    // INDEXED storage searches the method's strings.
    f->fieldType |= DastFieldFlags::IN_INDEX_STORAGE;
    m->shown = {"", "a", "b", "c", "ca", "x", "y"};
    DastFieldLimits l;
    ASSERT_EQ(f->get_limits(&l, "b-c", &arena), 1);
    EXPECT_EQ(l.limits[0].lo, 2u);
    EXPECT_EQ(l.limits[0].hi, 5u);
    m->shown.resize(3);  // base ids the method cannot show
    EXPECT_EQ(f->get_limits(&l, "b-x", &arena), -1);
}

TEST(DastFieldRecall, LimitCandAndCounts) {
    TableMethod* m = nullptr;
    auto f = advanced_field(&m);
    AceAttach arena;
    DastFieldLimit limit;
    limit.text = "a-b";
    limit.lo = 1;  // apple, apfel
    limit.hi = 3;
    DastInfoList all;
    all.clear();
    std::unique_ptr<TeraCand> c(f->limit_cand(all, limit, &arena));
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->string, "a-b");
    EXPECT_EQ(Vals(c->infos, c->infos + c->count), (Vals{1, 2, 3}));
    const uint32_t ctx[] = {2, 3, 5};
    DastInfoList some;
    some.init_kind(3, ctx, false);
    c.reset(f->limit_cand(some, limit, &arena));
    EXPECT_EQ(Vals(c->infos, c->infos + c->count), (Vals{2, 3}));
    DastInfoList none;
    none.init_kind(0, nullptr, false);
    EXPECT_EQ(f->limit_cand(none, limit, &arena), nullptr);

    // Entry counts: the absent context is the info count - 1.
    EXPECT_EQ(f->get_num_entries(all), 6);
    EXPECT_EQ(f->get_num_entries(some), 3);
    const uint32_t ranges[] = {1, 4};
    DastInfoList r;
    r.init_ranges(2, ranges);
    EXPECT_EQ(f->get_num_entries(r), 3);

    EXPECT_EQ(f->get_total_count("cherry", nullptr), 2);
    EXPECT_EQ(f->get_total_count("durian", nullptr), 0);
    auto basic = basic_field(&m);
    EXPECT_EQ(basic->get_total_count("x", AceReporter::null()), -1);

    // Record infos, strings and infos back to rows.
    const uint32_t* infos = nullptr;
    uint32_t buffer[4];
    EXPECT_EQ(f->get_record_infos(5, &infos, &arena, buffer, 4, nullptr, nullptr, true), 1);
    EXPECT_EQ(infos[0], 4u);
    EXPECT_STREQ(f->get_record_string(3, nullptr, nullptr, &arena, 1), "apfel");
    EXPECT_EQ(f->get_info_records(1, &infos, &arena), 2);
    EXPECT_EQ(f->find_string("b", 1, false), 3);
    EXPECT_EQ(f->find_string("b", -1, false), 2);
    EXPECT_EQ(f->find_string("b", 0, false), -1);
    EXPECT_EQ(f->find_string("banana", 0, false), 3);
}

TEST(DastFieldRecall, Samples) {
    TableMethod* m = nullptr;
    auto f = advanced_field(&m);
    const uint32_t ctx[] = {1, 2, 3, 5};
    DastInfoList some;
    some.init_kind(4, ctx, false);
    {
        TeraResult r("", 0, 1000, 255, nullptr);
        EXPECT_EQ(f->get_cands(some, 10, &r, false, 0), 0);
        // apple holds rows 1 and 2 in one candidate.
        EXPECT_EQ(listing(&r), (Lines{"255 apfel {3}", "255 apple {1,2}", "255 cherry {5}"}));
    }
    {
        TeraResult r("", 0, 1000, 255, nullptr);
        EXPECT_EQ(f->get_cands(some, 1, &r, false, 0) & 2, 2);  // stopped at the maximum
        EXPECT_EQ(r.num_cands(), 1);
        TeraResult none("", 0, 1000, 255, nullptr);
        EXPECT_EQ(f->get_cands(some, 0, &none, false, 0), 2);  // a maximum of 0 adds nothing
        EXPECT_EQ(none.num_cands(), 0);
    }
    {
        DastInfoList all;
        all.clear();
        TeraResult r("", 0, 1000, 255, nullptr);
        EXPECT_EQ(f->get_cands(all, 2, &r, false, 0), 2);
        EXPECT_EQ(listing(&r), (Lines{"255 apple {0}", "255 banana {0}"}));
    }
    f->fieldType &= ~DastFieldFlags::HAS_VALUES;
    TeraResult r("", 0, 1000, 255, nullptr);
    DastInfoList none;
    none.init_kind(0, nullptr, false);
    EXPECT_EQ(f->get_cands(some, 10, &r, false, 0), 1);
    EXPECT_EQ(f->get_cands(none, 10, &r, false, 0), 0);
}

TEST(DastFieldRecall, Widen) {
    TableMethod* m = nullptr;
    auto basic = basic_field(&m);
    TeraResult out("", 0, 1000, 255, nullptr);
    TeraResult ctx("", 0, 1000, 255, nullptr);
    try {
        basic->widen(&out, &ctx, 4, false);
        FAIL() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition,
                     "Widening of context doesn't work without advanced feature set and primary index!\n");
    }

    auto f = advanced_field(&m);
    // apple and cherry cover 4 of 6 records: the records are scanned.
    add_hits(&ctx, {{"ctx", 255, {1, 4}}});
    ASSERT_EQ(f->widen(&out, &ctx, 7, false), 0);
    EXPECT_EQ(listing(&out), Lines{"255 WIDEN {1,2,5,6}"});
    ASSERT_NE(out.query, nullptr);
    EXPECT_EQ(out.query->eval("x"), 255);

    // Over an offset-table info map (row r covers records 2r - 1 and 2r) the
    // base ids are resolved, and with the switch the rows become record
    // ranges.
    f->set_info_map(single_map({0, 1, 3, 5, 7, 9, 11, 13}));
    TeraResult ranged("", 0, 1000, 255, nullptr);
    TeraResult cherry("", 0, 1000, 255, nullptr);
    add_hits(&cherry, {{"cherry", 255, {4}}});
    ASSERT_EQ(f->widen(&ranged, &cherry, 13, true), 0);
    EXPECT_EQ(listing(&ranged), Lines{"255 cherry {0,9,13}"});

    // The records of a candidate through the map, and its hit list.
    AceAttach arena;
    std::unique_ptr<TeraResult> rows(make_result("q", {{"rows", 255, {1, 5}}}));
    EXPECT_EQ(dast_records(f->get_info_list(rows->groups->head, &arena)), (Vals{1, 2, 9, 10}));
    std::unique_ptr<HitList> hits(f->make_hit_list(rows->groups->head, 0, 255, 1, 1, 0, 0, 0, false, true));
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->from, 1u);
    EXPECT_TRUE(f->get_info_list(nullptr, &arena).is_empty());
    TeraCand partial;
    TeraCand::init_single(&partial, DAST_PARTIAL_INFO, "p");
    EXPECT_TRUE(f->get_info_list(&partial, &arena).is_absent());
}

TEST(DastFieldRecall, EvalAndDetect) {
    TableMethod* m = nullptr;
    auto f = advanced_field(&m);
    std::unique_ptr<TeraQuery, void (*)(TeraQuery*)> q(f->eval("apple", DastOptions::APPROX, true, nullptr),
                                                       [](TeraQuery* p) { p->release(); });
    ASSERT_TRUE(q);
    EXPECT_EQ(q->eval("apple"), 255);
    EXPECT_EQ(q->eval("apfel"), 254);
    EXPECT_EQ(q->eval_id(1), 255);  // by the stored string of the key
    EXPECT_EQ(q->eval_id(2), 254);

    m->failing["x"] = 1;
    EXPECT_EQ(f->detect("x", DastOptions::DETECT, AceReporter::null()), nullptr);
    EXPECT_EQ(f->detect_single_words("x", DastOptions::DETECT, AceReporter::null()), nullptr);
}

}  // namespace

// The candidate of the empty value and the record iterator of a candidate.
TEST(DastFieldRecall, BlankCandidateAndInfoIterator) {
    TableMethod* m = nullptr;
    auto f = advanced_field(&m);
    AceAttach arena;
    auto kind_of = [&](const TeraCand* c) -> std::string {
        const unsigned* v = nullptr;
        const int n = c->get_infos(&v);
        if (c->count == -1 && c->single == 0xFFFFFFFFu) return "every";
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(v[i]);
        return s;
    };
    // No rows of the empty value: a candidate without records.
    std::unique_ptr<TeraCand> c(f->get_blank_cand(&arena));
    EXPECT_STREQ(c->string, "-BLANK-");
    EXPECT_EQ(kind_of(c.get()), "");
    EXPECT_EQ(f->create_info_iterator(c.get(), &arena), nullptr);
    // Indexed empty rows: a candidate over them (one row is kept as a list).
    delete f->baseToEntry;
    f->baseToEntry = id_map({{6}, {1, 2}, {3}, {4}, {5}});
    c.reset(f->get_blank_cand(&arena));
    EXPECT_EQ(kind_of(c.get()), "6");
    EXPECT_EQ(c->count, 1);
    std::unique_ptr<DastInfoIterator> it(f->create_info_iterator(c.get(), &arena));
    ASSERT_TRUE(it);
    EXPECT_TRUE(it->is_single());
    EXPECT_EQ(it->position(), 6u);
    // The marked list: a candidate without records again.
    delete f->baseToEntry;
    f->baseToEntry = id_map({{0}, {1, 2}, {3}, {4}, {5, 6}});
    c.reset(f->get_blank_cand(&arena));
    EXPECT_EQ(kind_of(c.get()), "");
    // A field without any value: the candidate stands for every record.
    f->fieldType &= ~DastFieldFlags::HAS_VALUES;
    c.reset(f->get_blank_cand(&arena));
    EXPECT_EQ(kind_of(c.get()), "every");
    it.reset(f->create_info_iterator(c.get(), &arena));
    EXPECT_TRUE(DastInfoIterator::is_all_ids(it.get()));
    // A range list iterates its ranges.
    unsigned ranges[] = {0, 2, 4};
    TeraCand r{};
    TeraCand::init_list(&r, 3, ranges, "r");
    it.reset(f->create_info_iterator(&r, &arena));
    ASSERT_TRUE(it);
    EXPECT_FALSE(it->is_single());
    EXPECT_EQ(it->position(), 2u);
}
