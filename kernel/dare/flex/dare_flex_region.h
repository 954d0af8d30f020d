// Region detection of long flex-form queries: a query of more than 64 parts
// cannot be evaluated at once, so the stretches of it that look most
// promising are chosen as regions of at most 64 parts, each evaluated as its
// own flex form over the same records.
//
// The choice reads a quality matrix with one row per query part and one
// column per output field (the largest q * q * weight of a candidate with
// infos that an edge over the part gives the field). Every stretch of 3 to
// size parts is rated by the sum over the fields of the field's largest entry
// within it; the best stretches are taken first, a stretch overlapping an
// accepted one is trimmed (or dropped when the overlap lies inside it), and
// an accepted stretch is widened by the padding on both sides.
//
//   DareFlexRegionSettings s = dare_flex_region_settings(0, 2, 0);  // size 20, padding 2, 1 region
//   std::vector<DareFlexRegion> regions;
//   dare_detect_regions(quals.data(), num_parts, num_fields, s, &regions);
#pragma once

#include <cstdint>
#include <vector>

// One region: query parts [from, to) after padding.
struct DareFlexRegion {
    int from = 0;             // first query part
    int to = 0;               // one past the last query part
    int64_t quality = 0;      // the rating of the accepted stretch
    uint64_t fieldMask = 0;   // output fields with a positive entry in the stretch
    int coreFrom = 0;         // the accepted stretch before padding
    int coreTo = 0;           // one past its last part
};

struct DareFlexRegionSettings {
    int size = 20;       // most parts of a stretch (3 .. 64)
    int padding = 0;     // parts added on both sides
    int maxRegions = 1;  // most regions taken
};

// The settings from the raw values: a max_size of 0 (or below) means 20 and
// one above 64 means 64; a padding that would make size + 2 * padding exceed
// 64 becomes (64 - size) / 2 (a negative one 0); max_regions 0 (or below)
// means 1.
DareFlexRegionSettings dare_flex_region_settings(int max_size, int padding, int max_regions);

// The settings of a configuration's region count: the trace switches
// "MAX_REGION_SIZE", "REGION_PADDING" and "FED_MAX_REGION" (the last only
// read; when 0 config_regions counts).
DareFlexRegionSettings dare_flex_region_settings_traced(int config_regions);

// Fills regions (in the order they were accepted) from the quality matrix
// quals (num_parts rows of num_fields entries; num_fields at most 64).
// Returns the number of regions, -1 for bad arguments.
int dare_detect_regions(const int64_t* quals, int num_parts, int num_fields, const DareFlexRegionSettings& s,
                        std::vector<DareFlexRegion>* regions);
