// Colour values: parsing, conversions, display texts and the quality rule.
#include "dime/geo/color.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"

namespace {

// Gives the exception's condition and detail joined by "|", or an empty string when the parse
// succeeds. A search for a message in that empty string finds nothing, so the checks below also
// fail if a bad text is accepted.
std::string parse_error(const char* text, int space) {
    try {
        dime_color_parse(text, space);
    } catch (const AceException& e) {
        return std::string(e.condition ? e.condition : "") + "|" + (e.detail ? e.detail : "");
    }
    return "";
}

TEST(Color, ParsesTextsInTheirSpaces) {
    // The parse keeps the notation the text was written in, here red with low byte 1, although
    // space 2 is asked for. Only the lookup below it converts the components.
    EXPECT_EQ(dime_color_parse("#ff0000", 2), 0xFF000001u);
    EXPECT_EQ(dime_color_lookup("#ff0000", nullptr, 2), 0xFF80FF01u);
    // No saturation puts both cone coordinates at the centre, 128. Value 50 percent of 255 is
    // 127.5, which becomes 128 (0x80).
    EXPECT_EQ(dime_color_parse("^0,0,50", 1), 0x80808002u);
    // Bare hex digits are accepted in space 1, but the same text in space 2 is refused with the
    // '^HUE,SAT,VAL' message.
    EXPECT_EQ(dime_color_parse("00ff10", 1), 0x00FF1001u);
    EXPECT_NE(parse_error("00ff10", 2).find("Format: '^HUE,SAT,VAL'"), std::string::npos);
    EXPECT_NE(parse_error("^361,0,0", 1).find("(0-360, 0-100, 0-100)"), std::string::npos);
    EXPECT_NE(parse_error("^0,101,0", 1).find("'^HUE,SAT,VAL'"), std::string::npos);
    EXPECT_NE(parse_error("^-1,0,0", 1).find("'^HUE,SAT,VAL'"), std::string::npos);
    EXPECT_NE(parse_error("^1,2,3x", 2).find("'^HUE,SAT,VAL'"), std::string::npos);
    // The leading sign picks the message, not the space: a short '#' text gets the hex format even
    // in space 2.
    EXPECT_NE(parse_error("#ff00", 2).find("Format:'#RRGGBB' (hex)"), std::string::npos);
    EXPECT_EQ(parse_error("red", 4), "Can't construct coordinate.|string:'red'");
    // The first 25 characters are the condition and the separator, so the detail is left open.
    EXPECT_EQ(parse_error(nullptr, 1).substr(0, 25), "No color string to parse|");
    // Space 4 converts nothing.
    EXPECT_EQ(dime_color_lookup("#ff0000", nullptr, 4), 0xFF000001u);
    EXPECT_EQ(dime_color_lookup("^0,0,50", nullptr, 4), 0x80808002u);
    // Space 1 takes a cone colour back to RGB (the cone caps its radius at
    // 127 of 128, so full red comes back with a little of the others).
    EXPECT_EQ(dime_color_lookup("^0,100,100", nullptr, 1) >> 8, 0xFF0202u);
}

TEST(Color, DisplayTextsAndQuality) {
    AceAttach lat;
    EXPECT_STREQ(dime_color_text(0xFF000001u, 1, &lat), "#ff0000");
    // Full red has radius 127 of 128, which is 99.2 percent and shows as 99.
    EXPECT_STREQ(dime_color_text(dime_color_rgb_to_cone(0xFF000001u), 2, &lat), "(0,99,100)");
    // Hue 180 with y' = 0: the sine branch gives saturation 0.
    const uint32_t c = (28u << 24) | (128u << 16) | (255u << 8) | 2u;
    EXPECT_STREQ(dime_color_text(c, 2, &lat), "(180,0,100)");
    // A grey has the same three numbers in both spaces, and the low byte 2 survives the
    // conversion.
    EXPECT_EQ(dime_color_cone_to_rgb(0x80808002u), 0x80808002u);
    // Dividing by ln 2 makes the quality halve at distance 100: 255 * exp(-10000 / sigma) is
    // 127.5, cut to 127. At distance 1 it is just under 255 and is cut to 254.
    const double sigma = 100.0 * 100.0 / 0.69314718;
    EXPECT_EQ(dime_color_quality(0x10203001u, 0x10203001u, 1, 100, sigma, 0), 255);
    EXPECT_EQ(dime_color_quality(0x10203001u, 0x10203101u, 1, 100, sigma, 0), 254);
    // Exact mode (half 0): one unit away is nothing.
    EXPECT_EQ(dime_color_quality(0x10203001u, 0x10203101u, 1, 100, 0, 0), 0);
    // The third component weighs lum_weight percent in the cone.
    EXPECT_EQ(dime_color_quality(0x80800002u, 0x80806402u, 2, 100, sigma, 0), 127);
    // 0xC8 is 200, and at 50 percent it counts as 100, so the quality equals that of the
    // unweighted 100 above.
    EXPECT_EQ(dime_color_quality(0x80800002u, 0x8080C802u, 2, 50, sigma, 0), 127);
}

TEST(Color, HueSaturationValueAgreeWithPython) {
    // The fixed seed gives the same 2000 colours on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::vector<uint32_t> colours;
    std::ostringstream list;
    for (int i = 0; i < 2000; i++) {
        const uint32_t c = (rng() & 0xFFFFFF00u) | 1u;
        colours.push_back(c);
        list << dime_color_c1(c) << " " << dime_color_c2(c) << " " << dime_color_c3(c) << "\n";
    }
    char name[] = "/tmp/qv_colours_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is closed at the end of this statement, so the list is fully written
    // before python opens it.
    std::ofstream(name) << list.str();
    const std::string cmd =
        std::string("python3 -c \"import colorsys,sys\nfor l in open('") + name +
        "'):\n r,g,b=(int(v)/255 for v in l.split())\n h,s,v=colorsys.rgb_to_hsv(r,g,b)\n "
        "print(h*360,s*100,v*100)\"";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int rc = pclose(p);
    // Removed before the exit code is looked at, so the skip path leaves no file behind.
    unlink(name);
    if (rc != 0) GTEST_SKIP() << "python3 is not available";
    std::istringstream in(out);
    for (uint32_t c : colours) {
        double h = 0, s = 0, v = 0;
        ASSERT_TRUE(in >> h >> s >> v);
        int hue = 0;
        double sat = 0, val = 0;
        dime_color_rgb_to_hsv(c, &hue, &sat, &val);
        double dh = std::fabs(hue - h);
        // Hue is a circle: 0 against 359.6 differs by 359.6, which is really 0.4.
        if (dh > 180) dh = 360 - dh;
        EXPECT_LE(dh, 1.0) << std::hex << c;
        // The conversion gives saturation and value as fractions of 1, while the script prints
        // percent.
        EXPECT_LE(std::fabs(sat * 100 - s), 1.0) << std::hex << c;
        EXPECT_LE(std::fabs(val * 100 - v), 1.0) << std::hex << c;
    }
}

}  // namespace
