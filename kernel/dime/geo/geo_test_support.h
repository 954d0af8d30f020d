// Test helpers of the geometric methods: lookup graphs and their candidates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

struct GeoGraphRelease {
    void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
};
using GeoGraph = std::unique_ptr<TeraScanGraph, GeoGraphRelease>;

struct GeoCand {
    std::string text;
    int quality;
    std::vector<unsigned> infos;
};

// Every candidate of every edge of g.
inline std::vector<GeoCand> geo_graph_cands(const TeraScanGraph* g) {
    std::vector<GeoCand> out;
    if (!g) return out;
    for (int i = 0; i < g->num_nodes; ++i)
        for (const TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next)
            if (e->result)
                for (const TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                    for (const TeraCand* c = grp->head; c; c = c->next) {
                        GeoCand gc{c->string ? c->string : "", static_cast<int>(grp->quality), {}};
                        const unsigned* v = nullptr;
                        const int n = c->get_infos(&v);
                        for (int k = 0; k < n; ++k) gc.infos.push_back(v[k]);
                        out.push_back(gc);
                    }
    return out;
}
