// The hit setting of the geometric, quadtree and colour methods (DimeGeoHit)
// and the process-wide geo-detect table: one hit setting per call mode
// detect0 to detect9 (DastOptions::DETECT0 + i).
//
// Initially every hit circle is 0 and the half distances of records 0 to 9
// are 1, 2, 5, 10, 20, 50, 100, 200, 500 and 1000. The table is changed by
// configuration commands (the bindings' setters), not during searches, and is
// read without a lock.
#pragma once

// How distance turns into quality in one call mode.
struct DimeGeoHit {
    int hitCircle;  // distance in grid units that still counts as a perfect hit
    int half;       // distance beyond the hit circle at which the quality is one half
};

// ln 2 as the quality rule uses it (cut to eight decimals on purpose).
constexpr double DIME_GEO_LN2 = 0.69314718;

// The spread of the quality rule for a hit setting: half * half / ln 2. A
// half of 0 gives 0.
inline double geo_sigma(const DimeGeoHit& hit) {
    return static_cast<double>(hit.half) * static_cast<double>(hit.half) / DIME_GEO_LN2;
}

// Number of records of the geo-detect table.
constexpr int DIME_GEO_DETECT_RECORDS = 10;

// Record index (0 to 9) of the table; null outside.
DimeGeoHit* get_geo_detect_hit(int index);
// The half distance or the hit circle of record index; -1 outside 0 to 9.
int get_geo_detect_half_dist(int index);
int get_geo_detect_hit_circle(int index);
// Stores value into record index. 0; -1 for an index outside 0 to 9 (the
// table unchanged).
int set_geo_detect_half_dist(int index, int value);
int set_geo_detect_hit_circle(int index, int value);
// Puts every record back to its initial contents.
void reset_geo_detect_settings();
