// Region detection: see dare_flex_region.h.
#include "dare/flex/dare_flex_region.h"

#include <algorithm>
#include <queue>

#include "ace/core/tracer.h"

namespace {

// The field masks are 64 bits wide, so this bounds the number of fields as well as the parts of a
// padded region.
constexpr int MAX_PARTS = 64;

struct Stretch {
    int from;  // first part
    int to;    // last part (inclusive)
    int64_t quality;
    uint64_t mask;
};

// Best first; among equals the shorter and then the earlier stretch. A
// longer stretch of the same rating only adds parts that improve no field,
// whose unmatched text would lower every interval of the region.
struct Worse {
    bool operator()(const Stretch& a, const Stretch& b) const {
        if (a.quality != b.quality) return a.quality < b.quality;
        if (a.to - a.from != b.to - b.from) return a.to - a.from > b.to - b.from;
        return a.from > b.from;
    }
};

// Each field counts once, with its best part in the stretch. With two fields and the parts {5,0},
// {3,4}, {0,2} the quality is 5 + 4 = 9 and the mask 0b11. A field without a positive value adds
// neither quality nor a bit.
Stretch rate(const int64_t* quals, int num_fields, int from, int to) {
    Stretch s{from, to, 0, 0};
    for (int f = 0; f < num_fields; ++f) {
        int64_t best = 0;
        for (int p = from; p <= to; ++p) best = std::max(best, quals[int64_t(p) * num_fields + f]);
        if (best > 0) {
            s.quality += best;
            s.mask |= uint64_t(1) << f;
        }
    }
    return s;
}

}  // namespace

DareFlexRegionSettings dare_flex_region_settings(int max_size, int padding, int max_regions) {
    DareFlexRegionSettings s;
    s.size = max_size <= 0 ? 20 : std::min(max_size, MAX_PARTS);
    s.size = std::max(s.size, 3);
    s.padding = std::max(padding, 0);
    // The padding gives way, not the core: size 50 with padding 10 would span 70 parts, so the
    // padding drops to 7 and the span is 64.
    if (s.size + 2 * s.padding > MAX_PARTS) s.padding = (MAX_PARTS - s.size) / 2;
    s.maxRegions = max_regions <= 0 ? 1 : max_regions;
    return s;
}

DareFlexRegionSettings dare_flex_region_settings_traced(int config_regions) {
    const int traced = get_trace_flag("FED_MAX_REGION");
    return dare_flex_region_settings(get_trace_flag("MAX_REGION_SIZE"), get_trace_flag("REGION_PADDING"),
                                     traced ? traced : config_regions);
}

int dare_detect_regions(const int64_t* quals, int num_parts, int num_fields, const DareFlexRegionSettings& s,
                        std::vector<DareFlexRegion>* regions) {
    if (!regions || num_parts < 0 || num_fields < 0 || num_fields > MAX_PARTS || (num_parts && !quals))
        return -1;
    regions->clear();
    std::priority_queue<Stretch, std::vector<Stretch>, Worse> heap;
    for (int u = 0; u < num_parts; ++u)
        for (int v = u + 2; v <= u + s.size - 1 && v < num_parts; ++v) {
            const Stretch st = rate(quals, num_fields, u, v);
            if (st.quality > 0) heap.push(st);
        }
    std::vector<bool> covered(size_t(num_parts), false);
    while (!heap.empty() && int(regions->size()) < s.maxRegions) {
        Stretch st = heap.top();
        heap.pop();
        int from = st.from, to = st.to;
        while (from <= to && covered[size_t(from)]) ++from;
        while (to >= from && covered[size_t(to)]) --to;
        // Covered ends were trimmed above. A stretch with nothing left, or with a covered part
        // still in its middle, is dropped rather than split.
        if (from > to) continue;
        bool inside = false;
        for (int p = from; p <= to && !inside; ++p) inside = covered[size_t(p)];
        if (inside) continue;
        if (from != st.from || to != st.to) {
            // Trimmed: rated again and back among the others.
            const Stretch again = rate(quals, num_fields, from, to);
            // It comes back strictly shorter, so the loop ends; it may now have fewer than three
            // parts.
            if (again.quality > 0) heap.push(again);
            continue;
        }
        // Only the core is marked, so the padding of one region may overlap another region.
        for (int p = from; p <= to; ++p) covered[size_t(p)] = true;
        DareFlexRegion r;
        r.coreFrom = from;
        r.coreTo = to + 1;
        r.from = std::max(0, from - s.padding);
        // The end is exclusive: with 10 parts, core parts 7 to 8 and padding 3, the region runs
        // from 4 to 10.
        r.to = std::min(num_parts - 1, to + s.padding) + 1;
        r.quality = st.quality;
        r.fieldMask = st.mask;
        regions->push_back(r);
    }
    return int(regions->size());
}
