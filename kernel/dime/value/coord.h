// Points and rectangles of the geometric, quadtree and colour methods: their
// text forms and the rectangles of quadtree cells.
//
// A point is written as two integers separated by "," (x first, for example
// "120,-45"); a rectangle as one point or up to 32 points separated by ";",
// meaning their bounding box. Malformed points are warned about through the
// default reporter with "Can't construct co-ordinate - malformed co-ordinate
// string, expected two integers separated by ','" and read as (0, 0).
#pragma once

#include <cstdint>

// A point.
struct DimeCoord {
    int x;
    int y;
};

// A closed axis-parallel rectangle; x0 <= x1 and y0 <= y1 when built here.
struct DimeCoordRect {
    int x0;
    int y0;
    int x1;
    int y1;
};

// The most points rect_from_text reads.
constexpr int DIME_MAX_RECT_POINTS = 32;
// The deepest tree quad_cell_of answers for (cells of side 2^30 at most).
constexpr int DIME_MAX_QUAD_LEVELS = 30;

// The point of text: x and y as strtol reads them in base (leading blanks and
// a sign allowed), x followed by ",", nothing after y. (0, 0) silently for a
// null or empty text or a base of 0 or less; (0, 0) with the warning for any
// other text that is not such a pair, also for a number without digits or
// outside the int range.
DimeCoord coord_from_text(const char* text, int base = 10);

// The bounding box of the points of text (base 10). Empty parts are skipped
// silently and malformed ones with the warning; neither moves the box. Parts
// beyond the 32nd are refused with one warning. (0, 0, 0, 0) when no point
// is read.
DimeCoordRect rect_from_text(const char* text);

// The rectangle spanned by two points.
DimeCoordRect rect_from_points(DimeCoord a, DimeCoord b);

// The closed rectangle of the cell of a quadrant code in a tree of levels
// levels (leaf codes of levels digits; the digit read first is the finest):
// with (gx, gy) and k digits decoded from code and s = 2^(levels - k), the
// rectangle (gx * s, gy * s, gx * s + s, gy * s + s). Code 0 is the whole
// area. (0, 0, 0, 0) with a check report for levels outside 0 to 30, a
// negative code, or a code of more than levels digits.
DimeCoordRect quad_cell_of(int64_t code, int levels);
