#include "dare/result/dare_evaluate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/result/dare_field.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_parallel_resource.h"
#include "dast/method/dast_quality_cache.h"
#include "dast/method/dast_storage_type.h"
#include "dast/method/dast_string_storage.h"
#include "tera/edit/filter.h"
#include "tera/list/index.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

class TestOwner : public DareFieldOwner {
  public:
    TestOwner(int index, const char* name, int evalType = DareField::EVAL_PRIMARY_ONLY)
        : index_(index), name_(name), evalType_(evalType) {}
    int get_index() const override { return index_; }
    const char* get_name() const override { return name_; }
    int get_eval_type() const override { return evalType_; }
    int get_effective_alias_display() const override { return 1; }
    TeraScanGraph* get_global_graph() const override { return nullptr; }

  private:
    int index_;
    const char* name_;
    int evalType_;
};

// Collects what is written to the default reporter.
class CaptureReporter : public AceReporter {
  public:
    int write(const char* text) override {
        texts += text;
        return 1;
    }
    std::string texts;
};

// One field's recall: candidates (quality, record ids).
using Recall = std::vector<std::pair<int, std::vector<unsigned>>>;

// The recalls of a and b by record pattern over the records 1..n-1: a at 255,
// 230, 210 and 190 for r % 5 = 0..3, b at 250, 220 and 200 for (r / 3) % 4 =
// 0..2.
std::pair<Recall, Recall> pattern_recalls(unsigned n) {
    Recall a(4), b(3);
    const int qa[] = {255, 230, 210, 190}, qb[] = {250, 220, 200};
    for (int i = 0; i < 4; ++i) a[size_t(i)].first = qa[i];
    for (int i = 0; i < 3; ++i) b[size_t(i)].first = qb[i];
    for (unsigned r = 1; r < n; ++r) {
        if (r % 5 < 4) a[r % 5].second.push_back(r);
        if ((r / 3) % 4 < 3) b[(r / 3) % 4].second.push_back(r);
    }
    return {a, b};
}

// A recalled field without base field: its graph holds the candidates with
// record ids as infos.
struct Field {
    Field(int index, const char* name, const Recall& recall)
        : owner(index, name), field(-1, nullptr, &owner, 0) {
        auto* r = new TeraResult(name, 0, 100000, 255, nullptr);
        int n = 0;
        for (auto& [q, ids] : recall) {
            std::vector<unsigned> copy = ids;
            auto* infos = static_cast<unsigned*>(r->arena.malloc(int64_t(copy.size() * sizeof(unsigned))));
            std::copy(copy.begin(), copy.end(), infos);
            std::string s = std::string(name) + std::to_string(n++);
            r->add(q, TeraCand::create(r->arena.strdup(s.c_str()), int(copy.size()), infos));
        }
        graph = TeraScanGraph::from_result(r, name, 0);
        EXPECT_EQ(field.rebuild_shape(), 0);
        field.set_graph(graph);
        field.minValue = 0;
        field.minValueIndex = 0;
    }
    ~Field() { TeraScanGraph::release(graph); }
    TestOwner owner;
    DareField field;
    TeraScanGraph* graph = nullptr;
};

// A base of n records (record ids 1..n-1).
std::unique_ptr<DastBase> make_base(int n) {
    auto b = std::make_unique<DastBase>();
    b->numRecords = n;
    return b;
}

// quality -> record ids of a result.
std::map<int, std::set<unsigned>> result_map(const TeraResult& r) {
    std::map<int, std::set<unsigned>> m;
    for (TeraCandGroup* g = r.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            if (c->count < 0)
                m[g->quality].insert(c->single);
            else
                for (int i = 0; i < c->count; ++i) m[g->quality].insert(c->infos[i]);
        }
    return m;
}

// Runs run() with the time analysis on: its messages, one a line.
template <class Run>
std::string time_analysis_messages(Run run) {
    time_analysis_switch(1, 0);
    run();
    std::string messages;
    AceTimeNode* list = get_time_analysis(0);
    for (AceTimeNode* node = list; node; node = node->next())
        if (node->message) messages += std::string(node->message) + "\n";
    time_analysis_free(list);
    time_analysis_switch(0, 0);
    return messages;
}

// Evaluates fields (in their slots of logic) over n records with the
// result's minimum, number of candidates and distance; with messages, the
// time analysis on and its messages, one a line, added to *messages. The
// result's record ids by quality; the evaluation's parts are put back to
// one. A context sends the point fields' lists through the heap sweep.
std::map<int, std::set<unsigned>> evaluate_fields(std::vector<DareField*> fields, DareLogic* logic, int n,
                                                  int minValue, int numCands, int maxDist,
                                                  std::string* messages = nullptr,
                                                  const DastInfoList* context = nullptr) {
    TeraResult result("q", minValue, numCands, maxDist, nullptr);
    auto base = make_base(n);
    DareEvaluate ev(&result, int(fields.size()), fields.data(), logic, false, context, {}, false);
    EXPECT_GE(ev.init_parts(base.get()), 0);
    if (messages)
        *messages += time_analysis_messages([&] { EXPECT_EQ(ev.do_evaluation(10), 0); });
    else
        EXPECT_EQ(ev.do_evaluation(10), 0);
    DastParallelResource::set_multifield_eval_parts(1);
    return result_map(result);
}

// Trace switches set back to 0 however the test ends.
struct SwitchesOff {
    std::vector<const char*> names;
    ~SwitchesOff() {
        for (const char* n : names) AceTracer::set(n, 0);
    }
};

// A logic and the cuts of its result: the minimum, the distance below the
// best and the number of candidates.
struct LogicCuts {
    const char* logic;
    int minValue, maxDist, numCands;
};

// Evaluates four fields, named a to d in logicText, over n records with the
// result's minimum value, number of candidates and distance; *got gets the
// result's record ids by quality (evaluate_fields).
void evaluate_four(const std::array<DareField*, 4>& f, const char* logicText, int n, int minValue,
                   int numCands, int maxDist, std::map<int, std::set<unsigned>>* got) {
    DareLogic logic;
    ASSERT_EQ(logic.set_logic(logicText, false, nullptr), 0);
    const char* const names[] = {"a", "b", "c", "d"};
    for (size_t i = 0; i < f.size(); ++i) f[i]->logicSlot = logic.find_id(names[i]);
    *got = evaluate_fields({f[0], f[1], f[2], f[3]}, &logic, n, minValue, numCands, maxDist);
}

struct EvalRun {
    std::unique_ptr<TeraResult> result;
    int rc = 0;
    int64_t taken = 0;
    std::string messages;
};

// Evaluates the fields under logic over a base of numRecords.
EvalRun evaluate(std::vector<Field*> fs, const char* logicText, int numRecords, int minValue = 0,
                 bool strings = true, bool abstraction = false, const DastInfoList* context = nullptr,
                 DareMask filter = {}, int runLimit = 10) {
    DareLogic logic;
    EXPECT_EQ(logic.set_logic(logicText, false, nullptr), 0);
    std::vector<DareField*> fields;
    for (Field* f : fs) {
        f->field.logicSlot = logic.find_id(f->owner.get_name());
        fields.push_back(&f->field);
    }
    EvalRun run;
    run.result.reset(new TeraResult("q", minValue, 100000, 255, nullptr));
    auto base = make_base(numRecords);
    run.messages = time_analysis_messages([&] {
        DareEvaluate ev(run.result.get(), int(fields.size()), fields.data(), &logic, abstraction, context,
                        filter, strings);
        EXPECT_GE(ev.init_parts(base.get()), 0);
        run.rc = ev.do_evaluation(runLimit);
        run.taken = ev.slots_taken();
    });
    return run;
}

// The 10-record fixture: records 1..9 of fields a and b.
const Recall kFixA = {{255, {1, 2}}, {230, {3, 4, 5}}, {200, {6}}, {180, {7, 8}}};
const Recall kFixB = {{255, {2, 3}}, {210, {1, 6, 9}}, {190, {4, 5, 7}}};

std::string recall_arg(const Recall& r) {
    std::string s;
    for (auto& [q, ids] : r) {
        s += std::to_string(q) + ":";
        for (unsigned id : ids) s += std::to_string(id) + ",";
        s += ";";
    }
    return s;
}

// Field b of the fixture evaluated on the records: an ADVANCED base field
// whose records 1..9 hold value 5, rated 200 in the quality cache, no recall.
struct EvaluatedField {
    EvaluatedField() : owner(1, "b", 0), field(1, &bf, &owner, 0) {
        std::vector<AceBulk::List*> lists(10, nullptr);
        for (unsigned r = 1; r < 10; ++r) bulk.append(&lists[r], 5);
        bf.fieldType = DastFieldFlags::ADVANCED_FEATURES;
        bf.numValues = 8;
        bf.entryToBase = new AceIdMap();
        EXPECT_GE(bf.entryToBase->build(10, lists.data()), 0);
        EXPECT_EQ(field.rebuild_shape(), 0);
        field.new_qual_cache();
        field.qualCache->set_quality(5, 200, 200);
        field.minValue = 0;
    }
    AceBulk bulk;
    DastBaseField bf;
    TestOwner owner;
    DareField field;
};

// Field c evaluated on the records 1..n-1: an ADVANCED base field whose
// record r holds value r % 7 + 1, rated 36 per value in the quality cache.
struct ValueField {
    // Record r's value is r % kinds + 1; the field is session field index.
    explicit ValueField(unsigned n, int index = 2, const char* name = "c", unsigned kinds = 7)
        : owner(index, name, 0), c(index, &bf, &owner, 0) {
        std::vector<AceBulk::List*> lists(n, nullptr);
        for (unsigned r = 1; r < n; ++r) bulk.append(&lists[r], r % kinds + 1);
        bf.fieldType = DastFieldFlags::ADVANCED_FEATURES;
        bf.numValues = int64_t(kinds) + 1;
        bf.entryToBase = new AceIdMap();
        EXPECT_GE(bf.entryToBase->build(n, lists.data()), 0);
        EXPECT_EQ(c.rebuild_shape(), 0);
    }
    // The quality cache, after any recall graph of c is set.
    void rate() {
        c.new_qual_cache();
        for (int v = 1; v <= 7; ++v) c.qualCache->set_quality(v, 36 * v, 36 * v);
    }
    // c as a field that recalled no record (graph, a recall of nothing): its
    // values rated 20 v, its base value 252 and the ceiling given (-1: none).
    void unrecalled(TeraScanGraph* graph, int ceiling) {
        c.set_graph(graph);
        c.new_qual_cache();
        for (int v = 1; v <= 7; ++v) c.qualCache->set_quality(v, 20 * v, 20 * v);
        c.minValue = 252;
        c.set_ceiling(ceiling);
    }
    AceBulk bulk;
    DastBaseField bf;
    TestOwner owner;
    DareField c;
};

// The logic of a, b and c (by default (a&b&c)) with the three fields' slots
// set; false when it does not parse.
bool logic_of_three(DareLogic* logic, DareField* a, DareField* b, DareField* c,
                    const char* text = "(a&b&c)") {
    if (logic->set_logic(text, false, nullptr) != 0) return false;
    a->logicSlot = logic->find_id("a");
    b->logicSlot = logic->find_id("b");
    c->logicSlot = logic->find_id("c");
    return true;
}

}  // namespace

TEST(DareEvaluateTest, TwoFieldsAgreeWithReferenceInOneAndFourParts) {
    // The reference: per record the best quality of each field (0 without a
    // hit), value = sum of quality x weight, quality = value / total weight.
    const char* script =
        "import sys\n"
        "def parse(a):\n"
        "    best = {}\n"
        "    for grp in a.split(';'):\n"
        "        if not grp: continue\n"
        "        q, ids = grp.split(':')\n"
        "        for i in ids.split(','):\n"
        "            if i: best[int(i)] = max(best.get(int(i), 0), int(q))\n"
        "    return best\n"
        "a, b = parse(sys.argv[1]), parse(sys.argv[2])\n"
        "out = []\n"
        "for r in sorted(set(a) | set(b)):\n"
        "    out.append(((a.get(r, 0) * 100 + b.get(r, 0) * 100) // 200, r))\n"
        "for q, r in sorted(out, key=lambda x: (-x[0], x[1])): print(q, r)\n";
    std::string cmd = "python3 -c \"$QV_REF_SCRIPT\" '" + recall_arg(kFixA) + "' '" + recall_arg(kFixB) + "'";
    setenv("QV_REF_SCRIPT", script, 1);
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr) << "python3 is needed for the reference";
    std::map<int, std::set<unsigned>> expected;
    std::vector<int> expectedOrder;
    int q = 0;
    unsigned r = 0;
    while (fscanf(p, "%d %u", &q, &r) == 2) {
        expected[q].insert(r);
        if (expectedOrder.empty() || expectedOrder.back() != q) expectedOrder.push_back(q);
    }
    ASSERT_EQ(pclose(p), 0) << "python3 is needed for the reference (package python3)";
    ASSERT_FALSE(expected.empty());

    for (int parts : {1, 4}) {
        SCOPED_TRACE(parts);
        ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(parts), parts);
        Field a(0, "a", kFixA), b(1, "b", kFixB);
        EvalRun run = evaluate({&a, &b}, "(a&b)", 10);
        DastParallelResource::set_multifield_eval_parts(1);
        ASSERT_EQ(run.rc, 0);
        EXPECT_EQ(result_map(*run.result), expected);
        // Groups best first in the reference's order.
        run.result->high_first();
        std::vector<int> order;
        for (TeraCandGroup* g = run.result->groups; g; g = g->next) order.push_back(g->quality);
        EXPECT_EQ(order, expectedOrder);
        if (parts == 4) {
            EXPECT_NE(run.messages.find("Using 4 parts for evaluation"), std::string::npos);
        }
    }
}

TEST(DareEvaluateTest, WithoutStringsOneCandidatePerQualityNamedByIt) {
    Field a(0, "a", kFixA), b(1, "b", kFixB);
    EvalRun run = evaluate({&a, &b}, "(a&b)", 10, 0, false);
    ASSERT_EQ(run.rc, 0);
    std::set<int> seen;
    for (TeraCandGroup* g = run.result->groups; g; g = g->next) {
        ASSERT_EQ(g->count, 1);
        TeraCand* c = g->head;
        EXPECT_EQ(std::string(c->string), std::to_string(g->quality));
        EXPECT_TRUE(seen.insert(g->quality).second);
        for (int i = 1; i < c->count; ++i) {
            EXPECT_LT(c->infos[i - 1], c->infos[i]);
        }
    }
    EXPECT_NE(seen.count(255), 0u);  // record 2
}

TEST(DareEvaluateTest, StopsAtTheMinimumAndAtTheTimeLimit) {
    {
        // Field b is evaluated on the records (no recall): its floor is the
        // result's minimum 255, so record 2 (a at 255) is collected, and b's
        // value 200 there finishes it below the minimum.
        EvaluatedField eb;
        DareField& b = eb.field;
        Field a(0, "a", kFixA);
        DareLogic logic;
        ASSERT_EQ(logic.set_logic("(a&b)", false, nullptr), 0);
        a.field.logicSlot = logic.find_id("a");
        b.logicSlot = logic.find_id("b");
        DareField* fields[] = {&a.field, &b};
        TeraResult result("q", 255, 100, 255, nullptr);
        auto base = make_base(10);
        DareEvaluate ev(&result, 2, fields, &logic, false, nullptr, {}, true);
        ASSERT_GE(ev.init_parts(base.get()), 0);
        const std::string messages = time_analysis_messages([&] { EXPECT_EQ(ev.do_evaluation(10), 0); });
        EXPECT_NE(messages.find("Breaking evaluation (minimum value in finish_interval)"), std::string::npos);
        EXPECT_EQ(result.num_cands(), 0);
        EXPECT_GE(b.evaluations, 1);
    }
    {
        // 1500 one-record slots of equal value: the 1000th taken stops.
        std::vector<unsigned> ids;
        for (unsigned i = 1; i <= 1500; ++i) ids.push_back(i);
        Field a(0, "a", {{200, ids}});
        CaptureReporter cap;
        AceReporter* old = AceReporter::use_default();
        AceReporter::set_as_default(&cap);
        EvalRun run = evaluate({&a}, "(a)", 1501, 0, true, false, nullptr, {}, 0);
        AceReporter::set_as_default(old);
        ASSERT_EQ(run.rc, 0);
        EXPECT_EQ(run.taken, 1000);
        EXPECT_EQ(run.result->num_cands(), 999);
        EXPECT_NE(cap.texts.find("Breaking evaluation of query. Time limit has been reached."),
                  std::string::npos);
        EXPECT_NE(run.messages.find("Breaking evaluation (time limit reached)"), std::string::npos);
    }
}

TEST(DareEvaluateTest, FilterMissingTheContextEmptiesThePartAndEmptyLogicChangesNothing) {
    {
        Field a(0, "a", kFixA), b(1, "b", {{255, {7, 8}}});
        b.field.minValueIndex = 0;
        uint32_t ctx[] = {1, 2, 3};
        DastInfoList context;
        context.init_kind(3, ctx, false);
        EvalRun run = evaluate({&a, &b}, "(a&b)", 10, 0, true, false, &context, DareMask::bit(1));
        ASSERT_EQ(run.rc, 0);
        EXPECT_EQ(run.result->num_cands(), 0);
        // Without the filter the context's records come, also from four
        // parts of which two do not meet the context at all.
        for (int parts : {1, 4}) {
            SCOPED_TRACE(parts);
            ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(parts), parts);
            Field a2(0, "a", kFixA), b2(1, "b", {{255, {7, 8}}});
            EvalRun run2 = evaluate({&a2, &b2}, "(a&b)", 10, 0, true, false, &context);
            DastParallelResource::set_multifield_eval_parts(1);
            EXPECT_EQ(result_map(*run2.result),
                      (std::map<int, std::set<unsigned>>{{127, {1, 2}}, {115, {3}}}));
        }
    }
    {
        Field a(0, "a", kFixA);
        DareLogic logic;
        ASSERT_EQ(logic.set_logic("(x&y)", false, nullptr), 0);
        DareField* fields[] = {&a.field};  // logic slot -1: excluded
        TeraResult result("q", 0, 10, 255, nullptr);
        unsigned id = 3;
        result.add(100, TeraCand::create("kept", 1, &id));
        auto base = make_base(10);
        DareEvaluate ev(&result, 1, fields, &logic, false, nullptr, {}, true);
        ASSERT_GE(ev.init_parts(base.get()), 0);
        EXPECT_EQ(ev.do_evaluation(10), 0);
        EXPECT_EQ(result.num_cands(), 1);
        EXPECT_STREQ(result.groups->head->string, "kept");
    }
}

TEST(DareEvaluateTest, DedupRecordsKeepsTheBestOfEqualKeys) {
    {
        Field a(0, "a", {{200, {1}}, {230, {2}}});
        EvalRun run = evaluate({&a}, "(a)", 4, 0, true, true);
        ASSERT_EQ(run.rc, 0);
        EXPECT_EQ(result_map(*run.result), (std::map<int, std::set<unsigned>>{{230, {2}}}));
    }
    {
        Field a(0, "a", {{230, {1, 3}}});
        EvalRun run = evaluate({&a}, "(a)", 4, 0, true, true);
        EXPECT_EQ(result_map(*run.result), (std::map<int, std::set<unsigned>>{{230, {1, 3}}}));
    }
}

TEST(DareEvaluateTest, TooManyWeightedFieldsAreRefused) {
    std::vector<std::unique_ptr<Field>> fs;
    std::vector<Field*> ptrs;
    std::string logic = "(";
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 65; ++i) names.push_back("f" + std::to_string(i));
    for (int i = 0; i < 65; ++i) {
        fs.push_back(std::make_unique<Field>(i, names[size_t(i)].c_str(), Recall{{200, {1}}}));
        ptrs.push_back(fs.back().get());
        logic += (i ? "&" : "") + names[size_t(i)];
    }
    logic += ")";
    EvalRun run = evaluate(ptrs, logic.c_str(), 4);
    EXPECT_EQ(run.rc, -1);
}

TEST(DareEvaluateTest, FieldsEvaluatedOnRecordsAgreeInOneAndFourParts) {
    for (int parts : {1, 4}) {
        SCOPED_TRACE(parts);
        ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(parts), parts);
        Field a(0, "a", kFixA);
        EvaluatedField eb;
        DareLogic logic;
        ASSERT_EQ(logic.set_logic("(a&b)", false, nullptr), 0);
        a.field.logicSlot = logic.find_id("a");
        eb.field.logicSlot = logic.find_id("b");
        DareField* fields[] = {&a.field, &eb.field};
        TeraResult result("q", 0, 100, 255, nullptr);
        auto base = make_base(10);
        DareEvaluate ev(&result, 2, fields, &logic, false, nullptr, {}, true);
        ASSERT_GE(ev.init_parts(base.get()), 0);
        EXPECT_EQ(ev.do_evaluation(10), 0);
        DastParallelResource::set_multifield_eval_parts(1);
        // The records a raises, at (a's quality + b's 200) / 2; record 9,
        // which no recall raises, is never collected.
        std::map<int, std::set<unsigned>> expected;
        for (auto& [q, ids] : kFixA)
            for (unsigned r : ids) expected[(q * 100 + 200 * 100) / 200].insert(r);
        EXPECT_EQ(result_map(result), expected);
        EXPECT_EQ(eb.field.evaluations, 8);  // merged back from the parts' clones
    }
}

TEST(DareEvaluateTest, ManyOneRecordListsAgreeWithTheBestPerRecord) {
    // a: one candidate per record hit (some records twice, at two qualities,
    // and the last record of the base), so most of its lists run out early
    // in the sweep while b's one long list goes on; the records' qualities
    // are those of the best hit of each field.
    const unsigned n = 300;
    Recall ra, rb(1);
    rb[0].first = 240;
    for (unsigned r = 1; r < n; ++r) {
        if (r % 3 != 0) ra.push_back({100 + int(r % 150), {r}});
        if (r % 7 == 1) ra.push_back({90 + int(r % 11), {r}});
        if (r % 4 == 0 || r == n - 1) rb[0].second.push_back(r);
    }
    ra.push_back({255, {n - 1}});
    std::map<unsigned, int> bestA, bestB;
    for (auto& [q, ids] : ra)
        for (unsigned r : ids) bestA[r] = std::max(bestA[r], q);
    for (unsigned r : rb[0].second) bestB[r] = 240;
    std::map<int, std::set<unsigned>> expected;
    for (unsigned r = 1; r < n; ++r) {
        if (!bestA.count(r) && !bestB.count(r)) continue;
        expected[(bestA[r] * 100 + bestB[r] * 100) / 200].insert(r);
    }
    for (int parts : {1, 4}) {
        SCOPED_TRACE(parts);
        ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(parts), parts);
        Field a(0, "a", ra), b(1, "b", rb);
        EvalRun run = evaluate({&a, &b}, "(a&b)", int(n));
        DastParallelResource::set_multifield_eval_parts(1);
        ASSERT_EQ(run.rc, 0);
        EXPECT_EQ(result_map(*run.result), expected);
    }
}

TEST(DareEvaluateTest, PointListsSortedAtOnceAgreeWithTheHeapSweep) {
    // Without a context the point fields' record lists are sorted at once;
    // a context of every record sends the same lists through the heap. The
    // same records at the same qualities either way: records hit by two
    // candidates of one field (the better one counts), one-record lists,
    // the base's last record, and both the collector and named candidates.
    // The larger base sorts by counting passes, and most of its records
    // are hit by one field alone (their slots made from the list's value,
    // without the propagation); the plus logic blends instead of adding.
    struct Case {
        unsigned n;
        const char* logic;
        int minValue;  // low enough for the larger base's one-field records to be kept
    };
    for (const Case& t : {Case{400, "(a&b)", 150}, Case{30000, "(a&b)", 100}, Case{30000, "((a:b))", 100}}) {
        const unsigned n = t.n;
        auto [ra, rb] = pattern_recalls(n);
        for (unsigned r = 2; r < n; r += 9) ra.push_back({100 + int(r % 97), {r}});
        ra.push_back({250, {n - 1}});
        rb.push_back({205, {3, 4, 5, 6, 7, 8, 9, 10, 11, n - 1}});
        if (n > 400) {
            // Records hit by a alone, by b alone and by both.
            Recall lone(2);
            lone[0].first = 240;
            lone[1].first = 170;
            for (unsigned r = 1; r < n; r += 3) lone[r % 2].second.push_back(r);
            ra = lone;
            rb.assign(1, {230, {}});
            for (unsigned r = 2; r < n; r += 5) rb[0].second.push_back(r);
        }
        std::vector<uint32_t> every;
        for (unsigned r = 1; r < n; ++r) every.push_back(r);
        DastInfoList all;
        all.init_kind(int(every.size()), every.data(), false);
        for (int parts : {1, 4})
            for (bool strings : {true, false}) {
                SCOPED_TRACE(std::to_string(n) + t.logic + std::to_string(parts) +
                             (strings ? " strings" : " collector"));
                ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(parts), parts);
                Field a(0, "a", ra), b(1, "b", rb), a2(0, "a", ra), b2(1, "b", rb);
                EvalRun sorted = evaluate({&a, &b}, t.logic, int(n), t.minValue, strings);
                EvalRun heap = evaluate({&a2, &b2}, t.logic, int(n), t.minValue, strings, false, &all);
                DastParallelResource::set_multifield_eval_parts(1);
                ASSERT_EQ(sorted.rc, 0);
                ASSERT_EQ(heap.rc, 0);
                EXPECT_FALSE(result_map(*sorted.result).empty());
                EXPECT_EQ(result_map(*sorted.result), result_map(*heap.result));
            }
    }
}

TEST(DareEvaluateTest, LongestListMergedIntoTheSortedEntriesAsInTheHeapSweep) {
    // The sorted sweep keeps its longest list out of the sort and merges it
    // into the others' sorted entries. At a record that the longest list
    // (a at 220) shares with another list of the same field, the list first
    // in the lists' order sets the field: a's list at 250 before it, a's
    // list at 200 after it; b hits records of all three. The same records at
    // the same qualities as the heap sweep (a context of every record).
    const unsigned n = 6000;
    Recall ra(3), rb(1);
    ra[0].first = 220;
    ra[1].first = 250;
    ra[2].first = 200;
    rb[0].first = 230;
    for (unsigned r = 1; r < n; ++r) {
        if (r % 2 == 0) ra[0].second.push_back(r);
        if (r % 6 == 0 || r % 11 == 1) ra[1].second.push_back(r);
        if (r % 10 == 0 || r % 13 == 3) ra[2].second.push_back(r);
        if (r % 3 == 0) rb[0].second.push_back(r);
    }
    std::vector<uint32_t> every;
    for (unsigned r = 1; r < n; ++r) every.push_back(r);
    DastInfoList all;
    all.init_kind(int(every.size()), every.data(), false);
    for (const char* logic : {"(a&b)", "((a:b))"})
        for (int parts : {1, 4}) {
            SCOPED_TRACE(std::string(logic) + " parts " + std::to_string(parts));
            ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(parts), parts);
            Field a(0, "a", ra), b(1, "b", rb), a2(0, "a", ra), b2(1, "b", rb);
            EvalRun sorted = evaluate({&a, &b}, logic, int(n), 100);
            EvalRun heap = evaluate({&a2, &b2}, logic, int(n), 100, true, false, &all);
            DastParallelResource::set_multifield_eval_parts(1);
            ASSERT_EQ(sorted.rc, 0);
            ASSERT_EQ(heap.rc, 0);
            EXPECT_FALSE(result_map(*sorted.result).empty());
            EXPECT_EQ(result_map(*sorted.result), result_map(*heap.result));
        }
}

TEST(DareEvaluateTest, EvaluationWithoutPartsFails) {
    Field a(0, "a", kFixA);
    DareLogic logic;
    ASSERT_EQ(logic.set_logic("(a)", false, nullptr), 0);
    a.field.logicSlot = logic.find_id("a");
    DareField* fields[] = {&a.field};
    TeraResult result("q", 0, 10, 255, nullptr);
    DareEvaluate ev(&result, 1, fields, &logic, false, nullptr, {}, true);
    EXPECT_EQ(ev.do_evaluation(10), -1);  // init_parts was not called
    EXPECT_EQ(ev.init_parts(nullptr), -1);
    EXPECT_EQ(result.num_cands(), 0);
}

TEST(DareEvaluateTest, ManySlotsPutBackAgreeInOneAndFourParts) {
    // 4000 records: a and b recalled by record pattern, c evaluated on the
    // records (qualities 36..252 by record). c's floor is the result's
    // minimum 100, so records where c rates 36 fall below half of it and are
    // put back behind better slots, while several parts take at once.
    constexpr unsigned N = 4000;
    auto [recallA, recallB] = pattern_recalls(N);
    std::map<int, std::set<unsigned>> first;
    int firstEvaluations = 0;
    for (int parts : {1, 4}) {
        SCOPED_TRACE(parts);
        ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(parts), parts);
        Field a(0, "a", recallA), b(1, "b", recallB);
        ValueField values(N);
        DareField& c = values.c;
        values.rate();
        c.minValue = 0;
        DareLogic logic;
        ASSERT_TRUE(logic_of_three(&logic, &a.field, &b.field, &c));
        DareField* fields[] = {&a.field, &b.field, &c};
        TeraResult result("q", 100, 100000, 255, nullptr);
        auto base = make_base(int(N));
        DareEvaluate ev(&result, 3, fields, &logic, false, nullptr, {}, true);
        ASSERT_GE(ev.init_parts(base.get()), 0);
        EXPECT_EQ(ev.do_evaluation(10), 0);
        DastParallelResource::set_multifield_eval_parts(1);
        std::map<int, std::set<unsigned>> got = result_map(result);
        size_t records = 0;
        for (auto& [q, ids] : got) records += ids.size();
        if (parts == 1) {
            first = got;
            firstEvaluations = c.evaluations;
            EXPECT_GT(records, size_t(N / 2));
            EXPECT_GT(got.size(), 10u);
            EXPECT_GT(c.evaluations, 0);
        } else {
            EXPECT_EQ(got, first);
            EXPECT_EQ(c.evaluations, firstEvaluations);
        }
    }
}

TEST(DareEvaluateTest, HigherSlotsAreTakenFirst) {
    // 500 slots at 250 filed after 1500 at 200 (two blocks of that bucket):
    // with run limit 0 the 1000th slot taken stops, so the 999 candidates are
    // all 500 of 250 and 499 of 200.
    std::vector<unsigned> low, high;
    for (unsigned i = 1; i <= 1500; ++i) low.push_back(i);
    for (unsigned i = 1501; i <= 2000; ++i) high.push_back(i);
    Field a(0, "a", {{200, low}, {250, high}});
    CaptureReporter cap;
    AceReporter* old = AceReporter::use_default();
    AceReporter::set_as_default(&cap);
    EvalRun run = evaluate({&a}, "(a)", 2001, 0, true, false, nullptr, {}, 0);
    AceReporter::set_as_default(old);
    ASSERT_EQ(run.rc, 0);
    std::map<int, std::set<unsigned>> got = result_map(*run.result);
    EXPECT_EQ(got[250].size(), 500u);
    EXPECT_EQ(got[200].size(), 499u);
}

// The parts of an evaluation that reach the time limit each report it from
// their own thread; the reporter sees the messages one at a time.
TEST(DareEvaluateTest, PartsReportOneAtATime) {
    std::vector<unsigned> ids;
    for (unsigned r = 1; r < 40000; ++r) ids.push_back(r);
    const Recall all = {{200, ids}};
    Field a(0, "a", all), b(1, "b", all);
    AceOverlapReporter rep(true);
    ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(4), 4);
    EvalRun run = evaluate({&a, &b}, "(a&b)", 40000, 0, true, false, nullptr, {}, 0);
    DastParallelResource::set_multifield_eval_parts(1);
    EXPECT_GE(rep.calls, 2) << "several parts break at the time limit";
    EXPECT_EQ(rep.overlaps, 0);
}

TEST(DareEvaluateTest, CollectorDropsSlotsOutOfReachWithTheSameResult) {
    // 3000 records: a and b recalled by record pattern, c recalled for none
    // and evaluated on every record (36..252 by its value, below its base of
    // 252). Without strings the collector keeps every record that can reach
    // the result; dropping slots below the rising threshold, and ending the
    // walk once the highest slot left is below it, must leave the same
    // groups, at every minimum, distance and number of candidates.
    constexpr unsigned N = 3000;
    auto [recallA, recallB] = pattern_recalls(N);
    struct Case {
        int minValue, maxDist, numCands;
        bool rises;  // the threshold rises above the minimum as records are collected
    };
    const Case cases[] = {
        {100, 255, 100000, false}, {100, 20, 100000, true}, {150, 255, 4, true}, {0, 40, 2, true}};
    SwitchesOff switchOff{{"EVALUATE_DISABLE_PRUNING"}};
    for (const Case& k : cases)
        for (int parts : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "min " << k.minValue << " dist " << k.maxDist << " cands "
                                            << k.numCands << " parts " << parts);
            std::map<int, std::set<unsigned>> got[2];
            int evaluations[2] = {0, 0};
            bool ended[2] = {false, false};
            for (int pruned = 0; pruned < 2; ++pruned) {
                AceTracer::set("EVALUATE_DISABLE_PRUNING", pruned ? 0 : 1);
                ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(parts), parts);
                Field a(0, "a", recallA), b(1, "b", recallB), none(2, "c", {});
                ValueField values(N);
                DareField& c = values.c;
                c.set_graph(none.graph);  // a recall without candidates: the base bounds every value
                values.rate();
                c.minValue = 252;
                DareLogic logic;
                ASSERT_TRUE(logic_of_three(&logic, &a.field, &b.field, &c));
                std::string messages;
                got[pruned] = evaluate_fields({&a.field, &b.field, &c}, &logic, int(N), k.minValue,
                                              k.numCands, k.maxDist, &messages);
                ended[pruned] = messages.find("every slot left below the threshold") != std::string::npos;
                evaluations[pruned] = c.evaluations;
            }
            EXPECT_FALSE(got[0].empty());
            EXPECT_EQ(got[1], got[0]);
            // Without the shortcuts every slot is taken; with them, once the
            // threshold has risen, the walk ends with slots still filed
            // (one part: the time analysis is the calling thread's).
            EXPECT_FALSE(ended[0]);
            if (k.rises && parts == 1) {
                EXPECT_TRUE(ended[1]);
            }
            // Refining fewer records is the point.
            if (k.rises)
                EXPECT_LT(evaluations[1], evaluations[0]);
            else
                EXPECT_LE(evaluations[1], evaluations[0]);
        }
}

TEST(DareEvaluateTest, RecordsBelowAFieldsCeilingAreDroppedUnreadWithTheSameResult) {
    // 3000 records: a and b recalled by record pattern, c recalled for none
    // and rated on every record at 20 x its value (20..140), far below its
    // base of 252. With c's ceiling at 140 (the best it gives), a record
    // that a and b leave below the threshold even with c at 140 is dropped
    // before c is read; the groups must be those of the evaluation without
    // the shortcuts and of the pruned one without the ceiling, under the
    // sum and the plus logic, in one part and in four.
    constexpr unsigned N = 3000;
    auto [recallA, recallB] = pattern_recalls(N);
    const LogicCuts cases[] = {{"(a&b&c)", 150, 255, 100000},
                               {"(a&b&c)", 100, 20, 100000},
                               {"(a&b&c)", 100, 255, 4},
                               {"((a:b:c))", 150, 50, 10}};
    SwitchesOff switchOff{{"EVALUATE_DISABLE_PRUNING"}};
    for (const LogicCuts& k : cases)
        for (int parts : {1, 4}) {
            SCOPED_TRACE(testing::Message() << k.logic << " min " << k.minValue << " dist " << k.maxDist
                                            << " cands " << k.numCands << " parts " << parts);
            // 0: no shortcuts, 1: pruned without a ceiling, 2: with c's ceiling.
            std::map<int, std::set<unsigned>> got[3];
            int evaluations[3] = {0, 0, 0};
            std::string messages[3];
            for (int run = 0; run < 3; ++run) {
                AceTracer::set("EVALUATE_DISABLE_PRUNING", run == 0);
                ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(parts), parts);
                Field a(0, "a", recallA), b(1, "b", recallB), none(2, "c", {});
                ValueField values(N);
                DareField& c = values.c;
                values.unrecalled(none.graph, run == 2 ? 140 : -1);
                EXPECT_EQ(c.get_ceiling(), run == 2 ? 140 * c.weight : -1);
                DareLogic logic;
                ASSERT_TRUE(logic_of_three(&logic, &a.field, &b.field, &c, k.logic));
                got[run] = evaluate_fields({&a.field, &b.field, &c}, &logic, int(N), k.minValue, k.numCands,
                                           k.maxDist, &messages[run]);
                evaluations[run] = c.evaluations;
            }
            EXPECT_FALSE(got[0].empty());
            EXPECT_EQ(got[1], got[0]);
            EXPECT_EQ(got[2], got[0]);
            EXPECT_LT(evaluations[2], evaluations[1]);
            EXPECT_EQ(messages[1].find("dropped by the fields' ceilings"), std::string::npos);
            if (parts == 1) {
                EXPECT_NE(messages[2].find("dropped by the fields' ceilings"), std::string::npos);
            }
        }
}

// The number in the time analysis's "%i slots dropped by the fields'
// ceilings."; -1 without that message.
int ceiling_drops(const std::string& messages) {
    const size_t at = messages.find(" slots dropped by the fields' ceilings.");
    if (at == std::string::npos) return -1;
    const size_t line = messages.rfind('\n', at);
    return std::atoi(messages.c_str() + (line == std::string::npos ? 0 : line + 1));
}

TEST(DareEvaluateTest, CeilingDropsKeepTheRecordsAtEveryMinimum) {
    // c's ceiling of 140 is the exact rating of its records of value 7, so
    // the root at the ceilings is the exact root of those records: at every
    // minimum of a range, with the threshold at the minimum all along, the
    // records that reach it exactly must stay (a bound one point too low
    // drops some of them at some minimum). The sum and the plus logic, the
    // plus weight at 0 and at 80.
    constexpr unsigned N = 1200;
    auto [recallA, recallB] = pattern_recalls(N);
    const int previous = DareLogic::get_plus_weight();
    SwitchesOff switchOff{{"EVALUATE_DISABLE_PRUNING"}};
    for (const char* logicText : {"((a:b:c))", "(a&b&c)"})
        for (const int plusWeight : {0, 80}) {
            DareLogic::set_plus_weight(plusWeight);
            int64_t dropped = 0;
            for (int minValue = 150; minValue <= 215; ++minValue) {
                SCOPED_TRACE(testing::Message()
                             << logicText << " plus weight " << plusWeight << " min " << minValue);
                std::map<int, std::set<unsigned>> got[2];
                for (int run = 0; run < 2; ++run) {
                    AceTracer::set("EVALUATE_DISABLE_PRUNING", run == 0);
                    Field a(0, "a", recallA), b(1, "b", recallB), none(2, "c", {});
                    ValueField values(N);
                    values.unrecalled(none.graph, 140);
                    DareLogic logic;
                    ASSERT_TRUE(logic_of_three(&logic, &a.field, &b.field, &values.c, logicText));
                    std::string messages;
                    got[run] = evaluate_fields({&a.field, &b.field, &values.c}, &logic, int(N), minValue,
                                               100000, 255, &messages);
                    if (run == 1) dropped += std::max(ceiling_drops(messages), 0);
                }
                ASSERT_EQ(got[1], got[0]);
            }
            EXPECT_GT(dropped, 0) << logicText << " plus weight " << plusWeight;
        }
    DareLogic::set_plus_weight(previous);
}

TEST(DareEvaluateTest, OneListRecordsDroppedByTheCeilingsAsInTheHeapSweep) {
    // The sorted sweep files a record that one list alone hits by its list's
    // verdict, found once; the heap sweep (a context of every record) rates
    // each record. a and b by record pattern, many records hit by one of
    // them, c recalled for none at a ceiling of 140 below its base of 252:
    // the same records at the same qualities, and as many slots dropped by
    // the ceilings, under the sum and the plus logic.
    constexpr unsigned N = 3000;
    auto [recallA, recallB] = pattern_recalls(N);
    recallA.push_back({240, {}});
    for (unsigned r = 2; r < N; r += 7) recallA.back().second.push_back(r);
    std::vector<uint32_t> every;
    for (unsigned r = 1; r < N; ++r) every.push_back(r);
    DastInfoList all;
    all.init_kind(int(every.size()), every.data(), false);
    const std::pair<const char*, int> cases[] = {
        {"(a&b&c)", 135}, {"(a&b&c)", 190}, {"((a:b:c))", 175}, {"((a:b:c))", 190}};
    for (const auto& [logicText, minValue] : cases) {
        SCOPED_TRACE(testing::Message() << logicText << " min " << minValue);
        std::map<int, std::set<unsigned>> got[2];
        int drops[2] = {0, 0};
        for (int heap = 0; heap < 2; ++heap) {
            Field a(0, "a", recallA), b(1, "b", recallB), none(2, "c", {});
            ValueField values(N);
            DareField& c = values.c;
            values.unrecalled(none.graph, 140);
            DareLogic logic;
            ASSERT_TRUE(logic_of_three(&logic, &a.field, &b.field, &c, logicText));
            std::string messages;
            got[heap] = evaluate_fields({&a.field, &b.field, &c}, &logic, int(N), minValue, 100000, 255,
                                        &messages, heap ? &all : nullptr);
            drops[heap] = ceiling_drops(messages);
        }
        EXPECT_FALSE(got[0].empty());
        EXPECT_EQ(got[0], got[1]);
        EXPECT_GT(drops[0], 0);
        EXPECT_EQ(drops[0], drops[1]);
    }
}

TEST(DareEvaluateTest, ACeilingIsTheRescaleTablesBestUpToItsQuality) {
    // A falling table: the ceiling of quality q is the table's highest entry
    // over 0..q, not the entry at q; none without a weight or a quality.
    Field a(0, "a", {{200, {1}}});
    DareField& f = a.field;
    ASSERT_NE(f.rescaleShape, nullptr);
    for (int q = 0; q < 256; ++q) f.rescaleShape->table[q] = q < 100 ? 180 - q : q;
    f.weight = 3;
    f.set_ceiling(150);
    EXPECT_EQ(f.ceilingQuality, 150);
    EXPECT_EQ(f.get_ceiling(), 180 * 3);
    f.set_ceiling(220);
    EXPECT_EQ(f.get_ceiling(), 220 * 3);
    f.set_ceiling(-1);
    EXPECT_EQ(f.get_ceiling(), -1);
    f.weight = 0;
    f.set_ceiling(150);
    EXPECT_EQ(f.get_ceiling(), -1);
    // The ceiling belongs to the graph it was found with.
    f.weight = 1;
    f.set_ceiling(150);
    f.set_graph(nullptr);
    EXPECT_EQ(f.get_ceiling(), -1);
}

// Rates a value by its key alone: 36 x (key % 7 + 1).
class KeyQuery : public TeraQuery {
  public:
    int eval_id(int key) override { return 36 * (std::max(key, 0) % 7 + 1); }
    int eval(const char*) override { return 0; }
};

TEST(DareEvaluateTest, FieldsRatedOneAtATimeReadTheLaterOnlyWithinReach) {
    // 3000 records: a and b recalled by record pattern, c (a value of its
    // own per record, each rated by a reevaluation: 36 to 252) and d (13
    // values, all in the quality cache, but counted as more values than c
    // has) recalled for none and rated on every record below their base of
    // 252. c has fewer values, so it is rated first; d must be read only on
    // the records c left within reach of the threshold, and the groups must
    // be those of the evaluation without the shortcuts.
    constexpr unsigned N = 3000;
    auto [recallA, recallB] = pattern_recalls(N);
    struct Case {
        int minValue, maxDist, numCands;
    };
    const Case cases[] = {{200, 255, 100000}, {190, 20, 100000}, {150, 255, 4}};
    SwitchesOff switchOff{{"EVALUATE_DISABLE_PRUNING"}};
    KeyQuery query;
    query.count = -1;  // on the stack: never deleted by its holders
    for (const Case& k : cases)
        for (int parts : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "min " << k.minValue << " dist " << k.maxDist << " cands "
                                            << k.numCands << " parts " << parts);
            std::map<int, std::set<unsigned>> got[2];
            for (int pruned = 0; pruned < 2; ++pruned) {
                AceTracer::set("EVALUATE_DISABLE_PRUNING", pruned ? 0 : 1);
                ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(parts), parts);
                Field a(0, "a", recallA), b(1, "b", recallB), noneC(2, "c", {}), noneD(3, "d", {});
                ValueField cv(N, 2, "c", N - 1), dv(N, 3, "d", 13);
                dv.bf.numValues = 2 * int64_t(N);
                DareField& c = cv.c;
                DareField& d = dv.c;
                c.set_graph(noneC.graph);
                d.set_graph(noneD.graph);
                c.new_qual_cache();
                ASSERT_EQ(c.set_query(&query), 0);
                d.new_qual_cache();
                for (int v = 1; v <= 13; ++v) d.qualCache->set_quality(v, 140 + 8 * v, 140 + 8 * v);
                c.minValue = d.minValue = 252;
                evaluate_four({&a.field, &b.field, &c, &d}, "(a&b&c&d)", int(N), k.minValue, k.numCands,
                              k.maxDist, &got[pruned]);
                if (pruned) {
                    EXPECT_GT(c.reevaluations, 0) << "c's values are rated by reevaluations";
                    // d is read on fewer records than c: only where c did not
                    // drop the record (reading every field's cached value
                    // first would read d on every record, before c's
                    // reevaluation).
                    EXPECT_GT(d.evaluations, 0);
                    EXPECT_LT(d.evaluations, c.evaluations);
                }
            }
            EXPECT_FALSE(got[0].empty());
            EXPECT_EQ(got[1], got[0]);
        }
}

// The number in the time analysis's "%lld records taken from record
// lists."; 0 without that message.
int64_t listed_records(const std::string& messages) {
    const size_t at = messages.find(" records taken from record lists.");
    if (at == std::string::npos) return 0;
    const size_t line = messages.rfind('\n', at);
    return std::atoll(messages.c_str() + (line == std::string::npos ? 0 : line + 1));
}

TEST(DareEvaluateTest, LoneRecordsTakenFromRecordListsGiveTheSameResult) {
    // 3000 records: a recalled by record pattern and at 240 on every third
    // record (many lists of one shape), c (7 values, 20..140, or 36..252
    // with a second c) and d (13 values, 148..244) recalled for none and
    // rated on every record below their base of 252. In one part the sweep
    // files a's lone records in record lists and the walk rates c on them
    // in a loop of its own, a record within reach going on to d as a slot
    // of its own; four parts file a slot per record. The groups must be
    // those of the evaluation without the shortcuts, with and without c's
    // ceiling, under the sum and the plus logic, at cuts where the
    // threshold rises during the walk.
    constexpr unsigned N = 3000;
    Recall recallA = pattern_recalls(N).first;
    recallA.push_back({240, {}});
    for (unsigned r = 3; r < N; r += 3) recallA.back().second.push_back(r);
    struct Case {
        const char* logic;
        int minValue, maxDist, numCands;
        int ceiling;  // c's, or -1 for c rated 36..252 with no ceiling
    };
    const Case cases[] = {{"(a&c&d)", 150, 255, 100000, 140}, {"(a&c&d)", 100, 20, 100000, 140},
                          {"(a&c&d)", 100, 255, 4, -1},       {"(a&c&d)", 180, 30, 100000, -1},
                          {"((a:c:d))", 150, 50, 10, 140},    {"((a:c:d))", 120, 255, 3, -1}};
    SwitchesOff switchOff{{"EVALUATE_DISABLE_PRUNING"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.logic << " min " << k.minValue << " dist " << k.maxDist
                                        << " cands " << k.numCands << " ceiling " << k.ceiling);
        // 0: no shortcuts, 1: pruned in one part (record lists), 2: in four.
        std::map<int, std::set<unsigned>> got[3];
        std::string messages[3];
        int evaluations[3][2] = {};
        for (int run = 0; run < 3; ++run) {
            AceTracer::set("EVALUATE_DISABLE_PRUNING", run == 0);
            ASSERT_EQ(DastParallelResource::set_multifield_eval_parts(run == 2 ? 4 : 1), run == 2 ? 4 : 1);
            Field a(0, "a", recallA), noneC(1, "c", {}), noneD(2, "d", {});
            ValueField cv(N, 1, "c"), dv(N, 2, "d", 13);
            DareField& c = cv.c;
            DareField& d = dv.c;
            if (k.ceiling >= 0) {
                cv.unrecalled(noneC.graph, k.ceiling);
            } else {
                c.set_graph(noneC.graph);
                cv.rate();
                c.minValue = 252;
            }
            d.set_graph(noneD.graph);
            d.new_qual_cache();
            for (int v = 1; v <= 13; ++v) d.qualCache->set_quality(v, 140 + 8 * v, 140 + 8 * v);
            d.minValue = 252;
            DareLogic logic;
            ASSERT_EQ(logic.set_logic(k.logic, false, nullptr), 0);
            a.field.logicSlot = logic.find_id("a");
            c.logicSlot = logic.find_id("c");
            d.logicSlot = logic.find_id("d");
            got[run] = evaluate_fields({&a.field, &c, &d}, &logic, int(N), k.minValue, k.numCands, k.maxDist,
                                       &messages[run]);
            evaluations[run][0] = c.evaluations;
            evaluations[run][1] = d.evaluations;
        }
        EXPECT_FALSE(got[0].empty());
        EXPECT_EQ(got[1], got[0]);
        EXPECT_EQ(got[2], got[0]);
        EXPECT_EQ(listed_records(messages[0]), 0);
        EXPECT_EQ(listed_records(messages[2]), 0);
        EXPECT_GT(listed_records(messages[1]), 0);
        // d is read only where c left a listed record within reach.
        EXPECT_GT(evaluations[1][1], 0);
        EXPECT_LT(evaluations[1][1], evaluations[1][0]);
    }
}

namespace {

// A Levenshtein query that logs, in order, the strings it makes a signature
// of for its bounds ('b', then the string) and those it rates ('e').
class CountingQuery : public TeraQuery {
  public:
    explicit CountingQuery(const char* text)
        : inner(text, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, nullptr, 0) {
        inner.count = -1;
    }
    int eval_id(int) override { return -2; }
    int eval(const char* s) override {
        note('e', s);
        return inner.eval(s);
    }
    const void* bound_key() const override { return inner.bound_key(); }
    uint64_t signature(const char* s) override {
        note('b', s);
        return inner.signature(s);
    }
    int bound(uint64_t sig) override { return inner.bound(sig); }
    // The bound from stored token counts, when the test gives the field
    // counts (no string is read for it, so nothing is noted).
    bool count_bound(const unsigned char* classOf, TeraCountBound* out) const override {
        return fromCounts && inner.count_bound(classOf, out);
    }
    void note(char kind, const char* s) {
        std::lock_guard<std::mutex> hold(mutex);  // the parts rate at once
        log.push_back(kind + std::string(s));
    }
    TeraStandardQuery inner;
    std::mutex mutex;
    std::vector<std::string> log;
    bool fromCounts = false;
};

// Field c evaluated on the records 1..n-1 by its query: an ADVANCED field
// with strings, record r holding value r % kinds + 1, whose string is
// strings[value].
struct StringField {
    StringField(unsigned n, const std::vector<std::string>& strings)
        : owner(2, "c", 0), c(2, &bf, &owner, 0) {
        const auto kinds = unsigned(strings.size() - 1);
        bf.set_name("c");
        bf.fieldType = DastFieldFlags::ADVANCED_FEATURES | DastStorageType::FULL | DastStorageType::ORIGINAL |
                       DastFieldFlags::HAS_VALUES;
        bf.numRows = n;
        bf.numValues = bf.numEntries = int64_t(strings.size());
        auto* index = new TeraIndex;
        for (unsigned i = 0; i < strings.size(); ++i) index->set_line(i, strings[i].c_str(), 0);
        bf.set_string_storage(new DastStringStorage(index));
        std::vector<AceBulk::List*> lists(n, nullptr);
        for (unsigned r = 1; r < n; ++r) bulk.append(&lists[r], r % kinds + 1);
        bf.entryToBase = new AceIdMap();
        EXPECT_GE(bf.entryToBase->build(n, lists.data()), 0);
        EXPECT_EQ(c.rebuild_shape(), 0);
    }
    // Stored token counts for the values whose number has the given
    // remainder by step (step 1: every value), in classes that put the
    // tokens from 'a' + 27 on together.
    void keep_counts(const std::vector<std::string>& strings, unsigned step, unsigned remainder) {
        unsigned char classOf[256];
        for (int t = 0; t < 256; ++t) classOf[t] = (unsigned char)std::clamp(t - 'a', 0, 27);
        std::vector<uint64_t> words(strings.size(), 0);
        for (size_t v = 1; v < strings.size(); ++v)
            if (v % step == remainder)
                words[v] = TeraWord::pack_counts(reinterpret_cast<const unsigned char*>(strings[v].c_str()),
                                                 classOf);
        bf.set_value_counts(std::make_shared<TeraValueCounts>(classOf, std::move(words)));
    }
    AceBulk bulk;
    DastBaseField bf;
    TestOwner owner;
    DareField c;
};

}  // namespace

TEST(DareEvaluateTest, ValuesBoundedBeforeTheComparisonGiveTheSameResult) {
    // 3000 records: a and b recalled by record pattern, d (13 values, all in
    // the quality cache, rated first) and c (60 strings of 2 to 15 tokens,
    // each on 50 records, rated by a Levenshtein query) recalled for none and
    // rated on every record below their base of 252. With the bound, a value
    // whose token counts keep its record below the threshold is not
    // compared; its bound stays cached, and a later record of the value that
    // needs less than the bound (d rated it higher) gets the comparison. The
    // groups must be those of the evaluation that compares every value,
    // under the sum and the plus logic, in one part and in several, and the
    // same in every run: the parts take slots in an order of their own and
    // raise the threshold as they finish records.
    constexpr unsigned N = 3000;
    // Named, not bound: a lambda may not capture a binding in clang 14.
    const std::pair<Recall, Recall> recalls = pattern_recalls(N);
    const Recall &recallA = recalls.first, &recallB = recalls.second;
    // c's strings rate at most its base: the walk takes a field's base as the
    // most it gives a record it did not recall, and a value above it would
    // make the drops below the threshold inexact (which records were lost
    // would then depend on the threshold when they were met).
    std::vector<std::string> strings = {""};
    std::set<std::string> distinct;
    std::mt19937 rng(99);
    TeraStandardQuery rating("abcdefgh", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, nullptr, 0);
    rating.count = -1;  // on the stack: never deleted by its holders
    while (strings.size() <= 60) {
        std::string s = "abcdefgh";
        s.resize(size_t(2 + rng() % 14), 'a');
        for (char& ch : s)
            if (rng() % 4 == 0) ch = char('a' + rng() % 20);
        if (rating.eval(s.c_str()) <= 252 && distinct.insert(s).second) strings.push_back(s);
    }
    // Every cut: the minimum, the distance below the best and the number of
    // candidates (the fourth best quality held by several records).
    const LogicCuts cases[] = {{"(a&b&c&d)", 200, 255, 100000},
                               {"(a&b&c&d)", 150, 20, 100000},
                               {"(a&b&c&d)", 100, 255, 4},
                               {"((a:b:c:d))", 150, 50, 10}};
    SwitchesOff switchOff{{"EVALUATE_DISABLE_VALUE_BOUND", "EVALUATE_DISABLE_PRUNING"}};
    struct Run {
        std::map<int, std::set<unsigned>> got;
        std::vector<std::string> log;  // the query's calls
        size_t compared = 0;
        int bounds = 0;
    };
    // counts: 0 none (every bound from a signature of the string), 1 stored
    // token counts for every value, 2 for every other value.
    auto evaluate = [&](const LogicCuts& k, int parts, bool bounded, bool pruned, int counts = 0) {
        Run run;
        AceTracer::set("EVALUATE_DISABLE_VALUE_BOUND", bounded ? 0 : 1);
        AceTracer::set("EVALUATE_DISABLE_PRUNING", pruned ? 0 : 1);
        EXPECT_EQ(DastParallelResource::set_multifield_eval_parts(parts), parts);
        CountingQuery query("abcdefgh");  // outlives the field that holds it
        query.count = -1;                 // on the stack: never deleted by its holders
        Field a(0, "a", recallA), b(1, "b", recallB), none(2, "c", {}), noneD(3, "d", {});
        StringField sf(N, strings);
        if (counts > 0) sf.keep_counts(strings, unsigned(counts), 0);
        query.fromCounts = counts > 0;
        DareField& c = sf.c;
        c.set_graph(none.graph);
        c.new_qual_cache();
        ValueField dv(N, 3, "d", 13);
        DareField& d = dv.c;
        d.set_graph(noneD.graph);
        d.new_qual_cache();
        for (int v = 1; v <= 13; ++v) d.qualCache->set_quality(v, 140 + 8 * v, 140 + 8 * v);
        d.minValue = 252;
        EXPECT_EQ(c.set_query(&query), 0);
        c.minValue = 252;
        evaluate_four({&a.field, &b.field, &c, &d}, k.logic, int(N), k.minValue, k.numCands, k.maxDist,
                      &run.got);
        run.log = query.log;
        for (const std::string& e : run.log) run.compared += e[0] == 'e';
        run.bounds = c.bounds;  // with parts, their counts merged back
        return run;
    };
    // The pruned walk with and without the bounds (counts as for evaluate):
    // both give the reference's records, only the bounded one bounds.
    auto exact_and_bounded = [&](const LogicCuts& k, int parts, int counts, const Run& reference) {
        std::pair<Run, Run> runs{evaluate(k, parts, false, true, counts),
                                 evaluate(k, parts, true, true, counts)};
        EXPECT_EQ(runs.first.got, reference.got);
        EXPECT_EQ(runs.second.got, reference.got);
        EXPECT_EQ(runs.first.bounds, 0);
        EXPECT_GT(runs.second.bounds, 0);
        return runs;
    };
    bool comparedLater = false;
    for (const LogicCuts& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.logic << " min " << k.minValue << " dist " << k.maxDist << " cands " << k.numCands);
        // One part, every slot walked and every value compared.
        const Run reference = evaluate(k, 1, false, false);
        EXPECT_FALSE(reference.got.empty());
        EXPECT_EQ(reference.bounds, 0);
        for (int parts : {1, 4, 16})
            for (int run = 0; run < (parts == 1 ? 1 : 6); ++run) {
                SCOPED_TRACE(testing::Message() << "parts " << parts << " run " << run);
                const auto [exact, bounded] = exact_and_bounded(k, parts, 0, reference);
                // Each part's copy of c compares and bounds on its own, so
                // only one part's counts are told.
                if (parts > 1) continue;
                // One part: fewer comparisons; every value is bounded at most
                // once and compared at most once; some value bounded on one
                // record is compared on a later one.
                EXPECT_LT(bounded.compared, exact.compared);
                std::map<std::string, std::vector<size_t>> calls;
                for (size_t i = 0; i < bounded.log.size(); ++i) calls[bounded.log[i]].push_back(i);
                for (auto& [call, at] : calls) EXPECT_EQ(at.size(), 1u) << call;
                for (auto& [call, at] : calls) {
                    if (call[0] != 'b') continue;
                    auto e = calls.find("e" + call.substr(1));
                    if (e != calls.end() && e->second[0] > at[0] + 1) comparedLater = true;
                }
            }
        // The bounds from stored counts (no string read for them: no
        // signature made where every value has counts), for all values or
        // every other one (the rest by their signatures): the same groups.
        for (int counts : {1, 2})
            for (int parts : {1, 4}) {
                SCOPED_TRACE(testing::Message() << "counts " << counts << " parts " << parts);
                const auto [exact, bounded] = exact_and_bounded(k, parts, counts, reference);
                if (parts > 1) continue;
                EXPECT_LT(bounded.compared, exact.compared);
                const size_t signatures =
                    size_t(std::count_if(bounded.log.begin(), bounded.log.end(),
                                         [](const std::string& e) { return e[0] == 'b'; }));
                if (counts == 1)
                    EXPECT_EQ(signatures, 0u);
                else
                    EXPECT_GT(signatures, 0u);
            }
    }
    EXPECT_TRUE(comparedLater);
    // A value of c rated above c's base (the query itself, 255) breaks what
    // the drops rest on: the evaluation says so.
    strings.push_back("abcdefgh");
    const std::string messages = time_analysis_messages([&] { evaluate(cases[1], 1, false, true); });
    EXPECT_NE(messages.find("rated above a field's base value"), std::string::npos);
}

// The merge of a group's record lists gives what sorting the whole gives:
// runs of any count (odd ones left over in a round), empty runs, ids shared
// between runs and repeated within one.
TEST(DareEvaluateTest, MergedRunsEqualTheSortedDistinctIds) {
    const std::vector<std::vector<std::vector<unsigned>>> cases = {
        {},
        {{5}},
        {{1, 2, 3}},
        {{4, 9}, {1, 9, 12}},
        {{2, 2, 7}, {}, {1, 7, 7}},
        {{30}, {20}, {10}, {20}, {5}},
        {{}, {3, 4}, {}, {}},
        {{1, 5, 9, 13}, {2, 6, 10}, {3, 7}, {4, 8, 12, 16}, {1, 16}, {0, 17}, {11}},
    };
    std::vector<unsigned> buffer;  // reused from case to case, as by the evaluation
    auto check = [&](const std::vector<std::vector<unsigned>>& lists) {
        std::vector<unsigned> infos;
        std::vector<size_t> runs;
        for (const auto& l : lists) {
            runs.push_back(infos.size());
            infos.insert(infos.end(), l.begin(), l.end());
        }
        std::vector<unsigned> expected = infos;
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        const size_t size = infos.size();
        const int k = dare_merge_runs(&infos, &runs, &buffer);
        ASSERT_EQ(infos.size(), size);
        ASSERT_EQ(k, int(expected.size()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), infos.begin()));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size() << " runs");
        check(c);
    }
    // Many runs of a few records each, as a street's values give (past 16
    // runs and 256 ids sorted by counting passes), small ids and ids up to
    // 32 bits.
    unsigned seed = 7;
    auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 400u; };
    for (int round = 0; round < 40; ++round) {
        std::vector<std::vector<unsigned>> lists(size_t(1 + (round % 20) * 13));
        for (auto& l : lists) {
            for (unsigned n = next() % 6; n > 0; --n)
                l.push_back(round < 20 ? next() : next() << 22 | next() << 11 | next());
            std::sort(l.begin(), l.end());
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        check(lists);
    }
}
