/*
 * Tests fonts, text measuring, text drawing and path drawing by rendering into a small bitmap and
 * reading its pixels back. CurrentBitmap makes its context the current one, the drawing calls find
 * it through the shared context stack, and ink(), rowSpan() and at() inspect the result. Drawing
 * without a current context does nothing, and some tests rely on the stack being empty when they
 * start. Pushes and pops therefore have to balance. Exact sizes are compared with the font's own
 * metrics, while positions of drawn glyphs are given a tolerance.
 */
#include "platform-shims/uikit/UIBezierPath.h"
#include "platform-shims/uikit/UIColor.h"
#include "platform-shims/uikit/UIFont.h"
#include "platform-shims/uikit/UIGraphics.h"
#include "platform-shims/uikit/UIStringDrawing.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

// A flipped (top-left origin) bitmap context made current for the test's lifetime.
class CurrentBitmap {
public:
    // Passing null and 0 lets Core Graphics allocate the pixels and choose the row length. Each
    // pixel is four bytes, red, green, blue and alpha, with the colours already multiplied by
    // alpha.
    CurrentBitmap(size_t width, size_t height) : _width(width), _height(height) {
        _space = CGColorSpaceCreateDeviceRGB();
        _context = CGBitmapContextCreate(nullptr, width, height, 8, 0, _space,
                                         kCGImageAlphaPremultipliedLast);
        // The order matters: translate first, then flip. A point at y = 10 in a bitmap 60 high
        // then lands at 60 - 10 = 50 from the bottom, which is 10 rows below the top.
        CGContextTranslateCTM(_context, 0, CGFloat(height));
        CGContextScaleCTM(_context, 1, -1);
        ui::GraphicsPushContext(_context);
    }
    ~CurrentBitmap() {
        // Pop comes before release, so the stack does not offer a context that is going away. Pop
        // takes the top entry, so bitmaps must be destroyed in the reverse order of their
        // creation.
        ui::GraphicsPopContext();
        CGContextRelease(_context);
        CGColorSpaceRelease(_space);
    }
    CGContextRef context() const { return _context; }
    // Row 0 is the top row, matching the flipped coordinates. Rows are taken as exactly _width * 4
    // bytes apart, and x and y are not checked, so callers stay inside the bitmap.
    const unsigned char* at(size_t x, size_t y) const {
        return static_cast<const unsigned char*>(CGBitmapContextGetData(_context)) +
               (y * _width + x) * 4;
    }
    // Leftmost and rightmost inked column of a row, or {-1, -1}.
    std::pair<int, int> rowSpan(size_t y) const {
        int first = -1, last = -1;
        for (size_t x = 0; x < _width; ++x) {
            // Pixels less than about half covered are skipped, so soft glyph edges do not shift
            // the span.
            if (at(x, y)[3] < 128) continue;
            if (first < 0) first = int(x);
            last = int(x);
        }
        return {first, last};
    }
    struct Box {
        // Starts inside out, so the first inked pixel sets all four sides. A box with right still
        // at -1 means that nothing was drawn.
        int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    };
    // Counts fainter pixels than rowSpan() does (alpha above 64, not 128 and up), so this box can
    // reach slightly further than the spans.
    Box ink() const {
        Box box;
        for (size_t y = 0; y < _height; ++y)
            for (size_t x = 0; x < _width; ++x)
                if (at(x, y)[3] > 64) {
                    box.left = std::min(box.left, int(x));
                    box.right = std::max(box.right, int(x));
                    box.top = std::min(box.top, int(y));
                    box.bottom = std::max(box.bottom, int(y));
                }
        return box;
    }

private:
    size_t _width, _height;
    CGColorSpaceRef _space;
    CGContextRef _context;
};

// Measures with no limit on width or height, so lines break only where the text itself has a line
// break.
CGRect measure(const std::string& text, const ui::StringAttributes& attributes,
               uint32_t options = ui::STRING_DRAWING_USES_LINE_FRAGMENT_ORIGIN) {
    return ui::AttributedString(text, attributes)
        .boundingRectWithSize(CGSizeMake(CGFLOAT_MAX, CGFLOAT_MAX), options);
}

TEST(UIFont, FindsOnlyFontsThatReallyHaveTheName) {
    struct Case {
        const char* name;
        const char* postscriptName; // null: absent
    };
    const Case cases[] = {
        {"DejaVuSans", "DejaVuSans"},            // PostScript name
        {"DejaVu Sans Bold", "DejaVuSans-Bold"}, // full name
        {"DejaVu Sans", "DejaVuSans"},           // family: its regular style
        {"DejaVu Serif", "DejaVuSerif"},
        {"Helvetica", nullptr}, // fontconfig would substitute a font for these; they are absent
        {"Arial-Bold", nullptr},
        {"DejaVu", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<ui::Font> font = ui::Font::fontWithName(c.name, 14);
        if (!c.postscriptName) {
            // A name that is not installed must give null and not a lookalike, so the caller can
            // choose its own fallback.
            EXPECT_EQ(font, nullptr);
            continue;
        }
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->fontName(), c.postscriptName);
        EXPECT_EQ(font->pointSize(), 14.0);
    }
}

TEST(UIFont, SystemFontsAreDejaVuSansWithMetricsThatScale) {
    const auto regular = ui::Font::systemFontOfSize(10);
    const auto bold = ui::Font::boldSystemFontOfSize(20);
    EXPECT_EQ(regular->fontName(), "DejaVuSans");
    EXPECT_EQ(bold->fontName(), "DejaVuSans-Bold");
    EXPECT_EQ(regular->familyName(), "DejaVu Sans");
    EXPECT_GT(regular->ascender(), 0);
    EXPECT_LT(regular->descender(), 0);
    // The descender is negative, so subtracting it adds the depth below the baseline. No extra
    // line gap is included.
    EXPECT_DOUBLE_EQ(regular->lineHeight(), regular->ascender() - regular->descender());
    const auto twice = ui::Font::systemFontOfSize(20);
    EXPECT_DOUBLE_EQ(twice->ascender(), 2 * regular->ascender());

    // Unusable sizes still give a font object, not null. Its metrics are zero and text set in it
    // measures as zero wide.
    for (CGFloat size : {0.0, -3.0, std::numeric_limits<CGFloat>::quiet_NaN()}) {
        SCOPED_TRACE(size);
        const auto font = ui::Font::systemFontOfSize(size);
        EXPECT_FALSE(font->isDrawable());
        EXPECT_EQ(font->ascender(), 0.0);
        ui::StringAttributes attributes;
        attributes.font = font;
        EXPECT_EQ(measure("abc", attributes).size.width, 0.0);
    }
}

TEST(UIFont, RegistersFontBytesOnceAndRefusesWhatIsNoFont) {
    std::string name, error;
    EXPECT_FALSE(ui::registerGraphicsFont(nullptr, 0, &name, &error));
    EXPECT_EQ(error, "The font data is empty.");
    const std::vector<unsigned char> garbage(512, 0x5A);
    EXPECT_FALSE(ui::registerGraphicsFont(garbage.data(), garbage.size(), &name, &error));
    EXPECT_EQ(error, "The data is not a supported font.");
    // Neither failure may write to the name; error is the output that carries the reason.
    EXPECT_TRUE(name.empty());

    // A system font's file stands in for a game's font file.
    std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
                       std::ios::binary);
    ASSERT_TRUE(file) << "fonts-dejavu-core is a dependency";
    // The empty braces stand for the end-of-stream iterator, so the whole file is read. The outer
    // braces keep this from being parsed as a function declaration.
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    ASSERT_TRUE(ui::registerGraphicsFont(bytes.data(), bytes.size(), &name, &error)) << error;
    EXPECT_EQ(name, "DejaVu Sans Mono Bold");
    // The name handed back is the font's full name, and it works as a lookup key although
    // fontName() gives the PostScript name.
    const auto font = ui::Font::fontWithName(name, 12);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->fontName(), "DejaVuSansMono-Bold");

    // The same bytes a second time are refused, and the message names the font by its PostScript
    // name.
    EXPECT_FALSE(ui::registerGraphicsFont(bytes.data(), bytes.size(), &name, &error));
    EXPECT_EQ(error, "A font named \"DejaVuSansMono-Bold\" is already registered.");
}

TEST(UIAttributedString, MeasuresLinesByAdvanceAndLineHeight) {
    ui::StringAttributes attributes;
    attributes.font = ui::Font::systemFontOfSize(16);
    const CGFloat lineHeight = attributes.font->lineHeight();

    const CGRect one = measure("bb", attributes);
    EXPECT_EQ(one.origin.y, 0.0);
    EXPECT_GT(one.size.width, 10.0);
    EXPECT_DOUBLE_EQ(one.size.height, lineHeight);

    const CGRect two = measure("a\nbb", attributes);
    EXPECT_DOUBLE_EQ(two.size.width, one.size.width); // the widest line
    EXPECT_DOUBLE_EQ(two.size.height, 2 * lineHeight);
    // "\r\n" is one break and gives two lines. In the next check "\r\r" is two breaks, and the
    // empty line between them still takes its full height, making three.
    EXPECT_DOUBLE_EQ(measure("a\r\nbb", attributes).size.height, 2 * lineHeight);
    EXPECT_DOUBLE_EQ(measure("a\r\rbb", attributes).size.height, 3 * lineHeight);

    // Without the line fragment option only the first line counts and y = 0 is its baseline, so
    // the top lies one ascender above, at a negative y. The width equals that of "bb", which shows
    // that "ccc" was left out.
    const CGRect baseline = measure("bb\nccc", attributes, 0); // first line, baseline origin
    EXPECT_DOUBLE_EQ(baseline.origin.y, -attributes.font->ascender());
    EXPECT_DOUBLE_EQ(baseline.size.width, one.size.width);

    // Each is invalid UTF-8 in its own way: a byte that cannot occur, a cut-off sequence, a
    // surrogate, a value above U+10FFFF and an overlong form. The whole text measures as nothing,
    // even the valid "a" before 0xFF.
    for (const char* bad : {"a\xFF", "\xC3", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xC0\xAF"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(measure(bad, attributes).size.width, 0.0);
    }
    EXPECT_EQ(measure("", attributes).size.height, 0.0);
    ui::StringAttributes noFont;
    EXPECT_GT(measure("x", noFont).size.height, 0.0); // the 12-point system font
}

TEST(UIAttributedString, DrawsWithTheTopLeftOfTheFirstLineAtThePoint) {
    CurrentBitmap bitmap(120, 60);
    ui::StringAttributes attributes;
    attributes.font = ui::Font::systemFontOfSize(20);
    attributes.foregroundColor = ui::Color::colorWithRed(1, 0, 0, 1);
    const CGRect size = measure("HHH", attributes);
    ui::AttributedString("HHH", attributes).drawAtPoint(CGPointMake(30, 10));

    const CurrentBitmap::Box ink = bitmap.ink();
    // The glyph may start a little right of x = 30 because of its side bearing, but not left of
    // it. The right limit is the measured width rounded up, so drawing and measuring must agree.
    EXPECT_GE(ink.left, 30);
    EXPECT_LE(ink.right, int(std::ceil(30 + size.size.width)));
    // "H" stands on the baseline and reaches up to about the cap height.
    EXPECT_NEAR(ink.bottom, 10 + attributes.font->ascender(), 1.0);
    EXPECT_GE(ink.top, 10);
    // One column in from the left and two rows above the bottom lies inside the left stem of the
    // first "H", away from its soft edges.
    const unsigned char* p = bitmap.at(size_t(ink.left) + 1, size_t(ink.bottom) - 2);
    EXPECT_GT(p[3], 128);
    // With premultiplied pixels pure red has its red byte equal to alpha, so this holds even where
    // the stem is not fully covered.
    EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{p[3], 0, 0})); // premultiplied red
}

TEST(UIAttributedString, ObliquenessLeansGlyphsToTheRight) {
    // Returns how many columns the stem's left edge near the top lies to the right of its edge
    // near the bottom. Two rows are skipped at each end to avoid faint edge rows.
    auto leanOf = [](std::optional<CGFloat> obliqueness) {
        CurrentBitmap bitmap(60, 60);
        ui::StringAttributes attributes;
        attributes.font = ui::Font::systemFontOfSize(40);
        attributes.obliqueness = obliqueness;
        ui::AttributedString("l", attributes).drawAtPoint(CGPointMake(20, 5));
        const CurrentBitmap::Box ink = bitmap.ink();
        return bitmap.rowSpan(size_t(ink.top) + 2).first -
               bitmap.rowSpan(size_t(ink.bottom) - 2).first;
    };
    EXPECT_EQ(leanOf(std::nullopt), 0);
    // The expected shift is 0.25 * 25 = 6.25 columns, and the tolerance accepts 3.75 to 8.75.
    EXPECT_NEAR(leanOf(0.25), 0.25 * 25, 2.5); // about a quarter of the stem's height
}

TEST(UIAttributedString, TextDrawingModeChoosesFillOrStroke) {
    ui::StringAttributes attributes;
    attributes.font = ui::Font::systemFontOfSize(30);
    attributes.foregroundColor = ui::Color::colorWithRed(1, 0, 0, 1);
    attributes.strokeColor = ui::Color::colorWithRed(0, 0, 1, 1);
    // Each call draws on a fresh bitmap, so one mode's ink cannot show in the next. The result is
    // the pixel in the middle of the inked box, or an empty list when nothing was inked.
    auto centre = [&](CGTextDrawingMode mode) {
        CurrentBitmap bitmap(40, 40);
        CGContextSetTextDrawingMode(bitmap.context(), mode);
        CGContextSetLineWidth(bitmap.context(), 1);
        ui::AttributedString("I", attributes).drawAtPoint(CGPointMake(10, 2));
        const CurrentBitmap::Box ink = bitmap.ink();
        if (ink.right < 0) return std::vector<int>{};
        const unsigned char* p =
            bitmap.at(size_t(ink.left + ink.right) / 2, size_t(ink.top + ink.bottom) / 2);
        return std::vector<int>(p, p + 4);
    };
    EXPECT_EQ(centre(kCGTextFill), (std::vector<int>{255, 0, 0, 255}));
    // A line one unit wide follows the outline of the stem and leaves its middle untouched, so
    // even alpha is 0 there. Filling instead would give the red foreground colour.
    EXPECT_EQ(centre(kCGTextStroke), (std::vector<int>{0, 0, 0, 0})); // an outline, hollow
    EXPECT_TRUE(centre(kCGTextInvisible).empty());
}

TEST(UIAttributedString, DrawsNothingWithoutAContextOrForBadInput) {
    ui::StringAttributes attributes;
    attributes.font = ui::Font::systemFontOfSize(20);
    // Must stay above the bitmap below, which would otherwise supply a current context.
    ui::AttributedString("no context", attributes).drawAtPoint(CGPointMake(0, 0));

    CurrentBitmap bitmap(40, 40);
    ui::AttributedString("\xFF\xFE", attributes).drawAtPoint(CGPointMake(0, 0));
    // 1e30 is a finite number but far outside what can be drawn, so a check for NaN alone would
    // not stop it.
    ui::AttributedString("far", attributes).drawAtPoint(CGPointMake(1e30, 0));
    ui::AttributedString("nan", attributes)
        .drawAtPoint(CGPointMake(std::numeric_limits<CGFloat>::quiet_NaN(), 0));
    EXPECT_LT(bitmap.ink().right, 0);
    // An empty bitmap could also come from drawing outside it. A count of zero shows that no draw
    // was made at all.
    EXPECT_EQ(CGContextGetLastDrawRecord(bitmap.context()).drawCount, 0U);
}

// FreeType takes pixel sizes up to 65535; past that cairo loses the scaled font it made (a leak
// at exit under the leak checker). Such text is left out with a line, whether the font itself
// or the context's scale makes it that large.
TEST(UIAttributedString, TextLargerThanFreeTypeTakesIsLeftOutWithALine) {
    ui::StringAttributes attributes;
    // Exactly the limit, which still has to work and must not log a line.
    attributes.font = ui::Font::systemFontOfSize(65535);
    std::vector<std::string> lines = kstest::captureLogLines([&] {
        EXPECT_GT(measure("H", attributes).size.width, 0.0); // the largest still measures
    });
    EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);

    const std::string tooLarge =
        "[ERROR]: Text: a font of 100000 pixels is larger than the "
        "largest that can be drawn (65535); the text is left out";
    attributes.font = ui::Font::systemFontOfSize(100000);
    // Measuring applies the limit too, so text that cannot be drawn takes up no width.
    lines = kstest::captureLogLines([&] { EXPECT_EQ(measure("H", attributes).size.width, 0.0); });
    EXPECT_EQ(lines, std::vector<std::string>{tooLarge});

    CurrentBitmap bitmap(40, 40);
    lines = kstest::captureLogLines(
        [&] { ui::AttributedString("H", attributes).drawAtPoint(CGPointMake(0, 0)); });
    EXPECT_EQ(lines, std::vector<std::string>{tooLarge});

    // The font alone is now below the limit, but 40000 * 2.5 = 100000 pixels is above it, so the
    // check has to use the size after the context's scale. The scale goes away with this bitmap.
    attributes.font = ui::Font::systemFontOfSize(40000);
    CGContextScaleCTM(bitmap.context(), 2.5, 2.5);
    lines = kstest::captureLogLines(
        [&] { ui::AttributedString("H", attributes).drawAtPoint(CGPointMake(0, 0)); });
    EXPECT_EQ(lines, std::vector<std::string>{"[ERROR]: Text: a font of 100000 pixels is larger "
                                              "than the largest that can be drawn (65535); the "
                                              "text is left out"});
    EXPECT_LT(bitmap.ink().right, 0);
}

TEST(UIGraphics, PushedContextsStackAndStayAliveUntilPopped) {
    // Holds only if the code run before has popped every context it pushed.
    EXPECT_EQ(ui::GraphicsGetCurrentContext(), nullptr);
    ui::GraphicsPopContext(); // empty: nothing
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef a =
        CGBitmapContextCreate(nullptr, 3, 3, 8, 0, space, kCGImageAlphaPremultipliedLast);
    CGContextRef b =
        CGBitmapContextCreate(nullptr, 5, 5, 8, 0, space, kCGImageAlphaPremultipliedLast);
    ui::GraphicsPushContext(a);
    ui::GraphicsPushContext(b);
    // From here the stack's reference keeps b alive, so b must not be used after the first pop.
    // The test keeps its own reference to a until the end.
    CGContextRelease(b); // the stack holds its own reference
    EXPECT_EQ(ui::GraphicsGetCurrentContext(), b);
    EXPECT_EQ(CGBitmapContextGetWidth(ui::GraphicsGetCurrentContext()), 5U);
    ui::GraphicsPopContext();
    EXPECT_EQ(ui::GraphicsGetCurrentContext(), a);
    ui::GraphicsPopContext();
    EXPECT_EQ(ui::GraphicsGetCurrentContext(), nullptr);
    CGContextRelease(a);
    CGColorSpaceRelease(space);
}

TEST(UIBezierPath, FillsAndStrokesWithTheCurrentContextColours) {
    const auto path = ui::BezierPath::bezierPathWithRect(CGRectMake(2, 2, 4, 4));
    path->fill(); // no current context: nothing, no crash

    CurrentBitmap bitmap(10, 10);
    // Sets the colour on the current context, so it has to follow the bitmap's creation. The alpha
    // of 2.0 becomes 1, which is why the filled pixel reads 255.
    ui::Color::colorWithRed(0, 1, 0, 2.0)->setFill(); // components clamp to 1
    path->fill();
    EXPECT_EQ(std::vector<int>(bitmap.at(3, 3), bitmap.at(3, 3) + 4),
              (std::vector<int>{0, 255, 0, 255}));
    // The rectangle runs from 2 to 6 on both axes, so pixel 3 is inside and pixel 7 is outside.
    EXPECT_EQ(bitmap.at(7, 7)[3], 0);

    const auto line = ui::BezierPath::bezierPath();
    // A line one unit wide centred on 8.5 covers exactly 8 to 9, which is the whole of row 8.
    // Centred on 8 it would half cover rows 7 and 8, and the colour would not be solid.
    line->moveToPoint(CGPointMake(0, 8.5));
    line->addLineToPoint(CGPointMake(10, 8.5));
    line->setLineWidth(1);
    ui::Color::colorWithRed(0, 0, 1, 1)->setStroke();
    line->stroke();
    EXPECT_EQ(std::vector<int>(bitmap.at(5, 8), bitmap.at(5, 8) + 4),
              (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(CGContextGetLastDrawRecord(bitmap.context()).lineWidth, 1.0);
    EXPECT_FALSE(line->isEmpty());
    // The same path object can be emptied and used again, and it then reports itself as empty.
    line->removeAllPoints();
    EXPECT_TRUE(line->isEmpty());
}

} // namespace
