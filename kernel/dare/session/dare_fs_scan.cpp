// The free-search scan: see dare_fs_scan.h.
#include "dare/session/dare_fs_scan.h"

#include <cstring>
#include <vector>

#include "ace/core/time_analysis.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Merges g into *all (or makes it the first graph).
void join(TeraScanGraph** all, TeraScanGraph* g) {
    if (!g) return;
    if (!*all)
        *all = g;
    else
        (*all)->merge_positions(g);
}

// The tag of the word graph's own edges, which only hold its nodes.
constexpr int WORD_TAG = -2;

// A graph over the query with a node at the start of every blank-separated
// word and one at its end, each word on an edge of its own (so that merging
// keeps the node). Null for a text without words.
TeraScanGraph* word_graph(const char* query) {
    std::vector<int> starts;
    const int len = int(std::strlen(query));
    for (int i = 0; i < len; ++i) {
        const bool blank = is_blank(query[i]);
        if (!blank && (i == 0 || is_blank(query[i - 1]))) starts.push_back(i);
    }
    if (starts.empty()) return nullptr;
    auto* g = new TeraScanGraph(14, query, 128, TeraResult::MAX_NUM_CANDS, 255, -1);
    g->alloc_nodes(int(starts.size()) + 1);
    for (size_t i = 0; i < starts.size(); ++i) g->set_node_position(int(i), starts[i]);
    g->set_node_position(int(starts.size()), len);
    for (int i = 0; i + 1 < g->num_nodes; ++i)
        g->new_edge(i, i + 1, g->copy_substring(i, i + 1), WORD_TAG, 0, 0);
    return g;
}

// Drops the word graph's own edges.
void drop_word_edges(TeraScanGraph* g) {
    for (int i = 0; i < g->num_nodes; ++i) {
        TeraScanGraph::Node& n = g->nodes[i];
        TeraScanGraph::Edge** link = &n.edges;
        while (*link) {
            TeraScanGraph::Edge* e = *link;
            if (e->tag != WORD_TAG) {
                link = &e->next;
                continue;
            }
            *link = e->next;
            --n.num_edges;
            delete e;
        }
    }
}

}  // namespace

TeraScanGraph* dare_fs_scan(DastBaseRecall* base, const char* query, const int* bfids, int n, int single,
                            int mode, uint64_t* initials, AceReporter* rep) {
    if (initials) *initials = 0;
    if (!base || !query || !*query || !bfids || n <= 0) return nullptr;
    time_analysis_open("FLEX_SCAN", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    uint64_t mask = 0;
    for (int i = 0; i < n; ++i)
        if (bfids[i] >= 0 && bfids[i] < 64 && bfids[i] != single) mask |= uint64_t(1) << bfids[i];
    // Every word keeps its node, also where no field finds anything: a long
    // text keeps one query part per word.
    TeraScanGraph* all = word_graph(query);
    if (!all) return nullptr;
    if (mask && base->get_num_detectors() > 0)
        join(&all, base->resolve_detectors(query, mask, mode, initials, rep));
    for (int i = 0; i < n; ++i) {
        const int bfid = bfids[i];
        TeraScanGraph* g = nullptr;
        if (bfid == single) {
            g = base->detect_single_words(bfid, query, mode, rep);
        } else if (DastBaseFieldRecall* f = base->get_field_recall(bfid)) {
            g = f->full_scan(query, mode, 0, rep);
        }
        if (!g) continue;
        g->set_edge_tags(bfid);
        join(&all, g);
    }
    drop_word_edges(all);
    return all;
}
