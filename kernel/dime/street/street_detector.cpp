// The street detector: affix and stem scans over a split free-form query and
// a windowed flex-form detection.
#include "dime/street/street_detector.h"

#include <algorithm>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "dime/street/street_method.h"
#include "tera/compare/eval.h"

// Finds streets inside a longer query by collecting affix and stem hits in one graph and
// evaluating them window by window. The constructor splits the query into the nodes of
// streetGraph; detect adds the affix edges, then the stem edges, and last runs the flex
// evaluation, which writes to finalGraph. Affixes also go into affixCache, from which the
// evaluation takes its second part. A detector is good for one detect call, as graph and cache are
// filled in place.
unsigned StreetDetector::split_options(bool complete_last) {
    return unsigned(TeraSplitter::BLANK_SEPARATES) |
           (complete_last ? unsigned(TeraSplitter::NUL_SPECIAL) : 0u);
}

// A start needs a node after it: 60 nodes give only 0, 61 give 0 and 59, and one node or none
// gives an empty list. With 64 nodes to a window, neighbours share five nodes, so a span of up to
// five steps lies whole in some window.
std::vector<int> StreetDetector::window_starts(int nodes) {
    std::vector<int> starts;
    for (int start = 0; start < nodes - 1; start += WINDOW_STEP) starts.push_back(start);
    return starts;
}

StreetDetector::StreetDetector(DimeStreetMethod* method, const char* query,
                               const DimeStreetRecallOptions* opts, bool complete_last)
    : streetGraph(TeraScanGraph::CHAR_POSITIONS | TeraScanGraph::NO_ALIAS_STRINGS, query,
                  opts->primaryOptions.min_value, opts->primaryOptions.num_cands,
                  opts->primaryOptions.max_dist, 0),
      method(method),
      recallOpts(opts),
      completeLast(complete_last),
      noAffix([method](unsigned id) { return method->has_no_affix(id); }),
      completion([method](unsigned id) { return method->affix_completion_score(id); }),
      affixCache(&noAffix) {
    // The cache is given the addresses of noAffix and completion, so both are members declared
    // before it and outlive it.
    if (complete_last) affixCache.always_fn = &completion;
    TeraSplitter splitter(nullptr, nullptr, method->get_tera_map(), split_options(complete_last));
    splitRes.set_text(query);
    if (splitter.convert(&splitRes, nullptr) >= 0) streetGraph.init(&splitRes, TeraScanGraph::DEFAULT_TAG, 0);
}

StreetDetector::~StreetDetector() {
    TeraScanGraph::release(finalGraph);
}

int StreetDetector::scan_affixes() {
    time_analysis_open("DETECT_AFFIXES", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    auto* affix = new TeraScanGraph(TeraScanGraph::NO_ALIAS_STRINGS, streetGraph.query, 170, 5000, 255,
                                    DimeStreetMethod::AFFIX);
    // The holder frees the graph on the error returns below; on success absorb takes it over.
    std::unique_ptr<TeraScanGraph, void (*)(TeraScanGraph*)> owned(affix, TeraScanGraph::release);
    // The two values differ by 0x1000, the bit for completing.
    const int options = completeLast ? 0x31008 : 0x30008;
    if (method->affixAuto.mainAuto.has_paths()) {
        if (method->affixAuto.scan(affix, TeraEval::REDUNDANT, options, recallOpts->max_edits, 50, nullptr,
                                   nullptr) < 0)
            return ACE_FAILED("affix_auto->scan(&affix_graph, TeraEval::REDUNDANT, options , max_edit)", -1);
        if (affix->dedup(false) < 0) return ACE_FAILED("affix_graph.dedup_unresolved()", -1);
        if (method->affixAuto.resolve(affix) < 0) return ACE_FAILED("affix_auto->resolve(&affix_graph)", -1);
        affix->remove_empty_edges();
        affix->compact(0);
    }
    streetGraph.absorb(owned.release());
    // At every span where some affix was found any entry's affix counts as
    // present with quality 0; then the real affix candidates.
    const unsigned numAffixes = static_cast<unsigned>(method->affixStrings.count);
    affixCache.init(numAffixes, {});
    for (int i = 0; i < streetGraph.num_nodes; ++i)
        for (const TeraScanGraph::Edge* e = streetGraph.nodes[i].edges; e; e = e->next) {
            if (e->tag != DimeStreetMethod::AFFIX || !e->result || e->result->num_cands() == 0) continue;
            // An edge from node 2 to node 4 gives each affix an entry at position 2 with length 2,
            // so the work is affixes times edges.
            for (unsigned a = 0; a < numAffixes; ++a)
                if (affixCache.add_entry(a, i, e->target - i, 0) < 0) {
                    ACE_FAILED("affixCache.add_entry(affix_id, i, len, 0)", -1);
                    return ACE_FAILED("cache_always_hits()", -1);
                }
        }
    if (affixCache.cache_graph(&streetGraph, DimeStreetMethod::AFFIX) < 0)
        return ACE_FAILED("affixCache.cache_graph(&streetGraph, DimeStreetMethod::AFFIX)", -1);
    // The entries above are filled by affix id, so an id asked for later has to be mapped to its
    // affix id first.
    affixCache.index_fn = [m = method](unsigned id) { return static_cast<unsigned>(m->get_affix_id(id)); };
    return 0;
}

TeraFlexConfig dime_street_flex_config(int affixWeight, int minValue, bool complete) {
    // A weight of 30 gives 70 for the stem and 30 for the affix; 130 is cut to 100 and leaves the
    // stem 0. The two add up to 100 in each case.
    const int w = std::clamp(affixWeight, 0, 100);
    TeraFlexConfig config;
    config.set_num_parts(2);
    config.set_weight(0, 100 - w);
    config.set_weight(1, w);
    config.char_weight = 20;
    config.model = 4;
    config.min_value = minValue;
    config.use_always_hits = complete ? 1 : 0;
    config.set_bounds(1, true);
    return config;
}

int StreetDetector::evaluate() {
    time_analysis_open("STREET_DETECTOR_EVALUATION", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    finalGraph = TeraScanGraph::copy_settings(&streetGraph, true);
    if (!finalGraph) return ACE_FAILED("finalGraph = copy_settings(&streetGraph)", -1);
    finalGraph->options |= TeraScanGraph::ADD_LITERAL_MATCH;
    TeraFlexConfig config =
        dime_street_flex_config(recallOpts->affix_weight, recallOpts->primaryOptions.min_value, completeLast);
    for (int part : {0, 1}) {
        config.set_active(part, true);
        config.set_query_side(part, true);
    }
    // The windows are counted on finalGraph but laid over streetGraph, so the copy must have the
    // same nodes.
    for (int start : window_starts(finalGraph->num_nodes)) {
        TeraFlexEval flex(&config);
        flex.set_window(&streetGraph, start);
        flex.set_part_cache(&affixCache, 1);
        // The strings go into the arena of finalGraph and not the one passed to the callback,
        // because the graph leaves the detector and has to take them along.
        AceAttach* arena = &finalGraph->mem;
        if (flex.detect(finalGraph,
                        [this, arena](unsigned id, AceAttach*) { return method->show(id, arena); }) < 0)
            return ACE_FAILED("flex.detect(finalGraph, strings)", -1);
    }
    return 0;
}

TeraScanGraph* StreetDetector::detect() {
    auto fail = [](const char* text) -> TeraScanGraph* {
        ACE_FAILED(text, -1);
        return nullptr;
    };
    if (scan_affixes() < 0) return fail("scan_affixes()");
    if (method->scan_stems(&streetGraph, recallOpts, 255, true, completeLast) < 0)
        return fail("streetMethod->scan_stems(&streetGraph, recallOpts, 255, true, completeLast)");
    if (evaluate() < 0) return fail("evaluate()");
    // Overlapping windows can find the same street twice, so duplicates are merged once all
    // windows are done.
    if (finalGraph->dedup(true) < 0) return fail("finalGraph->dedup_by_key(1)");
    finalGraph->mark_edges();
    TeraScanGraph* out = finalGraph;
    // Cleared so that the destructor does not release a graph the caller now owns. After a failure
    // it stays set and is released there.
    finalGraph = nullptr;
    return out;
}
