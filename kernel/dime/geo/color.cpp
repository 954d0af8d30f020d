/*
 * Turns colour texts into packed 32-bit values, converts them between RGB and cone coordinates,
 * prints them and rates one against another. A lookup tries the dictionary first, then the parser,
 * and finally converts into the wanted space by comparing that space with the tag byte.
 * Conversions pass through hue, saturation and value, rounding the hue to whole degrees and the
 * components to bytes, so a round trip may not give back the exact colour. The code keeps no
 * state; display texts live in the caller's arena.
 */
#include "dime/geo/color.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "dime/geo/geo_grid.h"
#include "tera/auto/auto.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Each component must already lie in 0..255, since extra bits would spill into the neighbouring
// bytes. The casts come before the shifts because a component of 128 or more shifted by 24 would
// not fit a signed int.
uint32_t pack(int a, int b, int c, uint32_t tag) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
           tag;
}

// The cone coordinates of hue h (degrees), s and v in 0..1.
uint32_t cone(double h, double s, double v, uint32_t tag) {
    const double a = h * kPi / 180.0;
    // The radius shrinks with s and v, so every hue of black falls on the one point (128,128,0).
    // At full s and v, hue 0 gives min(127,128) + 128.5 = 255.5, hence 255, and hue 180 gives -128
    // + 128.5 = 0.5, hence 0.
    const int x = static_cast<int>(std::floor(std::fmin(127.0, std::cos(a) * s * v * 128.0) + 128.5));
    const int y = static_cast<int>(std::floor(std::fmin(127.0, std::sin(a) * s * v * 128.0) + 128.5));
    const int z = static_cast<int>(std::floor(v * 255.0 + 0.5));
    auto clamp = [](int c) { return c < 0 ? 0 : c > 255 ? 255 : c; };
    return pack(clamp(x), clamp(y), clamp(z), tag);
}

// Hue (integer degrees) and saturation of a cone colour.
void cone_hue_sat(uint32_t c, int* hue, double* sat) {
    const int xp = dime_color_c1(c) - 128, yp = dime_color_c2(c) - 128;
    const double v = dime_color_c3(c) / 255.0;
    const double a = std::atan2(static_cast<double>(yp), static_cast<double>(xp));
    double s;
    if (xp == 0 && yp == 0)
        s = 0;
    else if (yp > xp)
        s = yp / (std::sin(a) * v * 128.0);
    else
        s = xp / (std::cos(a) * v * 128.0);
    // The negated test also sends a NaN to 1, which a plain s > 1 would let through. Rounding to
    // bytes can push a full colour slightly over 1 as well: offsets (-64,111) at full value have
    // length 128.13 against 128.
    if (!(s <= 1)) s = 1;  // also a division by a zero value
    if (s < 0) s = 0;
    double h = a * 180.0 / kPi;
    // atan2 gives negative angles for the lower half circle. Rounding afterwards can yield 360
    // itself: offsets (127,-1) lie at about 359.55 degrees.
    if (a < 0) h += 360.0;
    *hue = static_cast<int>(std::floor(h + 0.5));
    *sat = s;
}

// Moves *p past the number only on success. strtol also takes leading blanks and a sign, so the
// caller must check the range.
bool read_int(const char** p, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(*p, &end, 10);
    if (end == *p || errno == ERANGE) return false;
    *out = v;
    *p = end;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

uint32_t dime_color_parse(const char* text, int space) {
    if (!text) throw AceException("No color string to parse");
    if (text[0] == '#' || (space == DIME_COLOR_RGB && text[0] != '^')) {
        const char* p = text[0] == '#' ? text + 1 : text;
        int v[3];
        for (int i = 0; i < 3; i++) {
            const int hi = hex_digit(p[2 * i]);
            // The second digit is read only after a valid first one, so a text that ends early
            // stops at its terminator and is never read past it.
            const int lo = hi < 0 ? -1 : hex_digit(p[2 * i + 1]);
            if (hi < 0 || lo < 0)
                throw AceException("Can't construct coordinate.", "string:'%s'\nFormat:'#RRGGBB' (hex)",
                                   text);
            v[i] = hi * 16 + lo;
        }
        return pack(v[0], v[1], v[2], DIME_COLOR_RGB);
    }
    if (text[0] == '^' || space == DIME_COLOR_HSV) {
        const char* p = text[0] == '^' ? text + 1 : text;
        long h = 0, s = 0, v = 0;
        const bool ok = read_int(&p, &h) && *p++ == ',' && read_int(&p, &s) && *p++ == ',' &&
                        read_int(&p, &v) && *p == '\0';
        // The cast turns a negative hue into a huge number, so one comparison refuses both ends of
        // the range.
        if (!ok || static_cast<unsigned long>(h) > 360 || s < 0 || s > 100 || v < 0 || v > 100)
            throw AceException("Can't construct coordinate.",
                               "string:'%s'\nFormat: '^HUE,SAT,VAL' (0-360, 0-100, 0-100)", text);
        return cone(static_cast<double>(h), s / 100.0, v / 100.0, DIME_COLOR_HSV);
    }
    throw AceException("Can't construct coordinate.", "string:'%s'", text);
}

uint32_t dime_color_lookup(const char* text, const TeraAuto* dictionary, int space) {
    if (dictionary && text && dictionary->get_num_paths() > 0) {
        int count = 0;
        const unsigned* infos = nullptr;
        if (dictionary->get_infos(text, &count, &infos) > 0 && count > 0 && infos) {
            // The low byte of the stored info is replaced by the RGB tag; only the first info of a
            // text counts.
            const uint32_t c = (infos[0] & ~0xffu) | DIME_COLOR_RGB;
            if (space == DIME_COLOR_HSV) return dime_color_rgb_to_cone(c);
            if (space == 0) return dime_color_cone_to_rgb(c);
            return c;
        }
    }
    const uint32_t c = dime_color_parse(text, space);
    const int tag = static_cast<int>(c & 0xff);
    // An RGB colour (tag 1) wanted in space 2 goes to the cone. The tag is not updated:
    // "^120,100,100" looked up in space 1 becomes red 0, green 255, blue 0 and still carries tag
    // 2.
    if (space == tag + 1) return dime_color_rgb_to_cone(c);
    if (space == tag - 1) return dime_color_cone_to_rgb(c);
    return c;
}

void dime_color_rgb_to_hsv(uint32_t colour, int* hue, double* sat, double* val) {
    const double r = dime_color_c1(colour) / 255.0, g = dime_color_c2(colour) / 255.0,
                 b = dime_color_c3(colour) / 255.0;
    const double v = std::fmax(r, std::fmax(g, b));
    const double m = std::fmin(r, std::fmin(g, b));
    const double d = v - m;
    // Black has no saturation; the test avoids dividing 0 by 0.
    const double s = v == 0 ? 0 : d / v;
    double h = 0;
    if (d != 0) {
        // Comparing doubles exactly works here because fmax returns one of its arguments
        // unchanged. The hue is counted in sixths of the circle, from -1 to 5; for grey it stays
        // 0.
        if (v == r)
            h = (g - b) / d;
        else if (v == g)
            h = (b - r) / d + 2;
        else
            h = (r - g) / d + 4;
    }
    *hue = h < 0 ? static_cast<int>(std::ceil(h * 60 + 359.5)) : static_cast<int>(std::floor(h * 60 + 0.5));
    *sat = s;
    *val = v;
}

uint32_t dime_color_rgb_to_cone(uint32_t colour) {
    int hue = 0;
    double s = 0, v = 0;
    dime_color_rgb_to_hsv(colour, &hue, &s, &v);
    return cone(hue, s, v, colour & 0xff);
}

uint32_t dime_color_cone_to_rgb(uint32_t colour) {
    const uint32_t tag = colour & 0xff;
    const int c3 = dime_color_c3(colour);
    int hue = 0;
    double s = 0;
    cone_hue_sat(colour, &hue, &s);
    // Grey has no hue, so all three channels take the value byte.
    if (s == 0) return pack(c3, c3, c3, tag);
    const double v = c3 / 255.0;
    const int i = static_cast<int>(std::floor(hue / 60.0));
    double f = hue / 60.0 - i;
    // Flipping the fraction in even sectors lets one formula serve both the rising and the falling
    // channel. Hue 15 at full s and v has sector 0 and f = 0.25, flipped to 0.75, so u = 64 and
    // the result is (255,64,0).
    if (i % 2 == 0) f = 1 - f;
    const int p = static_cast<int>(std::floor(255 * ((1 - s) * v) + 0.5));
    const int u = static_cast<int>(std::floor(255 * ((1 - f * s) * v) + 0.5));
    // c3 is the largest channel, p the smallest and u the one between. A hue rounded up to 360
    // gives sector 6 and lands in the default branch with u equal to p, which is the same red as
    // hue 0.
    switch (i) {
        case 1:
            return pack(u, c3, p, tag);
        case 2:
            return pack(p, c3, u, tag);
        case 3:
            return pack(p, u, c3, tag);
        case 4:
            return pack(u, p, c3, tag);
        case 5:
            return pack(c3, p, u, tag);
        default:
            return pack(c3, u, p, tag);
    }
}

char* dime_color_text(uint32_t colour, int space, AceAttach* arena) {
    if (space != DIME_COLOR_HSV) {
        char* t = static_cast<char*>(arena->malloc(8));
        std::snprintf(t, 8, "#%02x%02x%02x", dime_color_c1(colour), dime_color_c2(colour),
                      dime_color_c3(colour));
        return t;
    }
    int hue = 0;
    double s = 0;
    cone_hue_sat(colour, &hue, &s);
    const double v = dime_color_c3(colour) / 255.0;
    // The longest text, "(360,100,100)", needs 14 bytes with its terminator. The colour must
    // already hold cone coordinates.
    char* t = static_cast<char*>(arena->malloc(16));
    std::snprintf(t, 16, "(%d,%d,%d)", hue, static_cast<int>(std::floor(100 * s + 0.5)),
                  static_cast<int>(std::floor(100 * v + 0.5)));
    return t;
}

int dime_color_quality(uint32_t query, uint32_t colour, int space, int lum_weight, double sigma,
                       int hit_radius) {
    double dz = dime_color_c3(colour) - dime_color_c3(query);
    // A weight of 50 halves the difference, so 40 counts as 20 before squaring and the third
    // component adds a quarter of its usual share.
    if (space > 1) dz = dz * lum_weight / 100.0;
    const double d1 = dime_color_c1(colour) - dime_color_c1(query);
    const double d2 = dime_color_c2(colour) - dime_color_c2(query);
    return geo_quality(d2 * d2 + d1 * d1 + dz * dz, std::trunc(sigma), hit_radius);
}
