// Fuzz targets of the geometric methods' stored blocks.
#include <algorithm>
#include <cstdlib>

#include "ace/core/exception.h"
#include "dime/geo/geo_grid.h"
#include "dime/geo/quad_tree.h"
#include "fuzz_target.h"
#include "tera/result/result.h"

// The static quad tree "QTRE1": read, a few searches, and a save that reads
// back to a tree with the same counts.
QV_FUZZ_TARGET(quad_tree) {
    QvFuzzInput in(data, size);
    DimeQuadTree tree;
    try {
        if (tree.read(in.file()) < 0) return 0;
    } catch (const AceException&) {
        return 0;
    }
    for (DimeCoordRect target : {DimeCoordRect{0, 0, 0, 0}, DimeCoordRect{5, 7, 9, 9},
                                 DimeCoordRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}) {
        TeraResult r("q", 0, 1000, 255, nullptr);
        tree.find(&r, target, 500.0, 1, DimeCoord{0, 0}, DimeCoord{1, 1});
    }
    const std::string stored = qv_fuzz_stored([&](AceFile* f) { tree.save(f); });
    QvFuzzInput again(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    DimeQuadTree back;
    if (back.read(again.file()) != 0 || back.numLeaves != tree.numLeaves || back.numInner != tree.numInner)
        std::abort();
    return 0;
}

QV_FUZZ_SEEDS(quad_tree) {
    std::vector<std::string> seeds;
    const std::vector<std::vector<DimeCoord>> fields = {
        {{3, 3}}, {{1, 1}, {1, 1}}, {{0, 0}, {7, 3}, {6, 6}, {0, 5}, {2, 2}, {2, 2}, {100, 40}}};
    for (const auto& points : fields) {
        DimeCoord m{1, 1};
        for (DimeCoord p : points) m = DimeCoord{p.x > m.x ? p.x : m.x, p.y > m.y ? p.y : m.y};
        const int depth = quad_levels(m);
        std::vector<int64_t> codes;
        for (DimeCoord p : points) codes.push_back(quad_code(p, depth));
        std::sort(codes.begin(), codes.end());
        DimeQuadTree tree;
        tree.make(codes.data(), static_cast<int>(codes.size()));
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { tree.save(f); }));
    }
    return seeds;
}
