// A free-form address searched end to end: the free-search scan of each
// address field over the whole text, resolved to records, goes through one
// flex evaluation; the record whose street, number and city the words name
// comes first, whatever the order of the words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dare/flex/dare_flex_eval.h"
#include "dare/result/dare_field.h"
#include "dare/session/dare_session_test_support.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

using namespace dare_session_test;

// Builds the evaluation by hand from its parts, without a session, so that a test can vary the
// text and the collect setting alone.
class FlexAddressTest : public AceTempDirTest {
  protected:
    // The records of the best candidate of a search of text.
    std::vector<unsigned> best_records(DastBase* base, const std::string& text, int parts) {
        // Owns the fields for the whole function. The input and the outputs hold raw pointers to
        // them, and being declared first they are destroyed after the evaluation.
        std::vector<std::unique_ptr<DareField>> fields;
        DareFlexInput in;
        TeraScanGraph* all = nullptr;
        for (int f = 0; f < 3; ++f) {
            fields.push_back(std::make_unique<DareField>(f, base->get_field(f), nullptr, base->get_num_records()));
            in.fields.push_back(fields.back().get());
            in.weights.push_back(100);
            TeraScanGraph* g = base->get_field(f)->full_scan_resolve(DastOptions::FS_DETECT, text.c_str(), nullptr,
                                                                     false, 0, nullptr);
            // A field in which the scan finds nothing contributes no graph and is left out of the
            // merge.
            if (!g) continue;
            // The tag has to be set before the merge, as afterwards the edges of all three fields
            // lie in one graph.
            g->set_edge_tags(f);
            if (!all)
                all = g;
            else
                all->merge_positions(g);
        }
        // A function that returns a value cannot use ASSERT_NE, so the failure is recorded here
        // and the next line leaves.
        EXPECT_NE(all, nullptr);
        if (!all) return {};
        in.graph = all;
        auto* state = new DareFlexState(1, 1, 0, TeraEval::MEAN, base->get_num_fields(), base->get_num_records());
        // The number of parts is known once the input has its graph, hence the assignment to
        // in.graph before this.
        state->set_num_parts(in.num_parts());
        for (int i = 0; i < in.num_parts(); ++i) {
            AceAttach a;
            // Part i is the text between positions i and i + 1 of the merged graph; a null text is
            // passed on with length 0.
            const char* s = all->get_substring(i, i + 1, &a);
            state->set_part_text(i, s, s ? int(std::strlen(s)) : 0);
        }
        state->add_or_group(7);
        DareFlexEval eval(state, base, nullptr, true);
        state->release();  // the evaluation holds it
        eval.inputs().push_back(in);
        for (int f = 0; f < 3; ++f) {
            DareFlexOutput o;
            o.bfid = f;
            o.weight = 100;
            o.relevance = DareFlexOutputField::OPTIONAL;
            o.evaluation = DareFlexOutputField::PRIMARY;
            // Output f is linked to the field object with the same index, the one that was also
            // put into the input.
            o.linked.push_back(fields[size_t(f)].get());
            o.linkedFirstPart.push_back(0);
            eval.outputs().push_back(o);
            // The output is registered twice, with the evaluation and with its state.
            eval.state()->add_output(o);
        }
        // The setting is static and shared by the process, so the old value is put back after the
        // evaluation. The check in between is an EXPECT, which does not leave the function before
        // that happens.
        const int before = DastParallelResource::get_flexform_collect_parts();
        DastParallelResource::set_flexform_collect_parts(parts);
        TeraResult result(text.c_str(), 1, 10, 255, nullptr);
        EXPECT_EQ(eval.evaluate(&result, nullptr, nullptr), 0);
        DastParallelResource::set_flexform_collect_parts(before);
        // The input refers to the graph by raw pointer, so it is released after the evaluation has
        // run.
        TeraScanGraph::release(all);
        result.high_first();
        // No candidate gives an empty list, which then fails the comparison in the test.
        if (!result.groups || !result.groups->head) return {};
        const unsigned* v = nullptr;
        // The records are copied out because v points to memory of the result, which ends with
        // this function. A negative count is treated as none.
        const int n = result.groups->head->get_infos(&v);
        return std::vector<unsigned>(v, v + std::max(n, 0));
    }
};

// Record 3, counting rows from 1, is the one row that agrees in all three fields. Row 4 differs in
// the street and row 5 in the number, so both share two fields with the query and are its closest
// rivals.
TEST_F(FlexAddressTest, TheNamedRecordComesFirstInAnyWordOrder) {
    AceCollectReporter rep;
    Base b = build_base(dir_,
                        {{"street", "basic|changing|full|original"},
                         {"number", "basic|changing|full|original"},
                         {"city", "basic|changing|full|original"}},
                        {{"gartenweg", "12", "bonn"},
                         {"hauptstrasse", "3", "ulm"},
                         {"hauptstrasse", "12", "berlin"},
                         {"ringstrasse", "12", "berlin"},
                         {"hauptstrasse", "7", "berlin"}},
                        &rep);
    ASSERT_NE(b, nullptr) << rep.text();
    // The second text also misspells the street. Expecting exactly {3} means that no other record
    // may tie for the best candidate, with either collect setting.
    for (const char* text : {"hauptstrasse 12 berlin", "berlin hauptstrase 12", "12 berlin hauptstrasse"})
        for (int parts : {1, 4}) EXPECT_EQ(best_records(b.get(), text, parts), std::vector<unsigned>{3}) << text;
}

}  // namespace
