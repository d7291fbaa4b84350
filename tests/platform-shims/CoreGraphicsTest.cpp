/*
 * Checks the drawing shim by its visible results: the tests draw through a context and then read
 * the pixels back from the memory under it. Bitmap supplies that memory and context, and flip
 * switches a context to top-left coordinates. Where pixels cannot tell enough, the tests read the
 * last draw record, the path state or the log captured from standard output. Pixel rows count from
 * the top while unflipped drawing counts from the bottom, so expected positions depend on whether
 * flip was called.
 */
#include "platform-shims/coregraphics/CGContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr CGBitmapInfo RGBA = kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big;

// Drops the first nine characters, which vary from run to run, so that the rest can be compared
// exactly. A line of nine characters or fewer becomes empty.
std::string withoutTime(const std::string& line) { return line.size() > 9 ? line.substr(9) : ""; }

// A bitmap context over memory the test owns, R,G,B,A per pixel.
class Bitmap {
public:
    // A bytesPerRow of 0 means tightly packed rows of width x 4 bytes; a larger value leaves
    // padding after the pixels.
    Bitmap(size_t width, size_t height, size_t bytesPerRow = 0)
        : _width(width),
          _height(height),
          _bytesPerRow(bytesPerRow ? bytesPerRow : width * 4),
          _memory(_bytesPerRow * height, 0) {
        _space = CGColorSpaceCreateDeviceRGB();
        _context =
            CGBitmapContextCreate(_memory.data(), width, height, 8, _bytesPerRow, _space, RGBA);
    }
    ~Bitmap() {
        // The context goes while _memory still exists, since members are destroyed only after this
        // body.
        CGContextRelease(_context);
        CGColorSpaceRelease(_space);
    }
    // A copy would release the same context and colour space a second time, and its context would
    // draw into the other object's memory.
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    CGContextRef context() const { return _context; }
    // Callers may change bytes but must not resize the vector: the context keeps drawing to the
    // address it was given at creation.
    std::vector<unsigned char>& memory() { return _memory; }
    // Row 0 is the top row of the memory.
    std::vector<int> at(size_t x, size_t y) const {
        // Steps by _bytesPerRow, not by width, so padded rows read correctly. Coordinates are not
        // checked and must lie inside the bitmap.
        const unsigned char* p = _memory.data() + y * _bytesPerRow + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    int alpha(size_t x, size_t y) const { return at(x, y)[3]; }
    // Rows that hold any pixel with alpha above the threshold.
    std::vector<size_t> inkedRows(int threshold = 0) const {
        std::vector<size_t> rows;
        for (size_t y = 0; y < _height; ++y)
            for (size_t x = 0; x < _width; ++x)
                if (alpha(x, y) > threshold) {
                    // One pixel is enough, so the scan leaves the row here; each row is listed
                    // once, in ascending order.
                    rows.push_back(y);
                    break;
                }
        return rows;
    }

private:
    // Members are initialised in this order, and _bytesPerRow must come before _memory, whose size
    // is computed from it.
    size_t _width, _height, _bytesPerRow;
    std::vector<unsigned char> _memory;
    CGColorSpaceRef _space;
    CGContextRef _context;
};

// Top-left origin, y down, as the canvas sets it up.
void flip(CGContextRef c, CGFloat height) {
    // Together these map y to height - y: with height 4, a rectangle from y 0 to 1 lands on 3 to
    // 4, the top row. Scaling first would turn the shift downwards and put the drawing outside the
    // bitmap.
    CGContextTranslateCTM(c, 0, height);
    CGContextScaleCTM(c, 1, -1);
}

TEST(CGBitmapContext, RefusesWhatItCannotDrawInto) {
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    std::vector<unsigned char> memory(64 * 64 * 4);
    struct Case {
        size_t width, height, bits, bytesPerRow;
        CGColorSpaceRef space;
        CGBitmapInfo info;
        const char* what;
    };
    // Variations on a 4 x 4, 8-bit layout with 16 bytes per row. The 40000-wide case has the
    // matching 160000 bytes per row, so its width is what gets refused; 18 bytes are enough for
    // four pixels but not a multiple of 4.
    const Case cases[] = {
        {4, 4, 16, 16, space, RGBA, "16 bits per component"},
        {0, 4, 8, 16, space, RGBA, "zero width"},
        {4, 0, 8, 16, space, RGBA, "zero height"},
        {40000, 1, 8, 160000, space, RGBA, "wider than Cairo allows"},
        {4, 4, 8, 12, space, RGBA, "rows shorter than width x 4"},
        {4, 4, 8, 18, space, RGBA, "rows not a whole number of pixels"},
        {4, 4, 8, 16, nullptr, RGBA, "no colour space"},
        {4, 4, 8, 16, space, kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Big, "ARGB"},
        {4, 4, 8, 16, space, kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Little,
         "little-endian words"},
        {4, 4, 8, 16, space, kCGImageAlphaLast, "straight alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Capturing starts anew for each case, so the log holds the output of this one call.
        CaptureStdout();
        CGContextRef context = CGBitmapContextCreate(memory.data(), c.width, c.height, c.bits,
                                                     c.bytesPerRow, c.space, c.info);
        const std::string log = withoutTime(GetCapturedStdout());
        EXPECT_EQ(context, nullptr);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(
            log.rfind("[ERROR]: CGBitmapContextCreate: unsupported parameter combination: ", 0), 0U)
            << log;
    }
    CaptureStdout();
    CGBitmapContextCreate(memory.data(), 4, 4, 16, 16, space, RGBA);
    EXPECT_EQ(withoutTime(GetCapturedStdout()),
              "[ERROR]: CGBitmapContextCreate: unsupported parameter combination: 4 x 4, 16 bits "
              "per component, 16 bytes per row, bitmap info 0x4001\n");
    CGColorSpaceRelease(space);
}

TEST(CGBitmapContext, AllocatesZeroedMemoryWhenGivenNone) {
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // With no memory and 0 bytes per row the context picks both itself: 3 pixels x 4 bytes give
    // rows of 12, and two rows give the 24 bytes checked below.
    CGContextRef context = CGBitmapContextCreate(nullptr, 3, 2, 8, 0, space, RGBA);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(CGBitmapContextGetWidth(context), 3U);
    EXPECT_EQ(CGBitmapContextGetHeight(context), 2U);
    EXPECT_EQ(CGBitmapContextGetBytesPerRow(context), 12U);
    const auto* bytes = static_cast<const unsigned char*>(CGBitmapContextGetData(context));
    EXPECT_TRUE(std::all_of(bytes, bytes + 24, [](unsigned char b) { return b == 0; }));
    CGContextRelease(context);
    CGColorSpaceRelease(space);
}

TEST(CGContext, FillsPremultipliedRGBAWithBaseSpaceYUp) {
    Bitmap bitmap(4, 4);
    CGContextSetRGBFillColor(bitmap.context(), 1, 0.5, 0, 0.5);
    CGContextFillRect(bitmap.context(), CGRectMake(0, 0, 1, 1)); // bottom left without a flip
    // Colours are stored multiplied by alpha: red 1 x 0.5 x 255 is 127.5, stored as 128, and green
    // 0.5 x 0.5 x 255 is 63.75, stored as 64.
    EXPECT_EQ(bitmap.at(0, 3), (std::vector<int>{128, 64, 0, 128}));
    EXPECT_EQ(bitmap.alpha(0, 0), 0);

    flip(bitmap.context(), 4);
    CGContextFillRect(bitmap.context(), CGRectMake(3, 0, 1, 1)); // now the top right
    EXPECT_EQ(bitmap.at(3, 0), (std::vector<int>{128, 64, 0, 128}));
    EXPECT_EQ(bitmap.inkedRows(), (std::vector<size_t>{0, 3}));
}

TEST(CGContext, LeavesRowPaddingAlone) {
    Bitmap bitmap(2, 2, 16); // 8 bytes of pixels and 8 of padding per row
    // Marks all the memory, then zeroes the 8 pixel bytes of each row, so that only the padding
    // holds 0xAB and any stray write there shows.
    std::fill(bitmap.memory().begin(), bitmap.memory().end(), 0xAB);
    for (size_t row = 0; row < 2; ++row)
        std::fill_n(bitmap.memory().begin() + long(row * 16), 8, 0);
    CGContextSetRGBFillColor(bitmap.context(), 0, 0, 1, 1);
    CGContextFillRect(bitmap.context(), CGRectMake(0, 0, 2, 2));
    EXPECT_EQ(bitmap.at(1, 1), (std::vector<int>{0, 0, 255, 255}));
    for (size_t row = 0; row < 2; ++row)
        for (size_t i = 8; i < 16; ++i) EXPECT_EQ(bitmap.memory()[row * 16 + i], 0xAB);
}

TEST(CGContext, RestoreGStateBringsBackColourAndTransform) {
    Bitmap bitmap(4, 4);
    CGContextRef c = bitmap.context();
    CGContextRestoreGState(c); // nothing saved: nothing happens
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextSaveGState(c);
    CGContextSetRGBFillColor(c, 0, 1, 0, 1);
    CGContextTranslateCTM(c, 2, 2);
    EXPECT_EQ(CGContextGetCTM(c).tx, 2.0);
    CGContextRestoreGState(c);
    EXPECT_EQ(CGContextGetCTM(c).tx, 0.0);
    CGContextFillRect(c, CGRectMake(0, 0, 1, 1));
    // Red at the bottom left proves both halves of the restore: a kept colour would be green, and
    // a kept shift would put the square at 2, 2.
    EXPECT_EQ(bitmap.at(0, 3), (std::vector<int>{255, 0, 0, 255}));
}

TEST(CGContext, StrokesThePathOnceAndAZeroWidthIsAHairline) {
    Bitmap bitmap(10, 10);
    CGContextRef c = bitmap.context();
    flip(c, 10);
    CGContextSetRGBStrokeColor(c, 0, 0, 0, 1);
    CGContextSetLineWidth(c, 0);
    // y 2.5 is the middle of row 2, so a line one pixel wide covers exactly that row.
    CGContextAddLineToPoint(c, 0, 2.5); // no current point: starts the subpath
    CGContextAddLineToPoint(c, 10, 2.5);
    CGContextStrokePath(c);
    EXPECT_EQ(bitmap.inkedRows(), std::vector<size_t>{2});
    EXPECT_TRUE(CGContextIsPathEmpty(c)); // drawing consumed the path

    CGContextSetLineWidth(c, 2);
    CGContextMoveToPoint(c, 0, 7);
    CGContextAddLineToPoint(c, 10, 7);
    CGContextStrokePath(c);
    // Width 2 around y 7 spans 6 to 8, hence rows 6 and 7. Had the first line stayed in the path,
    // it would be stroked again at width 2, from 1.5 to 3.5, and ink rows 1 and 3 too.
    EXPECT_EQ(bitmap.inkedRows(), (std::vector<size_t>{2, 6, 7}));
}

TEST(CGContext, ClearRectClearsItsRectangleInUserSpace) {
    Bitmap bitmap(6, 6);
    CGContextRef c = bitmap.context();
    flip(c, 6);
    CGContextSetRGBFillColor(c, 1, 1, 1, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 6, 6));
    CGContextClearRect(c, CGRectMake(1, 0, 2, 3));
    for (size_t y = 0; y < 6; ++y)
        for (size_t x = 0; x < 6; ++x)
            EXPECT_EQ(bitmap.alpha(x, y), (x >= 1 && x < 3 && y < 3) ? 0 : 255) << x << "," << y;
}

TEST(CGContext, ShadowFollowsBaseSpaceOffsetsAndSpreadsWithBlur) {
    Bitmap bitmap(30, 30);
    CGContextRef c = bitmap.context();
    flip(c, 30);
    CGColorRef blue = CGColorCreateSRGB(0, 0, 1, 1);
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    // The offset ignores the flip: base space has y up, so -4 moves the shadow down. The square
    // covers 5 to 15 both ways, and its shadow x 8 to 18 and y 9 to 19.
    CGContextSetShadowWithColor(c, CGSizeMake(3, -4), 0, blue); // right and down
    CGContextFillRect(c, CGRectMake(5, 5, 10, 10));
    EXPECT_EQ(bitmap.at(10, 10), (std::vector<int>{255, 0, 0, 255}));
    // Inside the shadow but right of and below the square; row 19, checked next, is the first one
    // past the shadow.
    EXPECT_EQ(bitmap.at(16, 17), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(bitmap.alpha(16, 19), 0);
    EXPECT_EQ(bitmap.alpha(4, 4), 0);
    CGContextDrawRecord record = CGContextGetLastDrawRecord(c);
    EXPECT_TRUE(record.shadowDrawn);
    EXPECT_EQ(record.shadowOffset.height, -4.0);

    // The first shadow covered pixel 8, 15 with full alpha, so without this clear the partial
    // alpha expected below could not be seen.
    CGContextClearRect(c, CGRectMake(0, 0, 30, 30));
    CGContextSetShadowWithColor(c, CGSizeMake(0, 0), 6, blue);
    CGContextFillRect(c, CGRectMake(10, 10, 10, 10));
    EXPECT_GT(bitmap.alpha(8, 15), 0); // blurred beyond the shape
    EXPECT_LT(bitmap.alpha(8, 15), 255);
    EXPECT_EQ(CGContextGetLastDrawRecord(c).shadowBlur, 6.0);

    CGContextSetShadowWithColor(c, CGSizeMake(5, 5), 2, nullptr); // no colour: no shadow
    CGContextFillRect(c, CGRectMake(0, 0, 1, 1));
    EXPECT_FALSE(CGContextGetLastDrawRecord(c).shadowDrawn);
    CGColorRelease(blue);
}

TEST(CGContext, TransparencyLayerCastsTheShadowInForceAtItsBeginning) {
    Bitmap bitmap(30, 30);
    CGContextRef c = bitmap.context();
    flip(c, 30);
    CGColorRef blue = CGColorCreateSRGB(0, 0, 1, 1);
    // Set before the layer begins, so it applies to the finished layer as a whole and not to the
    // fill inside it.
    CGContextSetShadowWithColor(c, CGSizeMake(4, 0), 0, blue);
    CGContextBeginTransparencyLayerWithRect(c, CGRectMake(0, 0, 30, 30), nullptr);
    CGContextSetRGBFillColor(c, 1, 0, 0, 1);
    CGContextFillRect(c, CGRectMake(5, 5, 5, 5));
    EXPECT_FALSE(CGContextGetLastDrawRecord(c).shadowDrawn); // off inside the layer
    EXPECT_EQ(CGContextGetLastDrawRecord(c).transparencyLayerDepth, 1U);
    CGContextEndTransparencyLayer(c);
    EXPECT_EQ(bitmap.at(7, 7), (std::vector<int>{255, 0, 0, 255}));
    // The square spans x 5 to 10 and its shadow, moved by 4, x 9 to 14, so x 12 shows shadow
    // alone.
    EXPECT_EQ(bitmap.at(12, 7), (std::vector<int>{0, 0, 255, 255})); // the layer's shadow
    CGContextEndTransparencyLayer(c);                                // none open: nothing
    EXPECT_EQ(bitmap.at(7, 7), (std::vector<int>{255, 0, 0, 255}));
    CGColorRelease(blue);
}

TEST(CGContext, BadGeometryDrawsNothingAndTheContextKeepsWorking) {
    Bitmap bitmap(8, 8);
    CGContextRef c = bitmap.context();
    const CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    CGContextSetRGBFillColor(c, 0, 1, 0, 1);
    CGContextFillRect(c, CGRectMake(nan, 0, 4, 4));
    CGContextFillRect(c, CGRectMake(0, 0, 1e300, 1e300)); // clamped, fills all
    // The rectangle starts at the bottom left, so ink in the top right corner shows that it
    // reached across the whole bitmap.
    EXPECT_EQ(bitmap.alpha(7, 0), 255);
    CGContextClearRect(c, CGRectMake(0, 0, 8, 8));

    // A zero scale cannot be undone by another scale, so only the saved state brings back a usable
    // transform for the last fill.
    CGContextSaveGState(c);
    CGContextScaleCTM(c, 0, 1); // singular: nothing can show
    CGContextMoveToPoint(c, 0, 0);
    CGContextAddLineToPoint(c, 8, 8);
    CGContextSetLineWidth(c, 3);
    CGContextStrokePath(c);
    CGContextRestoreGState(c);
    EXPECT_TRUE(bitmap.inkedRows().empty());

    CGContextFillRect(c, CGRectMake(0, 0, 2, 2));
    EXPECT_EQ(bitmap.alpha(0, 7), 255);
}

TEST(CGContext, NullContextCallsDoNothing) {
    CGContextRef none = nullptr;
    CGContextSaveGState(none);
    CGContextRestoreGState(none);
    CGContextTranslateCTM(none, 1, 1);
    CGContextSetRGBFillColor(none, 1, 1, 1, 1);
    CGContextSetShadowWithColor(none, CGSizeMake(1, 1), 1, nullptr);
    CGContextBeginTransparencyLayerWithRect(none, CGRectMake(0, 0, 1, 1), nullptr);
    CGContextEndTransparencyLayer(none);
    CGContextMoveToPoint(none, 0, 0);
    CGContextStrokePath(none);
    CGContextFillRect(none, CGRectMake(0, 0, 1, 1));
    CGContextClearRect(none, CGRectMake(0, 0, 1, 1));
    CGContextRelease(none);
    // Calls that return something give an empty answer for a null context: no data here, and a
    // record with no draws below.
    EXPECT_EQ(CGBitmapContextGetData(none), nullptr);
    EXPECT_EQ(CGContextGetLastDrawRecord(none).drawCount, 0U);
}

TEST(CGPath, DropsNonFinitePointsAndClosesToTheSubpathStart) {
    CGMutablePathRef path = CGPathCreateMutable();
    EXPECT_TRUE(CGPathIsEmpty(path));
    CGPathMoveToPoint(path, nullptr, std::numeric_limits<CGFloat>::infinity(), 0);
    EXPECT_TRUE(CGPathIsEmpty(path));
    const CGAffineTransform shift{1, 0, 0, 1, 10, 0};
    // The transform applies to the point as it is added: x 1 becomes 11, which is where closing
    // the subpath returns to.
    CGPathMoveToPoint(path, &shift, 1, 2);
    CGPathAddLineToPoint(path, nullptr, 5, 5);
    CGPathCloseSubpath(path);
    EXPECT_EQ(CGPathGetCurrentPoint(path).x, 11.0);
    std::vector<int> types;
    // A lambda without captures converts to the plain function pointer needed here, so the vector
    // travels through the info pointer.
    CGPathApply(path, &types, [](void* info, const CGPathElement* e) {
        static_cast<std::vector<int>*>(info)->push_back(e->type);
    });
    // Exactly three elements also confirms that the infinite move left nothing behind.
    EXPECT_EQ(types, (std::vector<int>{kCGPathElementMoveToPoint, kCGPathElementAddLineToPoint,
                                       kCGPathElementCloseSubpath}));
    CGPathRelease(path);
}

} // namespace
