// Text forms of points and rectangles, and quadtree cell rectangles.
#include "dime/value/coord.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"

namespace {

void warn_malformed() {
    AceReporter::warning(AceReporter::follow_default(), "%s",
                         "Can't construct co-ordinate - malformed co-ordinate string, expected two integers "
                         "separated by ','");
}

// One int of text as strtol reads it in base; *end behind it. False when no
// digit is read or the number lies outside the int range.
bool parse_int(const char* text, int base, const char** end, int* out) {
    char* stop = nullptr;
    errno = 0;
    const long v = std::strtol(text, &stop, base);
    if (stop == text || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
    *end = stop;
    *out = static_cast<int>(v);
    return true;
}

// The point of the text from begin to end, which stops strtol (a NUL or
// ";"). False when it is not two ints separated by ",".
bool parse_point(const char* begin, const char* end, int base, DimeCoord* out) {
    const char* p = nullptr;
    DimeCoord c{0, 0};
    if (!parse_int(begin, base, &p, &c.x) || p >= end || *p != ',') return false;
    if (!parse_int(p + 1, base, &p, &c.y) || p != end) return false;
    *out = c;
    return true;
}

}  // namespace

DimeCoord coord_from_text(const char* text, int base) {
    DimeCoord c{0, 0};
    if (!text || !*text || base <= 0) return c;
    if (!parse_point(text, text + std::strlen(text), base, &c)) warn_malformed();
    return c;
}

DimeCoordRect rect_from_text(const char* text) {
    DimeCoordRect r{0, 0, 0, 0};
    if (!text) return r;
    bool any = false;
    int part = 0;
    for (const char* begin = text;; ++part) {
        const char* end = std::strchr(begin, ';');
        if (!end) end = begin + std::strlen(begin);
        if (part >= DIME_MAX_RECT_POINTS) {
            // The rest is refused as a whole, unless it holds no point at all.
            if (std::strspn(begin, ";") != std::strlen(begin)) warn_malformed();
            break;
        }
        DimeCoord c;
        if (end == begin) {
            // An empty part is no point.
        } else if (!parse_point(begin, end, 10, &c)) {
            warn_malformed();
        } else if (!any) {
            r = DimeCoordRect{c.x, c.y, c.x, c.y};
            any = true;
        } else {
            r.x0 = std::min(r.x0, c.x);
            r.y0 = std::min(r.y0, c.y);
            r.x1 = std::max(r.x1, c.x);
            r.y1 = std::max(r.y1, c.y);
        }
        if (!*end) break;
        begin = end + 1;
    }
    return r;
}

DimeCoordRect rect_from_points(DimeCoord a, DimeCoord b) {
    return DimeCoordRect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

DimeCoordRect quad_cell_of(int64_t code, int levels) {
    const DimeCoordRect none{0, 0, 0, 0};
    if (levels < 0 || levels > DIME_MAX_QUAD_LEVELS) {
        ace_check_report(__FILE__, __LINE__, "levels >= 0 && levels <= DIME_MAX_QUAD_LEVELS", levels);
        return none;
    }
    if (code < 0) {
        ace_check_report(__FILE__, __LINE__, "code >= 0", code);
        return none;
    }
    int x = 0, y = 0, depth = 0;
    for (int64_t c = code; c != 0; c = (c - 1) >> 2, ++depth) {
        if (depth == levels) {
            ace_check_report(__FILE__, __LINE__, "depth <= levels", code);
            return none;
        }
        const int d = static_cast<int>((c - 1) & 3);
        if (d & 1) x |= 1 << depth;
        if (d & 2) y |= 1 << depth;
    }
    const int size = 1 << (levels - depth);
    return DimeCoordRect{x * size, y * size, x * size + size, y * size + size};
}
