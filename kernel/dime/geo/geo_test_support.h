// Test helpers of the geometric methods: lookup graphs and their candidates,
// as the numeric methods' tests read them.
#pragma once

#include <vector>

#include "dime/number/numeric_test_support.h"

using GeoGraph = NumericGraph;
using GeoCand = NumericCand;

// Every candidate of every edge of g.
inline std::vector<GeoCand> geo_graph_cands(const TeraScanGraph* g) {
    return numeric_cands(g);
}
