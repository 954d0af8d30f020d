// Grid arithmetic of the geometric, quadtree and colour methods: real
// coordinates to grid cells and back, quadrant codes naming the cells of a
// quad tree, distances between rectangles and the quality of a distance.
//
// A method holds a grid origin (zero) and positive unit sizes (unit); a point
// lies in grid cell ((x - zero.x) / unit.x, (y - zero.y) / unit.y), the
// division truncating toward zero. The arithmetic is 64-bit and grid
// coordinates are clamped to +-DIME_GRID_LIMIT, so that any two of them give
// a squared distance that fits a signed 64-bit integer.
//
// Quadrant codes: the root is 0, the children of code c are 4c + 1 (x bit 0,
// y bit 0), 4c + 2 (x 1, y 0), 4c + 3 (x 0, y 1) and 4c + 4 (x 1, y 1); the
// parent of c > 0 is (c - 1) >> 2. All codes of k digits lie between
// (4^k - 1) / 3 and (4^(k+1) - 4) / 3, so a deeper level's codes are larger.
#pragma once

#include <cstdint>

#include "dime/value/coord.h"

class AceAttach;

// The largest grid coordinate (in absolute value) that the arithmetic keeps.
constexpr int64_t DIME_GRID_LIMIT = (int64_t(1) << 30) - 1;

// A point in grid coordinates (clamped; a unit below 1 counts as 1).
DimeCoord point_to_grid(DimeCoord p, DimeCoord zero, DimeCoord unit);
// Both corners of r in grid coordinates.
DimeCoordRect rect_to_grid(DimeCoordRect r, DimeCoord zero, DimeCoord unit);
// A grid point in real coordinates, clamped to the int range.
DimeCoord point_from_grid(DimeCoord g, DimeCoord zero, DimeCoord unit);
// The text "x,y" of p in at most 22 bytes of arena.
char* point_to_text(DimeCoord p, AceAttach* arena);

// The code of the grid point g (non-negative coordinates) at depth digits;
// 0 for depth 0 or less. Depth is limited to DIME_MAX_QUAD_LEVELS.
int64_t quad_code(DimeCoord g, int depth);
// The grid point of code and (in *digits when not null) its number of digits.
DimeCoord quad_decode(int64_t code, int* digits);
// The number of significant bits of the larger coordinate of g; 0 when it is
// 0 or negative.
int quad_levels(DimeCoord g);
// The smallest code of depth digits: (4^depth - 1) / 3.
int64_t quad_level_base(int depth);
// The parent of code (0 for the root).
inline int64_t quad_parent(int64_t code) {
    return code > 0 ? (code - 1) >> 2 : 0;
}
// True when code is anc or lies below it.
bool quad_is_below(int64_t code, int64_t anc);

// The squared distance between two closed rectangles (0 when they overlap or
// touch), for rectangles in the clamped grid range.
int64_t rect_distance2(const DimeCoordRect& a, const DimeCoordRect& b);
// Gives a degenerate side the length 1; true when anything changed.
bool rect_widen(DimeCoordRect* r);

// The quality 0..255 of squared distance d2 with spread sigma (half * half /
// ln 2) and a hit circle: within the hit circle 255; else
// 255 * exp(-d^2 / sigma) truncated, where 255 becomes 254 so that only a
// zero effective distance scores 255. Sigma 0 gives 0 for any positive
// effective distance.
int geo_quality(double d2, double sigma, int hitCircle);
