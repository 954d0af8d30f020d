// Fuzz targets of the special methods' stored blocks.
#include <cstdlib>

#include "ace/core/exception.h"
#include "dast/method/dast_options.h"
#include "dime/special/quad_tree_recall_options.h"
#include "fuzz_target.h"

namespace {

// Compares three primary options and four hit settings, each by circle and half value. A field
// added to the stored block has to be added here as well, or its loss in the round trip goes
// unnoticed.
bool same(const DimeQuadTreeRecallOptions& a, const DimeQuadTreeRecallOptions& b) {
    auto eq = [](const DimeGeoHit& x, const DimeGeoHit& y) {
        return x.hitCircle == y.hitCircle && x.half == y.half;
    };
    return a.primaryOptions.min_value == b.primaryOptions.min_value &&
           a.primaryOptions.max_dist == b.primaryOptions.max_dist &&
           a.primaryOptions.num_cands == b.primaryOptions.num_cands && eq(a.approxHit, b.approxHit) &&
           eq(a.completeHit, b.completeHit) && eq(a.detectHit, b.detectHit) && eq(a.exactHit, b.exactHit);
}

}  // namespace

// The quadtree recall options block "QTROP": read, every call mode's hit
// setting, and a save that reads back to the same record.
QV_FUZZ_TARGET(quadtree_options) {
    QvFuzzInput in(data, size);
    DimeQuadTreeRecallOptions options;
    try {
        if (options.read(in.file()) < 0) return 0;
    } catch (const AceException&) {
        return 0;
    }
    long long sum = 0;
    // The range goes one below NOOP and one above FS_COMPLETE, so hit_for_mode is also asked for
    // modes that do not exist. Summing the results makes use of each returned setting.
    for (int call = DastOptions::NOOP - 1; call <= DastOptions::FS_COMPLETE + 1; call++)
        sum += options.hit_for_mode(call).half;
    (void)sum;
    const std::string stored = qv_fuzz_stored([&](AceFile* f) { options.save(f); });
    QvFuzzInput again(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    DimeQuadTreeRecallOptions back;
    // The read result is tested first, so same sees only a record that was filled.
    if (back.read(again.file()) != 0 || !same(back, options)) std::abort();
    return 0;
}

QV_FUZZ_SEEDS(quadtree_options) {
    std::vector<std::string> seeds;
    for (const char* text :
         {"", "-half_approx 250 -hitcircle_approx 3",
          "-half_complete 0 -hitcircle_detect 40 -min_value 100 -max_dist 20 -num_cands 7"}) {
        DimeQuadTreeRecallOptions options;
        // The texts go from no option at all, through the approx settings alone, to a mix that
        // includes a zero half value and the primary options.
        options.configure(text, nullptr);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { options.save(f); }));
    }
    return seeds;
}
