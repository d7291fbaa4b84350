#pragma once

#include "platform-shims/coregraphics/CGColor.h"
#include "platform-shims/coregraphics/CGColorSpace.h"
#include "platform-shims/coregraphics/CGGeometry.h"
#include "platform-shims/coregraphics/CGPath.h"

#include <cstddef>
#include <cstdint>

// Bitmap drawing contexts. The caller's memory holds premultiplied R, G, B, A bytes whenever no
// transparency layer is open; drawing happens in Cairo between those moments. Every call takes
// a null context and does nothing with it, as the platform does. Main thread only.
struct CGContext;
using CGContextRef = CGContext*;

enum CGImageAlphaInfo : uint32_t {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGImageAlphaOnly = 7,
};

using CGBitmapInfo = uint32_t;
inline constexpr CGBitmapInfo kCGBitmapAlphaInfoMask = 0x1F;
inline constexpr CGBitmapInfo kCGBitmapByteOrderMask = 0x7000;
inline constexpr CGBitmapInfo kCGBitmapByteOrderDefault = 0 << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 2 << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Big = 4 << 12;

enum CGLineJoin { kCGLineJoinMiter = 0, kCGLineJoinRound = 1, kCGLineJoinBevel = 2 };
enum CGLineCap { kCGLineCapButt = 0, kCGLineCapRound = 1, kCGLineCapSquare = 2 };

enum CGTextDrawingMode {
    kCGTextFill = 0,
    kCGTextStroke = 1,
    kCGTextFillStroke = 2,
    kCGTextInvisible = 3,
};

enum CGPathDrawingMode {
    kCGPathFill = 0,
    kCGPathEOFill = 1,
    kCGPathStroke = 2,
    kCGPathFillStroke = 3,
    kCGPathEOFillStroke = 4,
};

// Only 8-bit premultiplied RGBA in memory order R, G, B, A (alpha last with 32-bit big-endian
// or default order) is supported; anything else, a size of 0 or over 32767, or a row shorter
// than width × 4 gives null. With null data the context allocates (zeroed) memory of its own.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space,
                                   CGBitmapInfo bitmapInfo);
void* CGBitmapContextGetData(CGContextRef c);
size_t CGBitmapContextGetWidth(CGContextRef c);
size_t CGBitmapContextGetHeight(CGContextRef c);
size_t CGBitmapContextGetBytesPerRow(CGContextRef c);

CGContextRef CGContextRetain(CGContextRef c);
void CGContextRelease(CGContextRef c); // null is allowed

// Graphics state: CTM, colours, line settings, text mode, shadow, glyph quantisation.
void CGContextSaveGState(CGContextRef c);
void CGContextRestoreGState(CGContextRef c); // without a saved state: nothing
void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty);
void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy);
CGAffineTransform CGContextGetCTM(CGContextRef c);
void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                              CGFloat alpha);
void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                                CGFloat alpha);
void CGContextSetFillColorWithColor(CGContextRef c, CGColorRef color);
void CGContextSetStrokeColorWithColor(CGContextRef c, CGColorRef color);
// Width 0 strokes the thinnest visible line (one device pixel).
void CGContextSetLineWidth(CGContextRef c, CGFloat width);
void CGContextSetLineJoin(CGContextRef c, CGLineJoin join);
void CGContextSetLineCap(CGContextRef c, CGLineCap cap);
void CGContextSetTextDrawingMode(CGContextRef c, CGTextDrawingMode mode);
void CGContextSetShouldSubpixelQuantizeFonts(CGContextRef c, bool shouldSubpixelQuantizeFonts);
// Offset in base space (y up); a null colour turns the shadow off.
void CGContextSetShadowWithColor(CGContextRef c, CGSize offset, CGFloat blur, CGColorRef color);

// Later drawing goes to an empty layer clipped to rect, composited (with the shadow in force
// at the beginning) by the matching end. The shadow is off inside the layer until set again.
void CGContextBeginTransparencyLayerWithRect(CGContextRef c, CGRect rect, const void* auxInfo);
void CGContextEndTransparencyLayer(CGContextRef c); // without an open layer: nothing

// The current path, kept in device space as it is built; drawing it clears it.
void CGContextBeginPath(CGContextRef c);
void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextAddRect(CGContextRef c, CGRect rect);
void CGContextAddPath(CGContextRef c, CGPathRef path);
void CGContextClosePath(CGContextRef c);
bool CGContextIsPathEmpty(CGContextRef c);
void CGContextDrawPath(CGContextRef c, CGPathDrawingMode mode);
void CGContextFillPath(CGContextRef c);
void CGContextStrokePath(CGContextRef c);
void CGContextFillRect(CGContextRef c, CGRect rect);
// Makes the pixels under the rectangle fully transparent; no shadow, no layer compositing.
void CGContextClearRect(CGContextRef c, CGRect rect);

// Observation point for tests: what the last drawing operation of a context (a fill, stroke or
// text drawing; not a clear or a layer's compositing) ran with.
struct CGContextDrawRecord {
    uint32_t drawCount = 0;   // drawing operations so far
    bool shadowDrawn = false; // the last one cast a shadow
    CGSize shadowOffset;      // as set, base space
    CGFloat shadowBlur = 0;   // as set
    CGFloat shadowColor[4] = {0, 0, 0, 0};
    CGTextDrawingMode textDrawingMode = kCGTextFill;
    CGFloat lineWidth = 1;
    CGLineJoin lineJoin = kCGLineJoinMiter;
    bool shouldSubpixelQuantizeFonts = true;
    uint32_t transparencyLayerDepth = 0;
};
CGContextDrawRecord CGContextGetLastDrawRecord(CGContextRef c);
