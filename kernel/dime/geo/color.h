// Colour values of the colour method: the packed colour, its texts, the
// conversions between RGB and the HSV cone, display texts and the quality of
// a colour against a query colour.
//
// Packed colour (32 bits): c1 << 24 | c2 << 16 | c3 << 8 | tag, tag 1 for a
// colour given as RGB and 2 for one given as HSV (held as cone
// coordinates). Colour spaces: 1 RGB (c1 red, c2 green, c3 blue); 2 the HSV
// cone, x = floor(min(127, cos H * S * V * 128) + 128.5), y likewise with
// sin, z = floor(V * 255 + 0.5), so grey lies on the axis x = y = 128. Any
// other space converts nothing.
//
// Texts: "#RRGGBB" (hexadecimal RGB; in space 1 also without "#"), and
// "^H,S,V" (hue 0..360, saturation and value 0..100; in space 2 also without
// "^").
#pragma once

#include <cstdint>

class AceAttach;
class TeraAuto;

constexpr int DIME_COLOR_RGB = 1;
constexpr int DIME_COLOR_HSV = 2;

inline int dime_color_c1(uint32_t c) {
    return static_cast<int>(c >> 24);
}
inline int dime_color_c2(uint32_t c) {
    return static_cast<int>((c >> 16) & 0xff);
}
inline int dime_color_c3(uint32_t c) {
    return static_cast<int>((c >> 8) & 0xff);
}

// The packed colour of text in space (no dictionary). Throws AceException
// ("No color string to parse", "Can't construct coordinate." with the
// format in its detail) for a bad text.
uint32_t dime_color_parse(const char* text, int space);
// The colour of a text as queries and instant items see it: the dictionary
// (when given; its colours count as RGB) first, else dime_color_parse, then
// converted into space. Throws AceException for a bad text.
uint32_t dime_color_lookup(const char* text, const TeraAuto* dictionary, int space);
// Hue (integer degrees), saturation and value (0..1) of an RGB colour, as
// the conversion to the cone takes them.
void dime_color_rgb_to_hsv(uint32_t colour, int* hue, double* sat, double* val);
// Conversions; the tag byte stays.
uint32_t dime_color_rgb_to_cone(uint32_t colour);
uint32_t dime_color_cone_to_rgb(uint32_t colour);
// The display text in a new block of arena: "#rrggbb", or in space 2
// "(H,S,V)" with S and V in percent.
char* dime_color_text(uint32_t colour, int space, AceAttach* arena);
// The quality 0..255 of colour against query: the squared distance of the
// components, the third weighted by lum_weight percent in spaces above 1,
// through the geo quality rule with sigma truncated to an integer.
int dime_color_quality(uint32_t query, uint32_t colour, int space, int lum_weight, double sigma,
                       int hit_radius);
