// The session's flex form. DastSession is declared by the session, which the
// flex evaluation builds on; its flex form lives here, with the evaluation
// it runs (one library, so the session calls it like any member).
//
// Every input field's query is scanned over the base fields it searches
// (its own and its free-search fields) into one scan graph whose edges name
// their base field; each edge is resolved to records through an evaluation
// entry of its base field. The graphs of the inputs follow one another in
// the query parts of the evaluation; the output fields come from the
// configuration and link every entry that searches their base field.
#include "dare/flex/dare_flex_session.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/flex/dare_flex_eval.h"
#include "dare/session/dare_flex_config.h"
#include "dare/session/dare_fs_scan.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_field.h"
#include "dare/session/dare_session_query.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_options.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

DareFlexFieldStore::~DareFlexFieldStore() {
    for (TeraScanGraph* g : graphs) TeraScanGraph::release(g);
}

namespace {

// The base field index of entry k of session field f (-1 when none).
int entry_bfid(const DareSessionFieldQuery* f, int k) {
    const DareField* d = f->get_entry(k);
    return d && d->baseField ? d->id : -1;
}

// Whether session field f searches base field bfid as a free-search field.
bool searches_freely(const DareSessionFieldQuery* f, int bfid) {
    for (int k = 1; k < f->num_entries(); ++k)
        if (entry_bfid(f, k) == bfid) return true;
    return false;
}

// The name of base field bfid of base; null when there is none.
const char* field_name(const DastBaseRecall* base, int bfid) {
    const DastBaseFieldRecall* f = base ? base->get_field_recall(bfid) : nullptr;
    return f ? f->get_name() : nullptr;
}

}  // namespace

int DastSession::check_single_detection(const std::vector<int>& ids, AceReporter* rep) {
    for (int a : ids) {
        DareSessionFieldQuery* f = get_field(a);
        if (!f || !f->field()->has_option(DareSessionField::DETECT_SINGLE)) continue;
        const int own = entry_bfid(f, 0);
        if (own < 0) continue;
        for (int b : ids) {
            DareSessionFieldQuery* g = get_field(b);
            if (!g || b == a || !searches_freely(g, own)) continue;
            const char* name = field_name(dataBase_, own);
            AceReporter::printf(
                rep, "%s\n",
                "Amortized Hits Fields must not be a free search field on another input field in "
                "the same FlexForm!");
            AceReporter::printf(
                rep,
                "Index field '%s' is configured as amortized hits field on input field '%s' and as "
                "free search field on input field '%s'\n",
                name ? name : "", f->get_name(), g->get_name());
            return -1;
        }
    }
    return 0;
}

int DastSession::make_fields(DareFlexEval* eval, DareFlexConfig* config, TeraResult*, const char* query,
                             DareFlexFieldStore* store, AceReporter* rep) {
    AceTimeSection section("MAKE_FLEXFORM_FIELDS", 0);
    DastBaseRecall* base = dataBase_;
    if (!base) return ace_check_failed(__FILE__, __LINE__, "base = the session's base", 0, -1);
    std::vector<int> ids;
    parse_input_fields(&ids, query, config, rep);
    if (ids.empty()) return 0;
    DareFlexState* state = eval->state();
    // Field-swap reports name, per base field, the session field whose own
    // base field it is (a later session field replaces an earlier one).
    std::vector<int> ownerOf(DARE_FLEX_MAX_PARTS, -1);
    if (ACE_TRACE("FLEXFORM_FIELD_SWAP") || ACE_TRACE("FLEXFORM_FIELD_SWAP_VERBOSE"))
        for (int i = 0; i < num_fields(); ++i) {
            const int bfid = entry_bfid(fields_[size_t(i)], 0);
            if (bfid >= 0 && bfid < DARE_FLEX_MAX_PARTS) ownerOf[size_t(bfid)] = i;
        }
    // The record whose intervals are explained.
    if (const int verbose = ACE_TRACE("FLEXFORM_VERBOSE"); verbose > 0) {
        state->verboseRecord = uint32_t(verbose);
        state->amortizedQuality.assign(DARE_FLEX_MAX_PARTS, 0);
    }
    if (check_single_detection(ids, rep) < 0) return -1;
    int firstPart = 0;
    int numInputs = 0;
    for (int id : ids) {
        DareSessionFieldQuery* f = get_field(id);
        if (!f || !f->field() || f->is_control()) continue;
        if (f->get_mode() == DastOptions::EMPTY) {
            const char* s = nullptr;
            int m = DastOptions::EMPTY;
            if (config->get_input_default(id, &s, &m) >= 0 && m != DastOptions::EMPTY)
                set_field_query(id, s, m, f->is_fs_mode());
        }
        // A pending query, or one recalled in fixed form, is searched freely
        // now; its recall and the flex caches of its entries stay with the
        // session field.
        if (f->is_changed() || (f->get_query() && !f->has_free_search_graph())) {
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", f->get_name());
            if (f->process_fs_query(&history_, dataBase_, rep) < 0)
                return ace_check_failed(__FILE__, __LINE__,
                                        "field->process_fs_query(&tHistory, dataBase, rep)", -1, -1);
        }
        DareFlexInput in;
        in.sessionField = id;
        in.mode = f->get_mode();
        in.firstPart = firstPart;
        uint64_t mask = 0;
        for (int k = 0; k < f->num_entries(); ++k) {
            const int bfid = entry_bfid(f, k);
            if (bfid < 0 || bfid >= base->get_num_fields() || in.field_index(bfid) >= 0) continue;
            in.fields.push_back(f->get_entry(k));
            in.weights.push_back(0);
            if (bfid < 64) mask |= uint64_t(1) << bfid;
        }
        if (in.fields.empty()) continue;
        ++numInputs;
        TeraScanGraph* g = f->get_global_graph();
        if (!g || g->num_nodes < 2 || in.mode == DastOptions::NOOP) continue;  // nothing found in its text
        // The evaluation reads the graph: it stays alive until the end.
        ++g->share_count;
        store->graphs.push_back(g);
        in.graph = g;
        // A single-detection field's own base field is searched with
        // amortized hits.
        in.single = f->field()->has_option(DareSessionField::DETECT_SINGLE);
        if (in.single && in.fields[0]->id >= 0 && in.fields[0]->id < DARE_FLEX_MAX_PARTS)
            state->amortizedMask |= uint64_t(1) << in.fields[0]->id;
        state->add_or_group(mask);
        firstPart += in.num_parts();
        eval->inputs().push_back(std::move(in));
    }
    if (numInputs == 0) return 0;
    // The output fields of the configuration, each linked to every entry
    // that searches its base field.
    for (int o = 0; o < config->get_num_outputs(); ++o) {
        const DareFlexOutputField* of = config->get_output(o);
        if (!of || of->bfid < 0) continue;
        DareFlexOutput out;
        out.bfid = of->bfid;
        // A weight set from a script may lie outside 0 .. MAX_WEIGHT: clamped
        // as a configuration block's, so weight times quality fits 16 bits.
        const int weight = std::clamp(of->weight, 0, DareFlexConfig::MAX_WEIGHT);
        out.weight = weight;
        out.relevance = of->relevance;
        out.evaluation = of->evaluation;
        out.additive = config->get_output_additive(o) != 0;
        if (of->bfid < DARE_FLEX_MAX_PARTS) out.sessionField = ownerOf[size_t(of->bfid)];
        for (DareFlexInput& in : eval->inputs()) {
            const int k = in.field_index(of->bfid);
            if (k < 0) continue;
            in.weights[size_t(k)] = weight;
            out.linked.push_back(in.fields[size_t(k)]);
            out.linkedFirstPart.push_back(in.firstPart);
        }
        if (out.linked.empty() && !eval->inputs().empty() &&
            !ACE_TRACE("DISABLE_MISSING_OUTPUT_FIELD_WARNINGS")) {
            const char* name = field_name(base, of->bfid);
            AceReporter::printf(
                rep,
                "Output Field '%s' is participating in FlexForm without having any input linked to "
                "it. Disable this warning by setting the trace 'DISABLE_MISSING_OUTPUT_FIELD_WARNINGS'\n",
                name ? name : "");
        }
        eval->outputs().push_back(out);
        state->add_output(out);
    }
    if (eval->outputs().empty()) return 0;
    // The texts of the query parts.
    state->set_num_parts(firstPart);
    for (const DareFlexInput& in : eval->inputs())
        for (int i = 0; i < in.num_parts(); ++i) {
            AceAttach a;
            const char* s = in.graph->get_substring(i, i + 1, &a);
            state->set_part_text(in.firstPart + i, s, s ? int(std::strlen(s)) : 0);
        }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE,
                         "Created and configured %d input fields and %d output fields", numInputs,
                         int(eval->outputs().size()));
    return numInputs;
}

TeraResult* DastSession::flexform(DareFlexConfig* config, const char* query, bool createStrings,
                                  AceReporter* rep) {
    AceTimeSection section("FLEXFORM", 0);
    if (!config) return nullptr;
    DastBaseRecall* base = dataBase_;
    if (!base) {
        ace_check_failed(__FILE__, __LINE__, "base = the session's base", 0, -1);
        return nullptr;
    }
    // Record ids run from 1: a base of one record has nothing to rank.
    if (base->get_num_fields() <= 0 || base->get_num_records() - 1 < 2) return nullptr;
    auto result = std::make_unique<TeraResult>(query ? query : "", config->get_min_value(),
                                               config->get_num_cands(), config->get_max_dist(), nullptr);
    AceAttach arena;
    DastInfoList ctx;
    const DastInfoList* context = nullptr;
    if (config->get_context_field() >= 0) {
        ctx = context_from_field(config->get_context_field(), &arena, config->get_context_default_mode(),
                                 config->get_context_default_string(), rep);
        if (ctx.is_empty()) return nullptr;
        if (ctx.kind != DastInfoList::ABSENT) context = &ctx;
    }
    DareFlexFieldStore store;  // outlives the evaluation, which points into it
    auto* state = new DareFlexState(*config, base->get_num_fields(), base->get_num_records());
    DareFlexEval eval(state, base, context, createStrings);
    state->release();  // the evaluation holds it
    const int numInputs = make_fields(&eval, config, result.get(), query, &store, rep);
    if (numInputs < 0) {
        ace_check_failed(__FILE__, __LINE__, "num_inputs = make_fields(&flex_eval, result, query, rep)",
                         numInputs, -1);
        return nullptr;
    }
    if (numInputs == 0) return nullptr;
    // Input fields whose texts find nothing: a result without candidates.
    if (eval.inputs().empty()) return result.release();
    // Without region detection a query of more than 64 parts fails in the
    // evaluation ("ERROR! Query is too long. ...").
    if (config->use_region_detect()) {
        if (eval.evaluate_region(result.get(), config->get_num_regions(), rep) < 0) {
            ace_check_failed(__FILE__, __LINE__, "flex_eval.evaluate_region(result, rep)", -1, -1);
            return nullptr;
        }
    } else if (eval.evaluate(result.get(), nullptr, rep) < 0) {
        ace_check_failed(__FILE__, __LINE__, "flex_eval.evaluate(&flex_data, rep)", -1, -1);
        return nullptr;
    }
    return result.release();
}
