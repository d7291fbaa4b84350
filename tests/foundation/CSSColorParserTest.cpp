/*
 * Pins down how color text becomes red, green and blue from 0 to 255 plus an alpha from 0 to 1.
 * One table lists accepted text, including odd input that still yields a color, and another lists
 * text that falls back to opaque black. The last test covers hues that cannot be wrapped step by
 * step.
 */
#include "kestrel/foundation/CSSColorParser.h"

#include <gtest/gtest.h>

namespace {

struct ColorCase {
    const char* text;
    int r, g, b;
    float a;
};

} // namespace

TEST(CSSColorParser, ParsesNamesHexAndFunctions) {
    // Channels are clamped and percentages scale to 255: in rgb(300,-5,50%) 300 becomes 255, -5
    // becomes 0 and 127.5 rounds to 128, while a plain 1.9 gives 1. Hues wrap by 360, so 480 and
    // -240 both mean 120.
    const ColorCase cases[] = {
        {"Alice Blue", 240, 248, 255, 1.0f},
        {"ALICEBLUE", 240, 248, 255, 1.0f},
        {"transparent", 0, 0, 0, 0.0f},
        {"yellowgreen", 154, 205, 50, 1.0f},
        {"grey", 128, 128, 128, 1.0f},
        {"gray", 128, 128, 128, 1.0f},
        {"#abc", 170, 187, 204, 1.0f},
        {"#FFF", 255, 255, 255, 1.0f},
        {"#1a2B3c", 26, 43, 60, 1.0f},
        {"#1x2", 0, 0, 17, 1.0f}, // the hex read stops at the first misfit
        {"#-12", 0, 0, 0, 1.0f},  // negative
        {"rgb(255, 0, 0)", 255, 0, 0, 1.0f},
        {"rgb(300,-5,50%)", 255, 0, 128, 1.0f},
        {"RGB( 1 , 2 , 3 )", 1, 2, 3, 1.0f},
        {"rgb(1,2,3,)", 1, 2, 3, 1.0f}, // a trailing comma adds no part
        {"rgb(1.9,x,200%)", 1, 0, 255, 1.0f},
        {"rgba(0,0,255,0.5)", 0, 0, 255, 0.5f},
        {"rgba(0,0,255,50%)", 0, 0, 255, 0.5f},
        {"rgba(0,0,255,2)", 0, 0, 255, 1.0f},
        {"rgba(0,0,255,)", 0, 0, 0, 1.0f},    // three parts only
        {"rgba(0,0,255,,)", 0, 0, 255, 0.0f}, // an empty alpha part gives 0
        {"hsl(120,100%,50%)", 0, 255, 0, 1.0f},
        {"hsl(480,100%,50%)", 0, 255, 0, 1.0f},
        {"hsl(-240,100%,50%)", 0, 255, 0, 1.0f},
        {"hsl(0,0%,50%)", 128, 128, 128, 1.0f},
        {"hsl(240,100%,75%)", 128, 128, 255, 1.0f},
        {"hsla(0,100%,50%,0.25)", 255, 0, 0, 0.25f},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.text);
        const ks::CSSColor color = ks::parseCSSColor(c.text);
        EXPECT_EQ(color.r, c.r);
        EXPECT_EQ(color.g, c.g);
        EXPECT_EQ(color.b, c.b);
        // Exact comparison works because 0, 0.25, 0.5 and 1 have exact float forms.
        EXPECT_EQ(color.a, c.a);
    }
}

TEST(CSSColorParser, AnythingElseIsOpaqueBlack) {
    // A wrong digit count, a wrong number of parts, a missing bracket or text after the closing
    // one rejects the whole string, so no partly read channel may show.
    const char* const rejected[] = {
        "bluish",      "#12345",    "#1234567",      "#",           "rgb(1,2)",
        "rgb(1,2,3)x", "rgb(1,2,3", "rgb1,2,3)",     "rgba(1,2,3)", "hsl(1,2,3,4)",
        "cmyk(1,2,3)", "",          "rebeccapurple", "(1,2,3)",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        const ks::CSSColor color = ks::parseCSSColor(text);
        EXPECT_EQ(color.r, 0);
        EXPECT_EQ(color.g, 0);
        EXPECT_EQ(color.b, 0);
        EXPECT_EQ(color.a, 1.0f);
    }
}

TEST(CSSColorParser, HugeOrNonFiniteHueDoesNotHang) {
    // Stepping such a hue by 1 never reaches [0, 1]; it must still come back at once.
    const ks::CSSColor huge = ks::parseCSSColor("hsl(1e30,100%,50%)");
    // 1e30 divided by 360 is far too large to hold a fraction, so the wrapped hue is 0, the same
    // as red.
    const ks::CSSColor red = ks::parseCSSColor("hsl(0,100%,50%)");
    EXPECT_EQ(huge.r, red.r);
    EXPECT_EQ(huge.g, red.g);
    EXPECT_EQ(huge.b, red.b);
    const ks::CSSColor inf = ks::parseCSSColor("hsl(inf,100%,50%)");
    EXPECT_EQ(inf.r, 255);
    const ks::CSSColor nan = ks::parseCSSColor("hsla(nan,nan%,50%,nan)");
    EXPECT_EQ(nan.a, 0.0f);
    // 128 is the gray that zero saturation gives at 50% lightness, as in the hsl(0,0%,50%) case.
    EXPECT_EQ(nan.r, 128);
}
