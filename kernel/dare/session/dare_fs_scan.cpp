// The free-search scan: see dare_fs_scan.h.
#include "dare/session/dare_fs_scan.h"

#include "ace/core/time_analysis.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "tera/result/scan_graph.h"

namespace {

// Merges g into *all (or makes it the first graph).
void join(TeraScanGraph** all, TeraScanGraph* g) {
    if (!g) return;
    if (!*all)
        *all = g;
    else
        (*all)->merge_positions(g);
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
    TeraScanGraph* all = nullptr;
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
    return all;
}
