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
#include "dare/flex/dare_flex_eval.h"
#include "dare/session/dare_flex_config.h"
#include "dare/session/dare_fs_scan.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_field.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_options.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

DareFlexFieldStore::~DareFlexFieldStore() {
    for (TeraScanGraph* g : graphs) TeraScanGraph::release(g);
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
    int firstPart = 0;
    int numInputs = 0;
    for (int id : ids) {
        DareSessionFieldQuery* f = get_field(id);
        if (!f || !f->field()) continue;
        if (f->get_mode() == DastOptions::EMPTY) {
            const char* s = nullptr;
            int m = DastOptions::EMPTY;
            if (config->get_input_default(id, &s, &m) >= 0 && m != DastOptions::EMPTY)
                set_field_query(id, s, m, f->is_fs_mode());
        }
        // The base fields searched: the field's own, then its free-search ones.
        DareSessionField* sf = f->field();
        std::vector<int> bfids;
        for (int k = 0; k < sf->num_dare_fields(); ++k) {
            const DareFieldConfig* c = sf->get_dare_field(k);
            if (c && c->id >= 0 && c->id < base->get_num_fields() &&
                std::find(bfids.begin(), bfids.end(), c->id) == bfids.end())
                bfids.push_back(c->id);
        }
        const char* text = f->get_query();
        DareFlexInput in;
        in.sessionField = id;
        in.mode = f->get_mode();
        in.firstPart = firstPart;
        uint64_t mask = 0;
        for (int bfid : bfids) {
            store->fields.push_back(std::make_unique<DareField>(bfid, base->get_field_recall(bfid), nullptr,
                                                                base->get_num_records()));
            store->fields.back()->make_flex_cache();
            in.fields.push_back(store->fields.back().get());
            in.weights.push_back(0);
            if (bfid < 64) mask |= uint64_t(1) << bfid;
        }
        if (text && *text && !bfids.empty() && in.mode != DastOptions::NOOP) {
            const int scanMode =
                in.mode == DastOptions::FS_COMPLETE ? DastOptions::FS_COMPLETE : DastOptions::FS_DETECT;
            const int single = sf->has_option(DareSessionField::DETECT_SINGLE) ? bfids.front() : -1;
            TeraScanGraph* g =
                dare_fs_scan(base, text, bfids.data(), int(bfids.size()), single, scanMode, nullptr, rep);
            if (g) {
                store->graphs.push_back(g);
                for (int i = 0; i < g->num_nodes; ++i)
                    for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next) {
                        const int k = in.field_index(e->tag);
                        if (k >= 0 && e->result) in.fields[size_t(k)]->resolve_edge(e, i);
                    }
                in.graph = g;
            }
        }
        ++numInputs;
        if (!in.graph) continue;  // nothing found in this field's text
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
        out.weight = of->weight;
        out.relevance = of->relevance;
        out.evaluation = of->evaluation;
        out.additive = config->get_output_additive(o) != 0;
        for (DareFlexInput& in : eval->inputs()) {
            const int k = in.field_index(of->bfid);
            if (k < 0) continue;
            in.weights[size_t(k)] = of->weight;
            out.linked.push_back(in.fields[size_t(k)]);
            out.linkedFirstPart.push_back(in.firstPart);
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
    if (base->get_num_fields() <= 0 || base->get_num_records() < 2) return nullptr;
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
    if (config->use_region_detect() || eval.num_parts() > DareFlexEval::MAX_PARTS) {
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
