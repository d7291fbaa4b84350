/*
 * Draws through the canvas delegate and checks the outcome in the bitmap's bytes, in the state the
 * implementation object exposes, and in the record the graphics layer keeps of its last draw. The
 * fixture starts without a bitmap, so a test that looks at pixels calls recreateBuffer first and
 * then sets styles, font and alignment before it draws. The pixel helpers read the premultiplied
 * bitmap directly, while the delegate's own getDataRef returns a converted copy in a buffer that
 * delegates share. Expected text positions come from measuring with the same font, not from fixed
 * pixel numbers.
 */
#include "kestrel/platform/apple/canvas/CanvasRenderingContext2DDelegate.h"

#include "kestrel/foundation/Data.h"
#include "kestrel/platform/apple/FontFamilyNameMap.h"
#include "platform-shims/uikit/UIFont.h"
#include "platform-shims/uikit/UIGraphics.h"
#include "platform-shims/uikit/UIStringDrawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// As a bitmap side, infinity saturates to 2147483647 in the expected log line, whereas NaN ends up
// as one pixel.
constexpr float INF = std::numeric_limits<float>::infinity();

// The log line without its "HH:MM:SS " time.
std::string withoutTime(const std::string& line) { return line.size() > 9 ? line.substr(9) : ""; }

// Starts inverted, so the first accepted pixel sets all four edges through min and max. Both ends
// count: ink in columns 2 to 4 gives left 2 and right 4, which is three columns.
struct Box {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1; // inclusive pixels
    // An accepted pixel has x of at least 0, so right leaves -1 as soon as one is found and this
    // single edge can answer for the whole box.
    bool empty() const { return right < 0; }
};

// gtest builds a new fixture for each test, so fonts, styles and bitmaps don't carry over. The
// context stack and the loaded-font table do outlive a test, which is why tests that change them
// undo it.
class CanvasDelegateTest : public testing::Test {
protected:
    ks::CanvasRenderingContext2DDelegateImpl& impl() { return *delegate.impl(); }
    int width() { return int(impl().width()); }
    int height() { return int(impl().height()); }

    // Premultiplied bytes of the bitmap itself.
    const unsigned char* pixel(int x, int y) {
        // Rows are taken as tightly packed with four bytes a pixel: in a bitmap 8 wide, pixel (2,
        // 1) starts at byte (1 * 8 + 2) * 4 = 40. The coordinates are not checked, so callers have
        // to stay inside the bitmap. The address is looked up on each call, so nothing is held
        // across a rebuild.
        return impl().getDataRef()->getBytes() + (size_t(y) * size_t(width()) + size_t(x)) * 4;
    }

    // Pixels whose alpha exceeds the threshold, optionally only those matching a predicate.
    template <typename Pred>
    Box inkBox(Pred&& pred, int threshold = 16) {
        Box box;
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                const unsigned char* p = pixel(x, y);
                // Alpha equal to the threshold does not count: with 16, alpha 16 is skipped and 17
                // is ink. Alpha is tested first, so the predicate is asked only about visible
                // pixels.
                if (p[3] <= threshold || !pred(p)) continue;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
        // Without any ink the box comes back in its starting state, so the text tests assert that
        // it is not empty before they use its edges.
        return box;
    }
    Box inkBox() {
        return inkBox([](const unsigned char*) { return true; });
    }
    bool allClear() {
        const ks::Data* data = impl().getDataRef();
        // Looks at the colour bytes as well as alpha, so colour left under a zero alpha fails too.
        // An empty buffer counts as clear, because all_of holds for an empty range.
        return std::all_of(data->getBytes(), data->getBytes() + data->getSize(),
                           [](unsigned char b) { return b == 0; });
    }

    ks::CanvasRenderingContext2DDelegate delegate;
};

// Sides are cut toward zero and then raised to at least 1: 64.9 x 8.2 gives 64 x 8, and -5 and NaN
// give 1. One delegate runs through all the cases, so each rebuild also has to replace the size
// before it.
TEST_F(CanvasDelegateTest, RebuildTruncatesAndKeepsAtLeastOnePixelZeroFilled) {
    struct Case {
        float w, h;
        int expectedW, expectedH;
    };
    // The last case sits exactly on the largest side that is accepted; the next test shows 16385
    // being refused.
    const Case cases[] = {
        {0.9F, 0.0F, 1, 1},   {-5.0F, 3.7F, 1, 3},        {NaN, 2.0F, 1, 2},
        {64.9F, 8.2F, 64, 8}, {16384.0F, 1.0F, 16384, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        delegate.recreateBuffer(c.w, c.h);
        EXPECT_EQ(width(), c.expectedW);
        EXPECT_EQ(height(), c.expectedH);
        EXPECT_EQ(impl().getDataRef()->getSize(), uint32_t(c.expectedW * c.expectedH * 4));
        EXPECT_TRUE(allClear());
        // The context draws straight into the Data object's memory. The pixel helpers depend on
        // this, since they read that memory right after a drawing call.
        EXPECT_EQ(CGBitmapContextGetData(impl().context()), impl().getDataRef()->getBytes());
    }
}

// One side over the limit is enough, so 16385 x 10 is refused although it has few pixels. The log
// line names the sides after their conversion to whole numbers.
TEST_F(CanvasDelegateTest, OversizedBitmapIsRefusedWithALogLineAndStaysOnePixel) {
    struct Case {
        float w, h;
        const char* line;
    };
    const Case cases[] = {
        {16385.0F, 10.0F,
         "[ERROR]: Canvas: a 16385 x 10 bitmap is too large (at most 16384 x 16384); keeping 1 x "
         "1\n"},
        {INF, INF,
         "[ERROR]: Canvas: a 2147483647 x 2147483647 bitmap is too large (at most 16384 x 16384); "
         "keeping 1 x 1\n"},
        {70000.0F, 70000.0F, // 70000² × 4 overflows 32 bits
         "[ERROR]: Canvas: a 70000 x 70000 bitmap is too large (at most 16384 x 16384); keeping 1 "
         "x 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The 8 x 8 bitmap comes first so that 1 x 1 afterwards shows a refused rebuild replacing
        // the earlier bitmap instead of keeping it.
        delegate.recreateBuffer(8, 8);
        // Capturing starts after the accepted rebuild, so the exact comparison below covers what
        // the refused one logs and nothing else.
        CaptureStdout();
        delegate.recreateBuffer(c.w, c.h);
        EXPECT_EQ(withoutTime(GetCapturedStdout()), c.line);
        EXPECT_EQ(width(), 1);
        EXPECT_EQ(height(), 1);
        EXPECT_EQ(impl().getDataRef()->getSize(), 4U);
        ASSERT_NE(impl().context(), nullptr);
        delegate.fillRect(0, 0, 5, 5); // still a working 1 x 1 canvas
        EXPECT_EQ(pixel(0, 0)[3], 0);  // fill colour starts transparent
    }
}

TEST_F(CanvasDelegateTest, ReadBackUnpremultipliesIntoASharedCopy) {
    delegate.recreateBuffer(4, 1);
    const unsigned char premultiplied[16] = {128, 0,  0, 128, 10,  20,  30,  0,
                                             100, 50, 0, 200, 255, 255, 255, 255};
    // The bytes are put into the bitmap directly, which tests the conversion without relying on
    // any drawing.
    std::memcpy(impl().getDataRef()->getBytes(), premultiplied, sizeof premultiplied);

    const ks::Data& straight = delegate.getDataRef();
    // A colour byte becomes value * 255 / alpha, cut toward zero: at alpha 200, 100 gives 127.5
    // and so 127, and 50 gives 63.75 and so 63. At alpha 0 there is nothing to divide by, and 10,
    // 20, 30 pass through unchanged.
    const std::vector<unsigned char> expected = {255, 0,  0, 128, 10,  20,  30,  0,
                                                 127, 63, 0, 200, 255, 255, 255, 255};
    ASSERT_EQ(straight.getSize(), 16U);
    EXPECT_EQ(std::vector<unsigned char>(straight.getBytes(), straight.getBytes() + 16), expected);
    // The bitmap itself stays premultiplied.
    EXPECT_EQ(std::memcmp(impl().getDataRef()->getBytes(), premultiplied, 16), 0);

    ks::CanvasRenderingContext2DDelegate other;
    other.recreateBuffer(1, 1);
    // The reference obtained from the first canvas now shows the second one's pixel. A caller has
    // to use or copy the bytes before the next read-back from any canvas.
    EXPECT_EQ(&other.getDataRef(), &straight); // one buffer for every canvas
    EXPECT_EQ(straight.getSize(), 4U);
}

TEST_F(CanvasDelegateTest, FillRectWritesPremultipliedRGBAFromTheTopLeft) {
    delegate.recreateBuffer(8, 4);
    delegate.setFillStyle(255, 0, 0, 128);
    delegate.fillRect(0, 0, 2, 1);
    // Stored colour is scaled by alpha / 255, so full red at alpha 128 is kept as 128 and not as
    // 255.
    EXPECT_EQ(std::vector<unsigned char>(pixel(0, 0), pixel(0, 0) + 4),
              (std::vector<unsigned char>{128, 0, 0, 128}));
    EXPECT_EQ(pixel(2, 0)[3], 0);
    EXPECT_EQ(pixel(0, 1)[3], 0); // row 0 of the memory is the top row
}

TEST_F(CanvasDelegateTest, ClearRectClearsOnlyItsRectangle) {
    delegate.recreateBuffer(10, 10);
    delegate.setFillStyle(255, 0, 0, 255);
    auto fillAll = [&] { delegate.fillRect(0, 0, 10, 10); };

    fillAll();
    delegate.clearRect(2, 2, 0.5F, 10); // under one pixel wide: nothing
    // A height of 0.9 is treated like the width of 0.5, and a NaN width like one under a pixel.
    // Pixel (2, 2) is the corner all three calls start from, so it would show a clear by any of
    // them.
    delegate.clearRect(2, 2, 10, 0.9F);
    delegate.clearRect(2, 2, NaN, 3);
    EXPECT_EQ(inkBox().left, 0);
    EXPECT_EQ(pixel(2, 2)[3], 255);

    delegate.clearRect(2, 3, 5, 5);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            // The far edges are exclusive: x = 2 with width 5 clears columns 2 to 6, and y = 3
            // with height 5 clears rows 3 to 7.
            const bool inside = x >= 2 && x < 7 && y >= 3 && y < 8;
            ASSERT_EQ(pixel(x, y)[3], inside ? 0 : 255) << x << ", " << y;
        }
    }
}

TEST_F(CanvasDelegateTest, StrokeDrawsOutsideSaveAndBeginPathStartsANewPath) {
    delegate.recreateBuffer(20, 20);
    delegate.setStrokeStyle(0, 0, 255, 255);
    delegate.setLineWidth(2);
    delegate.moveTo(0, 5);
    delegate.lineTo(20, 5);
    delegate.stroke(); // no script save(): still into the bitmap
    Box box = inkBox();
    EXPECT_EQ(box.top, 4);
    EXPECT_EQ(box.bottom, 5);
    EXPECT_EQ(pixel(10, 4)[2], 255);

    // This wipes pixels, not the path. If the first line were still in the path at the next
    // stroke, top would come out as 4 instead of 14.
    delegate.clearRect(0, 0, 20, 20);
    delegate.beginPath();
    delegate.moveTo(0, 15);
    delegate.lineTo(20, 15);
    delegate.stroke();
    box = inkBox();
    EXPECT_EQ(box.top, 14); // the first line is gone from the path
    EXPECT_EQ(box.bottom, 15);
    EXPECT_EQ(ui::GraphicsGetCurrentContext(), nullptr);
}

// The stack of current contexts is shared with code outside the delegate, so the delegate may pop
// only what it pushed itself. A foreign context lies at the bottom here and has to be current
// again after each restore or rebuild.
TEST_F(CanvasDelegateTest, UnmatchedRestoreAndRebuildLeaveOtherContextsAlone) {
    delegate.recreateBuffer(4, 4);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // The null data pointer makes CoreGraphics allocate the pixels, and 0 bytes per row makes it
    // work out the row size.
    CGContextRef other =
        CGBitmapContextCreate(nullptr, 2, 2, 8, 0, space, kCGImageAlphaPremultipliedLast);
    ui::GraphicsPushContext(other);
    delegate.restoreContext(); // a script restore() without save()
    EXPECT_EQ(ui::GraphicsGetCurrentContext(), other);

    delegate.saveContext();
    EXPECT_EQ(ui::GraphicsGetCurrentContext(), impl().context());
    // The rebuild has to undo the open save itself, otherwise the stack would still name the
    // context of the old bitmap.
    delegate.recreateBuffer(8, 8); // the pushed bitmap is about to be freed
    EXPECT_EQ(ui::GraphicsGetCurrentContext(), other);
    // The rebuild has already undone the save, so this restore is unmatched again and must not pop
    // the foreign context.
    delegate.restoreContext();
    EXPECT_EQ(ui::GraphicsGetCurrentContext(), other);

    // Popped before its release, so the stack does not keep a context that is gone. It also leaves
    // the stack empty for tests that expect no current context.
    ui::GraphicsPopContext();
    CGContextRelease(other);
    CGColorSpaceRelease(space);
}

TEST_F(CanvasDelegateTest, MeasuredSizeIsRoundedUpAndInvalidUTF8IsMeasuredWithoutItsBadBytes) {
    delegate.updateFont("DejaVu Sans", false, false, 17);
    const std::string text = "Hello, canvas";
    // The expected size comes from the same text attributes the delegate exposes, so the test
    // checks the rounding and not the metrics of one font.
    const CGRect raw = ui::AttributedString(text, impl().tokenAttributesDict())
                           .boundingRectWithSize(CGSizeMake(CGFLOAT_MAX, CGFLOAT_MAX),
                                                 ui::STRING_DRAWING_USES_LINE_FRAGMENT_ORIGIN);
    ASSERT_NE(raw.size.width, std::floor(raw.size.width)); // a fractional width to round
    const ks::Size size = delegate.measureText(text);
    EXPECT_EQ(size.width, float(std::ceil(raw.size.width)));
    EXPECT_EQ(size.height, float(std::ceil(raw.size.height)));
    EXPECT_GT(size.width, 0);

    // The literal is split because a hex escape takes in all hex digits that follow, and c and d
    // are hex digits. 0xFF cannot occur in UTF-8, and the final 0xC3 lacks its second byte.
    EXPECT_EQ(delegate.measureText("ab\xFF"
                                   "cd\xC3"),
              delegate.measureText("abcd"));
    EXPECT_EQ(delegate.measureText(""), ks::Size(0, 0));

    delegate.recreateBuffer(64, 32);
    delegate.setFillStyle(0, 0, 0, 255);
    // Measuring skips the bad byte, but drawing gives up on the whole text, so a text can have a
    // width and still leave no ink.
    delegate.fillText(
        "ab\xFF"
        "cd",
        0, 30, 0); // not a platform string: nothing drawn
    EXPECT_TRUE(allClear());
}

// The context's tests show which names lead to these numbers, for example "right" to align 2 and
// "alphabetic" to baseline 3.
struct PlacementCase {
    int32_t align;    // 0 left, 1 centre, 2 right
    int32_t baseline; // 0 top, 1 middle, 2 bottom, 3 alphabetic
};

// Position is checked twice, as the point convertDrawPoint returns and as ink in the bitmap, so a
// mistake in the arithmetic can be told from one in the drawing.
TEST_F(CanvasDelegateTest, TextLandsInTheBoxItsAlignmentAndBaselineGive) {
    delegate.recreateBuffer(200, 100);
    delegate.updateFont("DejaVu Sans", false, false, 20);
    delegate.setFillStyle(0, 0, 0, 255);
    const std::string text = "HHHH"; // no descenders: ink ends on the baseline
    const ks::Size size = delegate.measureText(text);
    const float ascender = float(impl().font()->ascender());
    const float x = 100, y = 50;

    const PlacementCase cases[] = {{0, 0}, {1, 1}, {2, 2}, {0, 3}, {2, 0}, {1, 2}};
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << c.align << " baseline " << c.baseline);
        // Ink from the placement before would widen the box found for this one.
        delegate.clearRect(0, 0, 200, 100);
        delegate.setTextAlign(c.align);
        delegate.setTextBaseline(c.baseline);
        // Right alignment steps back by the full measured width and centre by half of it: with a
        // width of 60 and x = 100, the box starts at 40 or at 70.
        const float left = x - (c.align == 2 ? size.width : c.align == 1 ? size.width * 0.5F : 0);
        // The alphabetic case goes up by the ascender and not by the box height, so the lower part
        // of the box, where descenders go, lies below y.
        const float top = y - (c.baseline == 3   ? ascender
                               : c.baseline == 2 ? size.height
                               : c.baseline == 1 ? size.height * 0.5F
                                                 : 0.0F);
        const CGPoint point = impl().convertDrawPoint(CGPointMake(x, y), text);
        EXPECT_FLOAT_EQ(float(point.x), left);
        EXPECT_FLOAT_EQ(float(point.y), top);

        delegate.fillText(text, x, y, 0);
        const Box ink = inkBox([](const unsigned char*) { return true; }, 64);
        ASSERT_FALSE(ink.empty());
        EXPECT_GE(ink.left, int(std::floor(left)));
        EXPECT_LE(ink.right, int(std::ceil(left + size.width)));
        // Fills the box up to the glyphs' side bearings, not just lies inside it.
        EXPECT_LT(ink.left, int(left) + 5);
        EXPECT_GT(ink.right, int(left + size.width) - 6);
        EXPECT_GE(ink.top, int(std::floor(top)));
        EXPECT_LE(ink.bottom, int(std::ceil(top + size.height)));
        if (c.baseline == 3) {
            EXPECT_NEAR(ink.bottom, y, 1.0); // the baseline is at y
        }
    }
}

TEST_F(CanvasDelegateTest, RightAlignedBottomBaselineExample) {
    // The measured box of this text is w x h: right alignment at x = 100 starts it at 100 − w,
    // bottom baseline at y = 50 puts its top at 50 − h.
    delegate.recreateBuffer(120, 60);
    delegate.updateFont("DejaVu Sans", false, false, 15);
    const ks::Size size = delegate.measureText("Hi!");
    delegate.setTextAlign(2);
    delegate.setTextBaseline(2);
    delegate.setFillStyle(255, 255, 255, 255);
    const CGPoint point = impl().convertDrawPoint(CGPointMake(100, 50), "Hi!");
    // Exact equality works here because the measured size is in whole pixels, so the subtraction
    // has no fraction to lose.
    EXPECT_EQ(point.x, 100 - size.width);
    EXPECT_EQ(point.y, 50 - size.height);
}

TEST_F(CanvasDelegateTest, ShadowOnlyForAColourAndAPositiveBlurOrOffset) {
    struct Case {
        bool colour;
        float blur, x, y;
        bool enabled;
    };
    // Colour is required, and then blur or one of the offsets has to be above zero. Offsets of -2
    // and -2 without blur give no shadow, while a blur of 0.2 is enough alone.
    const Case cases[] = {
        {false, 5, 5, 5, false},  {true, 0, -2, -2, false}, {true, 0, 0, 0, false},
        {true, 0.2F, 0, 0, true}, {true, 0, 3, 0, true},    {true, 0, 0, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colour << " " << c.blur << " " << c.x << " " << c.y);
        // The loop can set a shadow colour but not take it back, so a new delegate keeps the cases
        // independent of their order.
        ks::CanvasRenderingContext2DDelegate d;
        d.recreateBuffer(64, 32);
        if (c.colour) d.setShadowColor(0, 0, 255, 255);
        d.setShadowBlur(c.blur);
        d.setShadowOffsetX(c.x);
        d.setShadowOffsetY(c.y);
        EXPECT_EQ(d.impl()->isShadowEnabled(), c.enabled);
        d.setFillStyle(255, 0, 0, 255);
        d.fillText("Hi", 4, 4, 0);
        // isShadowEnabled() tells what the delegate decided and the record tells what was drawn;
        // the two have to agree.
        EXPECT_EQ(CGContextGetLastDrawRecord(d.impl()->context()).shadowDrawn, c.enabled);
    }
}

TEST_F(CanvasDelegateTest, ShadowReachesTheGraphicsLayerWithHalfTheBlurAndYNegated) {
    delegate.recreateBuffer(80, 40);
    delegate.setShadowColor(0, 0, 255, 255);
    delegate.setShadowBlur(8);
    delegate.setShadowOffsetX(2);
    delegate.setShadowOffsetY(3);
    delegate.setFillStyle(255, 0, 0, 255);
    delegate.fillText("Hi", 4, 4, 0);

    const CGContextDrawRecord record = CGContextGetLastDrawRecord(impl().context());
    EXPECT_TRUE(record.shadowDrawn);
    EXPECT_EQ(record.shadowBlur, 4.0);
    EXPECT_EQ(record.shadowOffset.width, 2.0);
    // Script offsets grow downward, so 3 is handed on as -3. The next test confirms in pixels that
    // the shadow still falls below the text.
    EXPECT_EQ(record.shadowOffset.height, -3.0);
    EXPECT_EQ(record.shadowColor[2], 1.0);
    EXPECT_EQ(record.textDrawingMode, kCGTextFill);
    EXPECT_FALSE(record.shouldSubpixelQuantizeFonts);
    // Inside one transparency layer the shadow is cast by the layer's content as a whole.
    EXPECT_EQ(record.transparencyLayerDepth, 1U);
    EXPECT_EQ(ui::GraphicsGetCurrentContext(), nullptr); // the drawing pushed and popped
}

TEST_F(CanvasDelegateTest, ShadowOffsetDownMovesTheShadowDown) {
    delegate.recreateBuffer(80, 50);
    delegate.updateFont("DejaVu Sans", true, false, 20);
    delegate.setFillStyle(255, 0, 0, 255);
    delegate.setShadowColor(0, 0, 255, 255);
    delegate.setShadowOffsetX(4);
    delegate.setShadowOffsetY(6);
    delegate.setTextBaseline(0);
    delegate.fillText("HH", 5, 5, 0);
    // Strict limits on both channels keep blended edge pixels out of either box; the comparisons
    // below allow one pixel for that.
    const auto red = [](const unsigned char* p) { return p[0] > 200 && p[2] < 50; };
    const auto blue = [](const unsigned char* p) { return p[2] > 200 && p[0] < 50; };
    const Box text = inkBox(red), shadow = inkBox(blue);
    ASSERT_FALSE(text.empty());
    ASSERT_FALSE(shadow.empty());
    // The shadow goes down and to the right, so its bottom and right edges stick out from under
    // the text. Its other edges may be covered by red.
    EXPECT_NEAR(shadow.bottom - text.bottom, 6, 1);
    EXPECT_NEAR(shadow.right - text.right, 4, 1);
}

TEST_F(CanvasDelegateTest, StrokeTextStrokesWithTheLineSettings) {
    delegate.recreateBuffer(80, 40);
    delegate.updateFont("DejaVu Sans", false, false, 24);
    delegate.setStrokeStyle(0, 255, 0, 255);
    delegate.setLineWidth(2);
    delegate.setTextBaseline(0);
    delegate.strokeText("O", 10, 5, 0);
    const CGContextDrawRecord record = CGContextGetLastDrawRecord(impl().context());
    EXPECT_EQ(record.textDrawingMode, kCGTextStroke);
    EXPECT_EQ(record.lineWidth, 2.0);
    // The test sets no join, so round comes from the delegate itself.
    EXPECT_EQ(record.lineJoin, kCGLineJoinRound);
    const Box ink = inkBox([](const unsigned char* p) { return p[1] > 128; });
    ASSERT_FALSE(ink.empty());
    // An outline: the middle of the "O" stays empty.
    EXPECT_EQ(pixel((ink.left + ink.right) / 2, (ink.top + ink.bottom) / 2)[3], 0);
}

// A font is looked for under the requested name, with "-Bold" added for bold, then through the
// table of loaded fonts, and last comes the system font in the requested weight. DejaVuSans is
// that system font here, so unknown names end there.
TEST_F(CanvasDelegateTest, FontSelectionFallsBackThroughBoldNameLoadedFontsAndSystemFont) {
    struct Case {
        const char* family;
        bool bold;
        const char* postscriptName;
    };
    const Case cases[] = {
        {"DejaVu Sans", false, "DejaVuSans"},
        {"DejaVuSans", true, "DejaVuSans-Bold"},  // name + "-Bold" is a font
        {"DejaVu Sans", true, "DejaVuSans-Bold"}, // "DejaVu Sans-Bold" is not: bold system font
        {"DejaVu Serif", false, "DejaVuSerif"},
        {"NoSuchFamily", false, "DejaVuSans"},
        {"Arial", false, "DejaVuSans"},         // not installed here
        {"\"Open Sans\"", false, "DejaVuSans"}, // quotes stay part of the name
        {"", true, "DejaVuSans-Bold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        delegate.updateFont(c.family, c.bold, false, 18);
        EXPECT_EQ(impl().font()->fontName(), c.postscriptName);
        EXPECT_EQ(impl().font()->pointSize(), 18.0);
        // The requested name is kept even if another font was chosen, so it does not tell which
        // font draws.
        EXPECT_EQ(impl().fontName(), c.family);
    }

    // A family loaded by a script resolves through the loaded-font table.
    getFontFamilyNameMap()["Title Font"] = "DejaVu Serif Bold";
    delegate.updateFont("Title Font", false, false, 18);
    EXPECT_EQ(impl().font()->fontName(), "DejaVuSerif-Bold");
    // A table entry that leads to no registered font falls through to the system font, bold here
    // because bold was requested.
    getFontFamilyNameMap()["Title Font"] = "Not Registered Anywhere";
    delegate.updateFont("Title Font", true, false, 18);
    EXPECT_EQ(impl().font()->fontName(), "DejaVuSans-Bold");
    // The table is shared beyond this delegate, so the entry has to go before other tests look up
    // fonts.
    getFontFamilyNameMap().erase("Title Font");
}

TEST_F(CanvasDelegateTest, FontAttributesCarryObliquenessOnlyForItalic) {
    delegate.updateFont("DejaVu Sans", false, true, 12);
    const ui::StringAttributes& italic = impl().tokenAttributesDict();
    ASSERT_TRUE(italic.obliqueness.has_value());
    EXPECT_EQ(*italic.obliqueness, 0.25);
    EXPECT_EQ(italic.font, impl().font());
    ASSERT_TRUE(italic.paragraphStyle.has_value());
    EXPECT_EQ(italic.paragraphStyle->alignment, ui::TextAlignment::CENTER);
    EXPECT_EQ(italic.paragraphStyle->lineBreakMode, ui::LineBreakMode::BY_TRUNCATING_TAIL);

    // Going from italic to upright on one delegate would expose a slant left over from the earlier
    // font. The attribute has to be absent, not 0.
    delegate.updateFont("DejaVu Sans", false, false, 12);
    EXPECT_FALSE(impl().tokenAttributesDict().obliqueness.has_value());
}

TEST_F(CanvasDelegateTest, StartsWithThePlatformDefaults) {
    EXPECT_EQ(impl().textAlign(), 0);
    // 2 is the bottom baseline, so by default text sits above y. Tests that want y to be the top
    // set baseline 0 first.
    EXPECT_EQ(impl().textBaseLine(), 2);
    EXPECT_EQ(impl().lineWidth(), 0.0F);
    EXPECT_EQ(impl().fontName(), "Arial");
    EXPECT_EQ(impl().font()->pointSize(), 30.0);
    EXPECT_EQ(impl().context(), nullptr);
    EXPECT_FALSE(impl().isShadowEnabled());
    // Drawing before the first rebuild has nowhere to go and does nothing.
    delegate.fillText("x", 0, 0, 0);
    delegate.fillRect(0, 0, 1, 1);
    delegate.stroke();
    delegate.clearRect(0, 0, 1, 1);
    // Without a bitmap the shared buffer comes back empty instead of showing what another canvas
    // last read into it.
    EXPECT_EQ(delegate.getDataRef().getSize(), 0U);
}

} // namespace
