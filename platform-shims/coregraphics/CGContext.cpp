/*
 * Draws rectangles, paths and layers in Core Graphics style into an RGBA bitmap, with Cairo doing
 * the rasterising. Points become device coordinates as they are added, wait in the context, and go
 * to Cairo when a draw call consumes them. Colours, line settings and the shadow sit in a state
 * that save, restore and layers copy. Pixels rest as R,G,B,A bytes and are switched to Cairo's
 * word order while a draw or layer is open, so callers should read the memory after the outermost
 * layer has ended. Nothing here locks, so a context belongs to one thread at a time.
 */
#include "platform-shims/coregraphics/CGContext.h"

#include "kestrel/foundation/Log.h"
#include "platform-shims/coregraphics/CGContextCairo.h"
#include "platform-shims/coregraphics/detail/CGPathData.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t MAX_DIMENSION = 32767; // Cairo's own image limit
// Device coordinates are clamped here: Cairo's 24.8 fixed point wraps past about 8 million.
constexpr CGFloat COORDINATE_LIMIT = 4.0e6;
// A mitred corner turns into a bevel once the miter is more than 10 times the line width, which
// happens at angles below about 11.5 degrees.
constexpr CGFloat MITER_LIMIT = 10.0;

struct Shadow {
    bool on = false;
    CGSize offset;
    CGFloat blur = 0;
    CGFloat color[4] = {0, 0, 0, 0};
};

// What a save copies and a restore brings back. The path under construction is not part of it.
struct GState {
    CGAffineTransform ctm; // user space to base space (y up, origin at the bottom left)
    CGFloat fill[4] = {0, 0, 0, 1};
    CGFloat stroke[4] = {0, 0, 0, 1};
    CGFloat lineWidth = 1;
    CGLineJoin lineJoin = kCGLineJoinMiter;
    CGLineCap lineCap = kCGLineCapButt;
    CGTextDrawingMode textMode = kCGTextFill;
    Shadow shadow;
    bool subpixelQuantize = true;
};

struct DevicePathElement {
    CGPathElementType type;
    CGPoint point;
};

CGFloat unit(CGFloat v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

void setColor(CGFloat (&out)[4], CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    out[0] = unit(r);
    out[1] = unit(g);
    out[2] = unit(b);
    out[3] = unit(a);
}

} // namespace

struct CGContext {
    int32_t refCount = 1;
    unsigned char* data = nullptr;
    // True when the bitmap was allocated here; memory passed in by the caller is not freed.
    bool ownsData = false;
    size_t width = 0;
    size_t height = 0;
    size_t bytesPerRow = 0;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    // The live state. Cairo's own settings are set up again inside each drawing operation and
    // undone by cairo_restore, so this is the one place where they persist.
    GState gs;
    std::vector<GState> savedStates;
    std::vector<GState> layers; // the state at each open layer's beginning
    // Device coordinates, already transformed and clamped. Cairo's own path is rebuilt from these
    // when drawing.
    std::vector<DevicePathElement> path;
    bool hasCurrentPoint = false;
    CGPoint subpathStart;
    CGContextDrawRecord record;
};

namespace {

// Base space has y up; Cairo's device space has row 0 at the top.
CGAffineTransform deviceTransform(const CGContext* c) {
    // Turns y into height - y. In a bitmap 100 high, base y 10 becomes device y 90. The CTM is
    // applied first and the flip after it.
    const CGAffineTransform flip{1, 0, 0, -1, 0, CGFloat(c->height)};
    return CGAffineTransformConcat(c->gs.ctm, flip);
}

// False for a singular or non-finite transform: Cairo would enter an error state for good.
bool toCairoMatrix(const CGAffineTransform& t, cairo_matrix_t& m) {
    // A determinant of zero means the transform flattens the plane onto a line or point, and Cairo
    // needs the inverse.
    const CGFloat det = t.a * t.d - t.b * t.c;
    if (!std::isfinite(det) || det == 0 || !std::isfinite(t.tx) || !std::isfinite(t.ty))
        return false;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return true;
}

CGPoint clampPoint(CGPoint p) {
    return {std::clamp(p.x, -COORDINATE_LIMIT, COORDINATE_LIMIT),
            std::clamp(p.y, -COORDINATE_LIMIT, COORDINATE_LIMIT)};
}

// Memory R,G,B,A bytes <-> Cairo's native-endian 0xAARRGGBB words, in place.
void memoryToCairo(CGContext* c) {
    for (size_t row = 0; row < c->height; ++row) {
        unsigned char* p = c->data + row * c->bytesPerRow;
        for (size_t x = 0; x < c->width; ++x, p += 4) {
            // Bytes 10 20 30 FF (hex) become the word 0xFF102030. Building the word by shifts
            // gives the same value on any byte order, and memcpy stores it without alignment or
            // aliasing trouble.
            const uint32_t v =
                uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
            std::memcpy(p, &v, 4);
        }
    }
    // The pixels changed behind Cairo's back; without this call it might go on using a cached
    // copy.
    cairo_surface_mark_dirty(c->surface);
}

void cairoToMemory(CGContext* c) {
    // Drawing that Cairo still holds back has to reach the memory before the bytes are rearranged.
    cairo_surface_flush(c->surface);
    for (size_t row = 0; row < c->height; ++row) {
        unsigned char* p = c->data + row * c->bytesPerRow;
        for (size_t x = 0; x < c->width; ++x, p += 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            p[0] = uint8_t(v >> 16);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v);
            p[3] = uint8_t(v >> 24);
        }
    }
}

// A Cairo context in an error state refuses all later drawing: start a fresh one.
void recoverIfBroken(CGContext* c) {
    if (cairo_status(c->cr) == CAIRO_STATUS_SUCCESS) return;
    KS_LOG_WARNING("CGContext: drawing failed (%s); open transparency layers are dropped",
                   cairo_status_to_string(cairo_status(c->cr)));
    cairo_destroy(c->cr);
    c->cr = cairo_create(c->surface);
    // The open groups died with the old context. Emptying the list keeps it in step with Cairo, so
    // a later end of such a layer does nothing.
    c->layers.clear();
}

// Pixels live in Cairo's order only while a step or a layer is open.
class DrawStep {
public:
    explicit DrawStep(CGContext* c) : _c(c) {
        // With a layer open the memory is in Cairo's order already, and a second conversion would
        // scramble the channels.
        if (_c->layers.empty()) memoryToCairo(_c);
    }
    ~DrawStep() {
        // Recovery comes first because it may empty the layer list. The test below then sees no
        // layers and turns the pixels back, which would otherwise stay in Cairo's order.
        recoverIfBroken(_c);
        if (_c->layers.empty()) cairoToMemory(_c);
    }
    DrawStep(const DrawStep&) = delete;
    DrawStep& operator=(const DrawStep&) = delete;

private:
    CGContext* _c;
};

// A blur of zero still counts as a shadow, one with a hard edge. Non-finite values are ruled out
// here because they would reach the clamps and the blur below.
bool shadowActive(const Shadow& s) {
    return s.on && s.color[3] > 0 && std::isfinite(s.blur) && std::isfinite(s.offset.width) &&
           std::isfinite(s.offset.height);
}

// Three running box averages approximate a Gaussian of the given sigma.
void blurA8(unsigned char* data, int width, int height, int stride, CGFloat sigma) {
    // Written as a negation so that NaN returns too. Below half a pixel the blur would not be
    // visible.
    if (!(sigma >= 0.5)) return;
    // Width of a box that, applied three times, has the variance of the Gaussian. Sigma 5 gives
    // sqrt(101), about 10.05, so the radius is 5 and the window 11 pixels.
    const double boxWidth = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    const int radius = std::min(int(std::lround((boxWidth - 1.0) / 2.0)), std::max(width, height));
    if (radius < 1) return;
    std::vector<unsigned char> line(size_t(std::max(width, height)));
    const int window = 2 * radius + 1;
    auto blurLine = [&](unsigned char* start, int count, int step) {
        // The line is copied first, since the running sum must later subtract old values that have
        // been overwritten by then.
        for (int i = 0; i < count; ++i) line[size_t(i)] = start[i * step];
        int sum = 0;
        for (int i = 0; i <= std::min(radius, count - 1); ++i) sum += line[size_t(i)];
        for (int i = 0; i < count; ++i) {
            // The divisor stays the full window at the borders, so pixels outside count as zero
            // and edges fade. With radius 2, a lone 255 becomes 255 / 5 = 51 on five pixels.
            start[i * step] = uint8_t(sum / window);
            const int enter = i + radius + 1;
            const int leave = i - radius;
            if (enter < count) sum += line[size_t(enter)];
            if (leave >= 0) sum -= line[size_t(leave)];
        }
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y) blurLine(data + y * stride, width, 1);
        // Columns use the stride as their step, so one routine serves both directions.
        for (int x = 0; x < width; ++x) blurLine(data + x, height, stride);
    }
}

// Paints content (device space) with the shadow of gs beneath it.
void composite(CGContext* c, cairo_pattern_t* content, const GState& gs) {
    cairo_t* cr = c->cr;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    if (shadowActive(gs.shadow)) {
        const int w = int(c->width), h = int(c->height);
        // An alpha-only surface keeps the coverage of the content and drops its colours; the
        // shadow colour is poured through it later.
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        cairo_t* m = cairo_create(mask);
        cairo_set_source(m, content);
        cairo_paint(m);
        cairo_destroy(m);
        cairo_surface_flush(mask);
        // A failed mask surface has no pixel data, so the shadow is left out and the content is
        // still painted.
        if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
            // The standard deviation used is half the blur value: a blur of 10 gives sigma 5.
            blurA8(cairo_image_surface_get_data(mask), w, h, cairo_image_surface_get_stride(mask),
                   gs.shadow.blur * 0.5);
            cairo_surface_mark_dirty(mask);
            const CGFloat* k = gs.shadow.color;
            cairo_set_source_rgba(cr, k[0], k[1], k[2], k[3]);
            // Base space has y up: a positive height moves the shadow towards row 0.
            const CGFloat limit = CGFloat(w + h);
            // Offset and blur are applied in device pixels, so scaling the CTM does not change
            // them. Limiting the offset to width + height alters nothing visible, as a mask moved
            // that far is already off the bitmap.
            cairo_mask_surface(cr, mask, std::clamp(gs.shadow.offset.width, -limit, limit),
                               std::clamp(-gs.shadow.offset.height, -limit, limit));
        }
        cairo_surface_destroy(mask);
    }
    cairo_set_source(cr, content);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Runs after the drawing and notes the state it was made with. Clearing a rectangle and ending a
// layer do not come through here, so they leave the record as it was.
void recordDraw(CGContext* c, bool shadowDrawn) {
    CGContextDrawRecord& r = c->record;
    const GState& gs = c->gs;
    ++r.drawCount;
    r.shadowDrawn = shadowDrawn;
    r.shadowOffset = gs.shadow.offset;
    r.shadowBlur = gs.shadow.blur;
    std::copy(std::begin(gs.shadow.color), std::end(gs.shadow.color), r.shadowColor);
    r.textDrawingMode = gs.textMode;
    r.lineWidth = gs.lineWidth;
    r.lineJoin = gs.lineJoin;
    r.shouldSubpixelQuantizeFonts = gs.subpixelQuantize;
    r.transparencyLayerDepth = uint32_t(c->layers.size());
}

// One drawing operation: body draws with Cairo; a shadow, when on, is cast from what it drew.
template <typename Body>
void runDraw(CGContext* c, Body&& body) {
    // Declared first so that it is destroyed last, after cairo_restore has run and the pixels are
    // final.
    DrawStep step(c);
    cairo_t* cr = c->cr;
    const bool shadow = shadowActive(c->gs.shadow);
    cairo_save(cr);
    // The group collects the whole operation on its own surface. A path that is filled and stroked
    // therefore casts one shadow from both, and the stroke casts none onto the fill.
    if (shadow) cairo_push_group(cr);
    body(cr);
    if (shadow) {
        cairo_identity_matrix(cr);
        cairo_pattern_t* content = cairo_pop_group(cr);
        composite(c, content, c->gs);
        cairo_pattern_destroy(content);
    }
    cairo_restore(cr);
    recordDraw(c, shadow);
}

void appendDevicePath(cairo_t* cr, const std::vector<DevicePathElement>& path) {
    cairo_new_path(cr);
    for (const DevicePathElement& e : path) {
        switch (e.type) {
        case kCGPathElementMoveToPoint: cairo_move_to(cr, e.point.x, e.point.y); break;
        case kCGPathElementAddLineToPoint: cairo_line_to(cr, e.point.x, e.point.y); break;
        case kCGPathElementCloseSubpath: cairo_close_path(cr); break;
        }
    }
}

void addDevicePoint(CGContext* c, CGPathElementType type, CGFloat x, CGFloat y) {
    // The CTM in force now decides where the point lies; later changes do not move it. With a
    // translation of (10, 0) and a height of 100, the point (5, 20) is stored as (15, 80).
    const CGPoint p = CGPointApplyAffineTransform({x, y}, deviceTransform(c));
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    const CGPoint d = clampPoint(p);
    // A line with nothing to start from begins a subpath instead.
    if (type == kCGPathElementAddLineToPoint && !c->hasCurrentPoint)
        type = kCGPathElementMoveToPoint;
    c->path.push_back({type, d});
    if (type == kCGPathElementMoveToPoint) c->subpathStart = d;
    c->hasCurrentPoint = true;
}

void clearPath(CGContext* c) {
    c->path.clear();
    c->hasCurrentPoint = false;
}

std::vector<DevicePathElement> rectPath(CGContext* c, CGRect rect) {
    // The scratch context has neither bitmap nor Cairo objects, just the height and CTM that the
    // conversion reads, so nothing has to be released.
    CGContext scratch; // reuse the point conversion without touching the current path
    scratch.height = c->height;
    scratch.gs.ctm = c->gs.ctm;
    const CGFloat x0 = rect.origin.x, y0 = rect.origin.y;
    const CGFloat x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return {};
    // All four corners go through the transform, so under a rotation the result is a proper
    // quadrilateral and not a bounding box.
    addDevicePoint(&scratch, kCGPathElementMoveToPoint, x0, y0);
    addDevicePoint(&scratch, kCGPathElementAddLineToPoint, x1, y0);
    addDevicePoint(&scratch, kCGPathElementAddLineToPoint, x1, y1);
    addDevicePoint(&scratch, kCGPathElementAddLineToPoint, x0, y1);
    scratch.path.push_back({kCGPathElementCloseSubpath, {}});
    // The explicit move is needed: returning a member of a local object would copy it.
    return std::move(scratch.path);
}

void fillDevicePath(CGContext* c, const std::vector<DevicePathElement>& path, bool evenOdd) {
    if (path.empty()) return;
    runDraw(c, [&](cairo_t* cr) {
        // The points are in device space already, so Cairo must not transform them again.
        cairo_identity_matrix(cr);
        appendDevicePath(cr, path);
        cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        const CGFloat* k = c->gs.fill;
        cairo_set_source_rgba(cr, k[0], k[1], k[2], k[3]);
        cairo_fill(cr);
    });
}

cairo_line_join_t cairoJoin(CGLineJoin join) {
    switch (join) {
    case kCGLineJoinRound: return CAIRO_LINE_JOIN_ROUND;
    case kCGLineJoinBevel: return CAIRO_LINE_JOIN_BEVEL;
    default: return CAIRO_LINE_JOIN_MITER;
    }
}

cairo_line_cap_t cairoCap(CGLineCap cap) {
    switch (cap) {
    case kCGLineCapRound: return CAIRO_LINE_CAP_ROUND;
    case kCGLineCapSquare: return CAIRO_LINE_CAP_SQUARE;
    default: return CAIRO_LINE_CAP_BUTT;
    }
}

// Line settings for a stroke of the current path; a zero width is a device-pixel hairline.
void setStrokeStyle(cairo_t* cr, const GState& gs, const cairo_matrix_t& device) {
    // Cairo applies the matrix to the pen when it strokes, while the path added earlier stays put.
    // At a scale of 2 a width of 3 covers 6 pixels, and an uneven scale gives an uneven pen. Zero,
    // negative and non-finite widths take the hairline branch.
    if (gs.lineWidth > 0 && std::isfinite(gs.lineWidth)) {
        cairo_set_matrix(cr, &device);
        cairo_set_line_width(cr, gs.lineWidth);
    } else {
        cairo_identity_matrix(cr);
        cairo_set_line_width(cr, 1.0);
    }
    cairo_set_line_join(cr, cairoJoin(gs.lineJoin));
    cairo_set_line_cap(cr, cairoCap(gs.lineCap));
    cairo_set_miter_limit(cr, MITER_LIMIT);
    const CGFloat* k = gs.stroke;
    cairo_set_source_rgba(cr, k[0], k[1], k[2], k[3]);
}

} // namespace

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space,
                                   CGBitmapInfo bitmapInfo) {
    const uint32_t alpha = bitmapInfo & kCGBitmapAlphaInfoMask;
    const uint32_t order = bitmapInfo & kCGBitmapByteOrderMask;
    // A row size of 0 means "choose one" just when the memory is allocated here. With caller
    // memory it stays 0 and is rejected below.
    if (bytesPerRow == 0 && data == nullptr) bytesPerRow = width * 4;
    // Accepts one layout: 8 bits per channel, R,G,B,A in memory, premultiplied alpha, rows in
    // multiples of 4 bytes. The row size must also fit an int, since Cairo takes it as one.
    const bool supported = space != nullptr && bitsPerComponent == 8 && width >= 1 && height >= 1 &&
                           width <= MAX_DIMENSION && height <= MAX_DIMENSION &&
                           bytesPerRow >= width * 4 && bytesPerRow % 4 == 0 &&
                           bytesPerRow <= size_t(INT32_MAX) &&
                           alpha == kCGImageAlphaPremultipliedLast &&
                           (order == kCGBitmapByteOrder32Big || order == kCGBitmapByteOrderDefault);
    if (!supported) {
        KS_LOG_ERROR(
            "CGBitmapContextCreate: unsupported parameter combination: %zu x %zu, %zu "
            "bits per component, %zu bytes per row, bitmap info 0x%x",
            width, height, bitsPerComponent, bytesPerRow, unsigned(bitmapInfo));
        return nullptr;
    }
    auto* c = new CGContext();
    c->width = width;
    c->height = height;
    c->bytesPerRow = bytesPerRow;
    if (data) {
        c->data = static_cast<unsigned char*>(data);
    } else {
        // Zeroed memory is a fully transparent bitmap. Caller memory is not cleared, so drawing
        // goes on top of what it holds.
        c->data = static_cast<unsigned char*>(calloc(height, bytesPerRow));
        c->ownsData = true;
    }
    if (c->data) {
        c->surface = cairo_image_surface_create_for_data(c->data, CAIRO_FORMAT_ARGB32, int(width),
                                                         int(height), int(bytesPerRow));
    }
    // Cairo reports failure through an error surface and not through null, so both are checked,
    // and the error surface is destroyed like any other.
    if (!c->surface || cairo_surface_status(c->surface) != CAIRO_STATUS_SUCCESS) {
        KS_LOG_ERROR("CGBitmapContextCreate: cannot create a %zu x %zu bitmap", width, height);
        if (c->surface) cairo_surface_destroy(c->surface);
        if (c->ownsData) free(c->data);
        delete c;
        return nullptr;
    }
    c->cr = cairo_create(c->surface);
    return c;
}

void* CGBitmapContextGetData(CGContextRef c) { return c ? c->data : nullptr; }
size_t CGBitmapContextGetWidth(CGContextRef c) { return c ? c->width : 0; }
size_t CGBitmapContextGetHeight(CGContextRef c) { return c ? c->height : 0; }
size_t CGBitmapContextGetBytesPerRow(CGContextRef c) { return c ? c->bytesPerRow : 0; }

CGContextRef CGContextRetain(CGContextRef c) {
    if (c) ++c->refCount;
    return c;
}

void CGContextRelease(CGContextRef c) {
    if (!c || --c->refCount > 0) return;
    // Layers still open are thrown away without being painted. The conversion matters for caller
    // memory, which outlives the context and must not be left in Cairo's order.
    if (!c->layers.empty()) { // drop the open layers; the memory gets its byte order back
        while (!c->layers.empty()) {
            cairo_pattern_destroy(cairo_pop_group(c->cr));
            c->layers.pop_back();
        }
        cairoToMemory(c);
    }
    cairo_destroy(c->cr);
    // The surface points into the pixel memory, so it goes before the memory is freed.
    cairo_surface_destroy(c->surface);
    if (c->ownsData) free(c->data);
    delete c;
}

void CGContextSaveGState(CGContextRef c) {
    if (c) c->savedStates.push_back(c->gs);
}

void CGContextRestoreGState(CGContextRef c) {
    // A restore without a matching save changes nothing.
    if (!c || c->savedStates.empty()) return;
    c->gs = c->savedStates.back();
    c->savedStates.pop_back();
}

void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty) {
    // The new step is applied before the existing CTM. After a translation by (10, 0) and then a
    // scale by 2, the user point x = 3 becomes 6 and then 16.
    if (c) c->gs.ctm = CGAffineTransformConcat({1, 0, 0, 1, tx, ty}, c->gs.ctm);
}

void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy) {
    if (c) c->gs.ctm = CGAffineTransformConcat({sx, 0, 0, sy, 0, 0}, c->gs.ctm);
}

CGAffineTransform CGContextGetCTM(CGContextRef c) { return c ? c->gs.ctm : CGAffineTransform{}; }

void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                              CGFloat alpha) {
    if (c) setColor(c->gs.fill, red, green, blue, alpha);
}

void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                                CGFloat alpha) {
    if (c) setColor(c->gs.stroke, red, green, blue, alpha);
}

void CGContextSetFillColorWithColor(CGContextRef c, CGColorRef color) {
    const CGFloat* k = CGColorGetComponents(color);
    // A null colour has no components and leaves the current fill colour as it is.
    if (c && k) setColor(c->gs.fill, k[0], k[1], k[2], k[3]);
}

void CGContextSetStrokeColorWithColor(CGContextRef c, CGColorRef color) {
    const CGFloat* k = CGColorGetComponents(color);
    if (c && k) setColor(c->gs.stroke, k[0], k[1], k[2], k[3]);
}

void CGContextSetLineWidth(CGContextRef c, CGFloat width) {
    if (c) c->gs.lineWidth = width;
}

void CGContextSetLineJoin(CGContextRef c, CGLineJoin join) {
    if (c) c->gs.lineJoin = join;
}

void CGContextSetLineCap(CGContextRef c, CGLineCap cap) {
    if (c) c->gs.lineCap = cap;
}

void CGContextSetTextDrawingMode(CGContextRef c, CGTextDrawingMode mode) {
    if (c) c->gs.textMode = mode;
}

void CGContextSetShouldSubpixelQuantizeFonts(CGContextRef c, bool shouldSubpixelQuantizeFonts) {
    if (c) c->gs.subpixelQuantize = shouldSubpixelQuantizeFonts;
}

void CGContextSetShadowWithColor(CGContextRef c, CGSize offset, CGFloat blur, CGColorRef color) {
    if (!c) return;
    Shadow& s = c->gs.shadow;
    // A null colour switches the shadow off, and its stored components become zero.
    s.on = color != nullptr;
    s.offset = offset;
    s.blur = blur;
    const CGFloat* k = CGColorGetComponents(color);
    for (int i = 0; i < 4; ++i) s.color[i] = k ? k[i] : 0.0;
}

void CGContextBeginTransparencyLayerWithRect(CGContextRef c, CGRect rect, const void*) {
    if (!c) return;
    // Taken before the group is pushed. A non-finite rect yields an empty path, and clipping to
    // that hides whatever the layer draws.
    const std::vector<DevicePathElement> clip = rectPath(c, rect);
    // The outermost layer switches the byte order and its end switches it back; draws in between
    // leave it alone.
    if (c->layers.empty()) memoryToCairo(c);
    cairo_push_group(c->cr);
    cairo_identity_matrix(c->cr);
    appendDevicePath(c->cr, clip);
    // This clip belongs to the pushed group and goes away when the group is popped, so the layer's
    // shadow can fall outside the rect.
    cairo_clip(c->cr);
    c->layers.push_back(c->gs);
    // The saved copy keeps the shadow for the layer as a whole. Switching it off here stops each
    // shape inside from casting its own.
    c->gs.shadow = Shadow{};
}

void CGContextEndTransparencyLayer(CGContextRef c) {
    if (!c || c->layers.empty()) return;
    cairo_identity_matrix(c->cr);
    cairo_pattern_t* content = cairo_pop_group(c->cr);
    // Restores the full state from the layer's beginning, so colours or transforms set inside are
    // undone, and brings back the shadow that composite now needs.
    c->gs = c->layers.back();
    c->layers.pop_back();
    composite(c, content, c->gs);
    cairo_pattern_destroy(content);
    // Must precede the test below, because recovery can drop the remaining layers and so make the
    // byte order due for conversion.
    recoverIfBroken(c);
    if (c->layers.empty()) cairoToMemory(c);
}

void CGContextBeginPath(CGContextRef c) {
    if (c) clearPath(c);
}

void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y) {
    if (c) addDevicePoint(c, kCGPathElementMoveToPoint, x, y);
}

void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y) {
    if (c) addDevicePoint(c, kCGPathElementAddLineToPoint, x, y);
}

void CGContextAddRect(CGContextRef c, CGRect rect) {
    if (!c) return;
    std::vector<DevicePathElement> r = rectPath(c, rect);
    if (r.empty()) return;
    c->path.insert(c->path.end(), r.begin(), r.end());
    c->subpathStart = r.front().point;
    // The rectangle counts as a started subpath, so a line may follow without a move.
    c->hasCurrentPoint = true;
}

void CGContextAddPath(CGContextRef c, CGPathRef path) {
    if (!c || !path) return;
    for (const CGPath::Element& e : path->elements) {
        // Closing has no point to transform. Other elements are converted under the context's
        // present CTM, so one path can be added several times at different places.
        if (e.type == kCGPathElementCloseSubpath) {
            CGContextClosePath(c);
        } else {
            addDevicePoint(c, e.type, e.point.x, e.point.y);
        }
    }
}

void CGContextClosePath(CGContextRef c) {
    if (!c || !c->hasCurrentPoint) return;
    // The current point flag stays set, so a line added next continues from the start of the
    // closed subpath, as in Cairo.
    c->path.push_back({kCGPathElementCloseSubpath, {}});
}

bool CGContextIsPathEmpty(CGContextRef c) { return !c || c->path.empty(); }

void CGContextDrawPath(CGContextRef c, CGPathDrawingMode mode) {
    if (!c) return;
    // Drawing consumes the path, even when it turns out that nothing can be drawn. The next path
    // starts empty.
    const std::vector<DevicePathElement> path = std::move(c->path);
    clearPath(c);
    if (path.empty()) return;
    const bool evenOdd = mode == kCGPathEOFill || mode == kCGPathEOFillStroke;
    const bool fill = mode != kCGPathStroke;
    const bool stroke =
        mode == kCGPathStroke || mode == kCGPathFillStroke || mode == kCGPathEOFillStroke;
    cairo_matrix_t device;
    // Just the pen needs this matrix. A plain fill works without it, since its points are in
    // device space.
    if (stroke && !toCairoMatrix(deviceTransform(c), device)) return;
    runDraw(c, [&](cairo_t* cr) {
        cairo_identity_matrix(cr);
        appendDevicePath(cr, path);
        if (fill) {
            cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            const CGFloat* k = c->gs.fill;
            cairo_set_source_rgba(cr, k[0], k[1], k[2], k[3]);
            // A plain cairo_fill would discard the path, so it is preserved when the stroke still
            // has to go on top.
            if (stroke)
                cairo_fill_preserve(cr);
            else
                cairo_fill(cr);
        }
        if (stroke) {
            setStrokeStyle(cr, c->gs, device);
            cairo_stroke(cr);
        }
    });
}

void CGContextFillPath(CGContextRef c) { CGContextDrawPath(c, kCGPathFill); }
void CGContextStrokePath(CGContextRef c) { CGContextDrawPath(c, kCGPathStroke); }

void CGContextFillRect(CGContextRef c, CGRect rect) {
    if (c) fillDevicePath(c, rectPath(c, rect), false);
}

void CGContextClearRect(CGContextRef c, CGRect rect) {
    if (!c) return;
    const std::vector<DevicePathElement> path = rectPath(c, rect);
    if (path.empty()) return;
    DrawStep step(c);
    cairo_t* cr = c->cr;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    // Goes straight to Cairo without runDraw, so no shadow is cast. Inside a layer this erases the
    // layer's content and not the bitmap below it.
    appendDevicePath(cr, path);
    // Sets colour and alpha to zero within the path, whatever the fill colour; cairo_restore
    // brings the normal operator back.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
    cairo_restore(cr);
}

CGContextDrawRecord CGContextGetLastDrawRecord(CGContextRef c) {
    return c ? c->record : CGContextDrawRecord{};
}

namespace cg::detail {

// Lets other drawing code use the Cairo context with shadow, layer and byte order handled as for
// paths. False means a null context. With a transform that cannot be inverted the callback is not
// run, but the answer is still true.
bool drawWithCairo(CGContextRef c, const std::function<void(cairo_t*, const DrawState&)>& draw) {
    if (!c) return false;
    cairo_matrix_t device;
    if (!toCairoMatrix(deviceTransform(c), device)) return true; // nothing can show
    const GState& gs = c->gs;
    // A copy of the settings in the order of the struct's fields; the two empty braces are the
    // colours, filled in below.
    DrawState state{gs.textMode,        {}, {}, gs.lineWidth, gs.lineJoin, gs.lineCap,
                    gs.subpixelQuantize};
    std::copy(std::begin(gs.fill), std::end(gs.fill), state.fillColor);
    std::copy(std::begin(gs.stroke), std::end(gs.stroke), state.strokeColor);
    runDraw(c, [&](cairo_t* cr) {
        // The callback draws in user space with y pointing up, as this matrix includes the flip.
        cairo_set_matrix(cr, &device);
        cairo_new_path(cr);
        draw(cr, state);
    });
    return true;
}

} // namespace cg::detail
