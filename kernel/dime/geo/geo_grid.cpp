/*
 * Converts points between real and grid coordinates, packs grid cells into quadrant codes and
 * turns distances into qualities. Points pass through the per-axis helpers, which compute in 64
 * bits and clamp before narrowing to int. Encoding and decoding walk the same bits in opposite
 * directions, and the ancestor test relies on a parent's code being smaller than its child's. The
 * functions share no state, so they may be called in any order.
 */
#include "dime/geo/geo_grid.h"

#include <cmath>
#include <cstdio>

#include "ace/core/mem.h"

namespace {

int64_t clamp_grid(int64_t v) {
    if (v > DIME_GRID_LIMIT) return DIME_GRID_LIMIT;
    if (v < -DIME_GRID_LIMIT) return -DIME_GRID_LIMIT;
    return v;
}

int grid_axis(int v, int zero, int unit) {
    const int64_t u = unit < 1 ? 1 : unit;
    // Widening before the subtraction prevents int overflow, and the clamp makes the cast fit.
    // With zero 0 and unit 100, -150 gives cell -1 and -50 gives cell 0.
    return static_cast<int>(clamp_grid((static_cast<int64_t>(v) - zero) / u));
}

int real_axis(int g, int zero, int unit) {
    const int64_t v = static_cast<int64_t>(g) * unit + zero;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

int64_t axis_gap(int a0, int a1, int b0, int b1) {
    // Touching edges do not satisfy the strict comparison, so their gap is 0.
    if (a1 < b0) return static_cast<int64_t>(b0) - a1;
    if (b1 < a0) return static_cast<int64_t>(a0) - b1;
    return 0;
}

}  // namespace

DimeCoord point_to_grid(DimeCoord p, DimeCoord zero, DimeCoord unit) {
    return DimeCoord{grid_axis(p.x, zero.x, unit.x), grid_axis(p.y, zero.y, unit.y)};
}

DimeCoordRect rect_to_grid(DimeCoordRect r, DimeCoord zero, DimeCoord unit) {
    const DimeCoord a = point_to_grid(DimeCoord{r.x0, r.y0}, zero, unit);
    const DimeCoord b = point_to_grid(DimeCoord{r.x1, r.y1}, zero, unit);
    return DimeCoordRect{a.x, a.y, b.x, b.y};
}

DimeCoord point_from_grid(DimeCoord g, DimeCoord zero, DimeCoord unit) {
    return DimeCoord{real_axis(g.x, zero.x, unit.x), real_axis(g.y, zero.y, unit.y)};
}

char* point_to_text(DimeCoord p, AceAttach* arena) {
    char* text = static_cast<char*>(arena->malloc(22));
    std::snprintf(text, 22, "%d,%d", p.x, p.y);
    return text;
}

int64_t quad_code(DimeCoord g, int depth) {
    if (depth > DIME_MAX_QUAD_LEVELS) depth = DIME_MAX_QUAD_LEVELS;
    int64_t code = 0;
    // The highest bit comes first, so each step descends one level. For (2,1) at depth 2 the code
    // goes 0, 2, 4 * 2 + 3 = 11.
    for (int b = depth - 1; b >= 0; b--) {
        const int xbit = (g.x >> b) & 1;
        const int ybit = (g.y >> b) & 1;
        code = code * 4 + xbit + 2 * ybit + 1;
    }
    return code;
}

DimeCoord quad_decode(int64_t code, int* digits) {
    int x = 0, y = 0, k = 0;
    // Digits come off lowest first: 11 yields y bit 0, then 2 yields x bit 1, giving (2,1) with 2
    // digits. The bound on k keeps the shift inside an int.
    for (int64_t c = code; c > 0 && k < 31; c = (c - 1) >> 2, ++k) {
        const int d = static_cast<int>((c - 1) & 3);
        if (d & 1) x |= 1 << k;
        if (d & 2) y |= 1 << k;
    }
    if (digits) *digits = k;
    return DimeCoord{x, y};
}

int quad_levels(DimeCoord g) {
    const int m = g.x > g.y ? g.x : g.y;
    if (m <= 0) return 0;
    int bits = 0;
    for (unsigned v = static_cast<unsigned>(m); v; v >>= 1) bits++;
    // For (5,2) the larger value is binary 101, so the answer is 3.
    return bits;
}

int64_t quad_level_base(int depth) {
    int64_t v = 0;
    for (int i = 0; i < depth && i < 31; i++) v = v * 4 + 1;
    return v;
}

bool quad_is_below(int64_t code, int64_t anc) {
    // Negative codes name no cell and are refused before the climb. Climbing from 11 visits 2 and
    // then 0, so 11 lies below 2 but not below 1.
    if (code < 0 || anc < 0) return false;
    while (code > anc) code = quad_parent(code);
    return code == anc;
}

int64_t rect_distance2(const DimeCoordRect& a, const DimeCoordRect& b) {
    const int64_t dx = axis_gap(a.x0, a.x1, b.x0, b.x1);
    const int64_t dy = axis_gap(a.y0, a.y1, b.y0, b.y1);
    return dx * dx + dy * dy;
}

bool rect_widen(DimeCoordRect* r) {
    bool changed = false;
    // A reversed side is replaced too: x0 = 5 with x1 = 2 becomes 5 to 6.
    if (r->x1 <= r->x0) {
        r->x1 = r->x0 + 1;
        changed = true;
    }
    if (r->y1 <= r->y0) {
        r->y1 = r->y0 + 1;
        changed = true;
    }
    return changed;
}

int geo_quality(double d2, double sigma, int hitCircle) {
    if (hitCircle > 0) {
        // The circle's radius is taken off the distance, not off its square: d2 = 25 with radius 3
        // leaves 2, hence 4.
        const double d = std::sqrt(d2) - hitCircle;
        if (d <= 0) return 255;
        d2 = d * d;
    }
    // This test must precede the one on sigma, so that an exact match still scores 255 when sigma
    // is 0.
    if (d2 <= 0) return 255;
    if (sigma <= 0) return 0;
    const int q = static_cast<int>(255.0 * std::exp(-d2 / sigma));
    return q >= 255 ? 254 : q;
}
