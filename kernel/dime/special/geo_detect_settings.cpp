// The process-wide geo-detect table.
#include "dime/special/geo_detect_settings.h"

namespace {

// Keeps one mutable table of hit settings for the whole process beside a constant copy of its
// initial contents. Each accessor passes its index through the same range test before it touches
// the table, and the reset copies the constants back record by record.
constexpr DimeGeoHit kInitial[DIME_GEO_DETECT_RECORDS] = {{0, 1},  {0, 2},   {0, 5},   {0, 10},  {0, 20},
                                                          {0, 50}, {0, 100}, {0, 200}, {0, 500}, {0, 1000}};

DimeGeoHit geo_detect_hits[DIME_GEO_DETECT_RECORDS] = {kInitial[0], kInitial[1], kInitial[2], kInitial[3],
                                                       kInitial[4], kInitial[5], kInitial[6], kInitial[7],
                                                       kInitial[8], kInitial[9]};

bool valid(int index) {
    // One unsigned test refuses negative indexes too.
    return static_cast<unsigned>(index) < static_cast<unsigned>(DIME_GEO_DETECT_RECORDS);
}

}  // namespace

// The pointer leads into the live table, so later setter calls and a reset show through it.
DimeGeoHit* get_geo_detect_hit(int index) {
    return valid(index) ? &geo_detect_hits[index] : nullptr;
}

int get_geo_detect_half_dist(int index) {
    return valid(index) ? geo_detect_hits[index].half : -1;
}

int get_geo_detect_hit_circle(int index) {
    return valid(index) ? geo_detect_hits[index].hitCircle : -1;
}

int set_geo_detect_half_dist(int index, int value) {
    // Refused before the store, so index 10 or -1 changes no record.
    if (!valid(index)) return -1;
    geo_detect_hits[index].half = value;
    return 0;
}

int set_geo_detect_hit_circle(int index, int value) {
    if (!valid(index)) return -1;
    geo_detect_hits[index].hitCircle = value;
    return 0;
}

void reset_geo_detect_settings() {
    for (int i = 0; i < DIME_GEO_DETECT_RECORDS; i++) geo_detect_hits[i] = kInitial[i];
}
