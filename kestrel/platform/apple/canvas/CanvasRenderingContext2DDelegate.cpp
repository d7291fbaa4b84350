/*
 * Draws canvas text, lines and rectangles into a memory bitmap through Core Graphics and UIKit,
 * and gives the pixels back as straight RGBA. The outer delegate converts its arguments (float
 * sides, byte colours, UTF-8 text) and the Impl does the drawing. recreateBuffer has to run before
 * any drawing, since it creates the bitmap and its context. UIKit calls draw into the current
 * context, so such drawing is bracketed by saveContext and restoreContext, which also keep its
 * graphics state from leaking into later calls.
 */
#include "kestrel/platform/apple/canvas/CanvasRenderingContext2DDelegate.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/StringHelper.h"
#include "kestrel/platform/apple/FontFamilyNameMap.h"
#include "platform-shims/uikit/UIBezierPath.h"
#include "platform-shims/uikit/UIColor.h"
#include "platform-shims/uikit/UIFont.h"
#include "platform-shims/uikit/UIGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ks {

namespace {

// Italic is a slant put on the upright face: _createSystemFont looks for no italic variant.
constexpr CGFloat ITALIC_OBLIQUENESS = 0.25;

// Float to a bitmap side, truncated towards zero; NaN and negatives give 0, overflow saturates.
int32_t toSide(float value) {
    // Written as a negation so that NaN, which fails every comparison, takes this exit too.
    if (!(value > 0.0F)) return 0;
    // As a float this limit rounds to 2147483648, one more than int32_t holds, so equality must
    // saturate as well.
    if (value >= 2147483647.0F) return INT32_MAX;
    return static_cast<int32_t>(value);
}

// What the platform string conversion keeps: the bytes up to the first NUL, when they are valid
// UTF-8. False when they are not.
bool toPlatformString(const std::string& text, std::string& out) {
    // Going through c_str() ends the view at the first NUL, even when the string is longer.
    const std::string_view bytes(text.c_str());
    std::string valid;
    StringHelper::dropInvalidUTF8(bytes, valid);
    // Dropping can just shorten the text, so equal lengths mean that every byte was valid. On
    // failure out is left untouched.
    if (valid.size() != bytes.size()) return false;
    out = std::move(valid);
    return true;
}

} // namespace

// ---- CanvasRenderingContext2DDelegateImpl ----

CanvasRenderingContext2DDelegateImpl::CanvasRenderingContext2DDelegateImpl()
    : _path(ui::BezierPath::bezierPath()) {
    // A font and its attributes exist from the start, so text can be measured before the first
    // updateFont.
    updateFontWithName("Arial", 30, false, false);
}

// Open saves are closed while the context still exists. The context then goes before _imageData,
// whose memory it draws into and which is destroyed after this body.
CanvasRenderingContext2DDelegateImpl::~CanvasRenderingContext2DDelegateImpl() {
    while (_saveDepth > 0) restoreContext();
    CGContextRelease(_context);
    CGColorSpaceRelease(_colorSpace);
}

// Tries three sources in turn: the named face ("Arial" in bold asks for "Arial-Bold"), the name
// that the font family map holds for the plain family name, then the system font. The map lookup
// adds no bold suffix; the system fallback does honour _bold.
std::shared_ptr<ui::Font> CanvasRenderingContext2DDelegateImpl::_createSystemFont() {
    const std::string name = _bold ? _fontName + "-Bold" : _fontName;
    if (auto font = ui::Font::fontWithName(name, _fontSize)) return font;

    const auto& loaded = getFontFamilyNameMap();
    if (const auto found = loaded.find(_fontName); found != loaded.end()) {
        if (auto font = ui::Font::fontWithName(found->second, _fontSize)) return font;
    }
    return _bold ? ui::Font::boldSystemFontOfSize(_fontSize)
                 : ui::Font::systemFontOfSize(_fontSize);
}

void CanvasRenderingContext2DDelegateImpl::updateFontWithName(const std::string& fontName,
                                                              double fontSize, bool bold,
                                                              bool italic) {
    // These fields are the input of _createSystemFont, so they must be set before it is called.
    _fontSize = fontSize;
    _bold = bold;
    _italic = italic;
    _fontName = fontName;
    _font = _createSystemFont();

    // The attributes are rebuilt from nothing, which drops the colours left by the last drawText
    // and any slant of the previous font. White and centred are starting values that drawText
    // replaces.
    ui::StringAttributes attributes;
    attributes.foregroundColor = ui::Color::colorWithRed(1, 1, 1, 1);
    attributes.font = _font;
    if (_italic) attributes.obliqueness = ITALIC_OBLIQUENESS;
    attributes.paragraphStyle =
        ui::ParagraphStyle{ui::LineBreakMode::BY_TRUNCATING_TAIL, ui::TextAlignment::CENTER};
    _tokenAttributesDict = std::move(attributes);
}

void CanvasRenderingContext2DDelegateImpl::recreateBufferWithWidth(int32_t width, int32_t height) {
    // Our pushes refer to the old bitmap: close them before its memory goes.
    while (_saveDepth > 0) restoreContext();

    // Zero or negative sides become 1, so a bitmap of 0 x 50 is made as 1 x 50.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width > MAX_SIDE || height > MAX_SIDE) {
        KS_LOG_ERROR("Canvas: a %d x %d bitmap is too large (at most %d x %d); keeping 1 x 1",
                     width, height, MAX_SIDE, MAX_SIDE);
        width = height = 1;
    }
    // At most 16384 x 16384 x 4 = 2^30 bytes: no overflow.
    uint32_t size = uint32_t(width) * uint32_t(height) * 4U;
    // Zeroed memory makes the new bitmap fully transparent.
    auto* bytes = static_cast<unsigned char*>(calloc(size, 1));
    if (!bytes) {
        KS_LOG_ERROR("Canvas: cannot allocate a %d x %d bitmap; keeping 1 x 1", width, height);
        width = height = 1;
        size = 4;
        bytes = static_cast<unsigned char*>(calloc(size, 1));
    }
    _width = width;
    _height = height;

    CGContextRelease(_context); // before its memory is freed
    _context = nullptr;
    CGColorSpaceRelease(_colorSpace);
    _colorSpace = nullptr;
    // From here _imageData owns the bytes and the old bitmap is gone. If even the 1 x 1 allocation
    // failed, it holds null with size 0 and no context is made.
    _imageData.adopt(bytes, bytes ? size : 0);
    if (!bytes) return;

    _colorSpace = CGColorSpaceCreateDeviceRGB();
    // Eight bits per channel and width * 4 bytes per row with no padding. Big-endian order with
    // alpha last puts the bytes in memory as R, G, B, A, with colours premultiplied by alpha;
    // getDataRef depends on this layout.
    _context = CGBitmapContextCreate(bytes, size_t(width), size_t(height), 8, size_t(width) * 4,
                                     _colorSpace,
                                     kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big);
    if (!_context) {
        CGColorSpaceRelease(_colorSpace);
        _colorSpace = nullptr;
        return;
    }
    // Origin at the top left, y down; row 0 of the memory is the top row.
    CGContextTranslateCTM(_context, 0, height);
    // Together with the translation this maps y to height - y: in a bitmap 100 high, canvas y 10
    // lands at 90 in Core Graphics' upward axis.
    CGContextScaleCTM(_context, 1, -1);
}

// Lays the text out in an unbounded box, so no width limit wraps it, and rounds up to whole
// pixels: 41.2 x 17.3 gives 42 x 18.
CGSize CanvasRenderingContext2DDelegateImpl::measureText(const std::string& text) {
    const ui::AttributedString string(text, _tokenAttributesDict);
    const CGRect rect = string.boundingRectWithSize(CGSizeMake(CGFLOAT_MAX, CGFLOAT_MAX),
                                                    ui::STRING_DRAWING_USES_LINE_FRAGMENT_ORIGIN);
    return CGSizeMake(std::ceil(rect.size.width), std::ceil(rect.size.height));
}

// Turns the canvas anchor into the top left corner that drawAtPoint expects. For text measuring 40
// x 20 anchored at (100, 50), alignment 2 with baseline 2 gives (60, 30), and 1 with 1 gives (80,
// 40). Value 0 leaves its coordinate alone.
CGPoint CanvasRenderingContext2DDelegateImpl::convertDrawPoint(CGPoint point,
                                                               const std::string& text) {
    const CGSize size = measureText(text);
    if (_textAlign == 2) {
        point.x -= size.width;
    } else if (_textAlign == 1) {
        point.x -= size.width * 0.5;
    }
    if (_textBaseLine == 3) {
        // Moving up by the ascender puts the font's baseline on the given y.
        point.y -= _font->ascender();
    } else if (_textBaseLine == 2) {
        point.y -= size.height;
    } else if (_textBaseLine == 1) {
        point.y -= size.height * 0.5;
    }
    return point;
}

bool CanvasRenderingContext2DDelegateImpl::isShadowEnabled() const {
    return _shadowColor && (_shadowBlur > 0 || _shadowOffsetX > 0 || _shadowOffsetY > 0);
}

// Shared by fillText and strokeText. Settles position and attributes first, then draws between a
// save and a restore.
void CanvasRenderingContext2DDelegateImpl::drawText(const std::string& text, CGFloat x, CGFloat y,
                                                    bool stroke) {
    if (text.empty()) return;
    const CGPoint point = convertDrawPoint(CGPointMake(x, y), text);
    // The point already accounts for the alignment, so the centred style from updateFontWithName
    // is replaced.
    _tokenAttributesDict.paragraphStyle =
        ui::ParagraphStyle{ui::LineBreakMode::BY_TRUNCATING_TAIL, ui::TextAlignment::NATURAL};
    const float* fill = _fillStyle;
    const float* line = _strokeStyle;
    if (stroke) {
        // The two modes share one attribute set, so each removes the colour the other may have
        // left there.
        _tokenAttributesDict.foregroundColor.reset();
        _tokenAttributesDict.strokeColor =
            ui::Color::colorWithRed(line[0], line[1], line[2], line[3]);
    } else {
        _tokenAttributesDict.strokeColor.reset();
        _tokenAttributesDict.foregroundColor =
            ui::Color::colorWithRed(fill[0], fill[1], fill[2], fill[3]);
    }

    // Makes the bitmap current, as drawAtPoint needs, and confines the colours, line width, text
    // mode and shadow set below to this call.
    saveContext();
    if (stroke) CGContextSetRGBStrokeColor(_context, line[0], line[1], line[2], line[3]);
    CGContextSetRGBFillColor(_context, fill[0], fill[1], fill[2], fill[3]);
    if (stroke) {
        CGContextSetLineWidth(_context, _lineWidth);
        CGContextSetLineJoin(_context, kCGLineJoinRound);
    }
    CGContextSetShouldSubpixelQuantizeFonts(_context, false);
    // The text is composed in a layer covering the whole bitmap and then blended in as one. Core
    // Graphics turns shadows off when a layer begins, so the glyph shadow has to be set after this
    // call.
    CGContextBeginTransparencyLayerWithRect(_context, CGRectMake(0, 0, _width, _height), nullptr);
    CGContextSetTextDrawingMode(_context, stroke ? kCGTextStroke : kCGTextFill);
    if (isShadowEnabled()) {
        // Canvas y grows downwards, Core Graphics shadow offsets upwards.
        CGContextSetShadowWithColor(_context, CGSizeMake(_shadowOffsetX, -_shadowOffsetY),
                                    _shadowBlur, _shadowColor->CGColor());
    }
    ui::AttributedString(text, _tokenAttributesDict).drawAtPoint(point);
    // The layer must end before restoreContext, to keep the state calls properly nested.
    CGContextEndTransparencyLayer(_context);
    restoreContext();
}

void CanvasRenderingContext2DDelegateImpl::fillText(const std::string& text, CGFloat x, CGFloat y,
                                                    CGFloat /*maxWidth*/) {
    drawText(text, x, y, false);
}

void CanvasRenderingContext2DDelegateImpl::strokeText(const std::string& text, CGFloat x, CGFloat y,
                                                      CGFloat /*maxWidth*/) {
    drawText(text, x, y, true);
}

void CanvasRenderingContext2DDelegateImpl::setFillStyleWithRed(CGFloat r, CGFloat g, CGFloat b,
                                                               CGFloat a) {
    _fillStyle[0] = float(r);
    _fillStyle[1] = float(g);
    _fillStyle[2] = float(b);
    _fillStyle[3] = float(a);
}

void CanvasRenderingContext2DDelegateImpl::setStrokeStyleWithRed(CGFloat r, CGFloat g, CGFloat b,
                                                                 CGFloat a) {
    _strokeStyle[0] = float(r);
    _strokeStyle[1] = float(g);
    _strokeStyle[2] = float(b);
    _strokeStyle[3] = float(a);
}

void CanvasRenderingContext2DDelegateImpl::setShadowColorWithRed(CGFloat r, CGFloat g, CGFloat b,
                                                                 CGFloat a) {
    _shadowColor = ui::Color::colorWithRed(r, g, b, a);
}

// Works on _context directly, so it needs no push, unlike fillRect.
void CanvasRenderingContext2DDelegateImpl::clearRect(CGRect rect) {
    if (!_imageData.getBytes()) return;
    // Under one whole pixel wide or high clears nothing (NaN included).
    if (!(std::floor(rect.size.width) >= 1) || !(std::floor(rect.size.height) >= 1)) return;
    CGContextClearRect(_context, rect);
}

// setFill and fill act on UIKit's current context, hence the save around them. The fill colour
// goes away with the restore.
void CanvasRenderingContext2DDelegateImpl::fillRect(CGRect rect) {
    saveContext();
    const std::shared_ptr<ui::BezierPath> path = ui::BezierPath::bezierPathWithRect(rect);
    ui::Color::colorWithRed(_fillStyle[0], _fillStyle[1], _fillStyle[2], _fillStyle[3])->setFill();
    path->fill();
    restoreContext();
}

// Each call does two things that restoreContext undoes in reverse: the UIKit push and the graphics
// state save. Script saves and the internal ones of the drawing methods share _saveDepth, so they
// must nest.
void CanvasRenderingContext2DDelegateImpl::saveContext() {
    _oldContext = ui::GraphicsGetCurrentContext();
    ui::GraphicsPushContext(_context);
    CGContextSaveGState(_context);
    ++_saveDepth;
}

void CanvasRenderingContext2DDelegateImpl::restoreContext() {
    if (_saveDepth == 0) return; // a script restore() without save(): nothing of ours to pop
    --_saveDepth;
    CGContextRestoreGState(_context);
    if (ui::GraphicsGetCurrentContext() == _context) ui::GraphicsPopContext();
    _oldContext = nullptr;
}

// Starts a new path. Stroking does not empty the old one, so without this call a second stroke
// draws the earlier segments again.
void CanvasRenderingContext2DDelegateImpl::beginPath() { _path = ui::BezierPath::bezierPath(); }

void CanvasRenderingContext2DDelegateImpl::stroke() {
    // Into the bitmap whether or not a script save() made it current.
    saveContext();
    ui::Color::colorWithRed(_strokeStyle[0], _strokeStyle[1], _strokeStyle[2], _strokeStyle[3])
        ->setStroke();
    // The width is read here, not while the path is built, so the latest setLineWidth applies to
    // all its segments.
    _path->setLineWidth(_lineWidth);
    _path->stroke();
    restoreContext();
}

// Path building touches no context: points are kept in canvas coordinates until stroke.
void CanvasRenderingContext2DDelegateImpl::moveToX(CGFloat x, CGFloat y) {
    _path->moveToPoint(CGPointMake(x, y));
}

void CanvasRenderingContext2DDelegateImpl::lineToX(CGFloat x, CGFloat y) {
    _path->addLineToPoint(CGPointMake(x, y));
}

// ---- CanvasRenderingContext2DDelegate ----

CanvasRenderingContext2DDelegate::CanvasRenderingContext2DDelegate()
    : _impl(std::make_unique<CanvasRenderingContext2DDelegateImpl>()) {}

CanvasRenderingContext2DDelegate::~CanvasRenderingContext2DDelegate() = default;

// Fractions are cut off, so 99.9 becomes 99. The result then passes the limits of
// recreateBufferWithWidth.
void CanvasRenderingContext2DDelegate::recreateBuffer(float w, float h) {
    _impl->recreateBufferWithWidth(toSide(w), toSide(h));
}

void CanvasRenderingContext2DDelegate::beginPath() { _impl->beginPath(); }
void CanvasRenderingContext2DDelegate::closePath() {}
void CanvasRenderingContext2DDelegate::moveTo(float x, float y) { _impl->moveToX(x, y); }
void CanvasRenderingContext2DDelegate::lineTo(float x, float y) { _impl->lineToX(x, y); }
void CanvasRenderingContext2DDelegate::stroke() { _impl->stroke(); }
void CanvasRenderingContext2DDelegate::saveContext() { _impl->saveContext(); }
void CanvasRenderingContext2DDelegate::restoreContext() { _impl->restoreContext(); }

void CanvasRenderingContext2DDelegate::clearRect(float x, float y, float w, float h) {
    _impl->clearRect(CGRectMake(x, y, w, h));
}

void CanvasRenderingContext2DDelegate::setLineJoin(const std::string&) {}

void CanvasRenderingContext2DDelegate::fillRect(float x, float y, float w, float h) {
    _impl->fillRect(CGRectMake(x, y, w, h));
}

// Text that is not valid UTF-8 before its first NUL draws nothing; measureText handles such text
// differently.
void CanvasRenderingContext2DDelegate::fillText(const std::string& text, float x, float y,
                                                float maxWidth) {
    std::string string;
    if (!toPlatformString(text, string)) return;
    _impl->fillText(string, x, y, maxWidth);
}

void CanvasRenderingContext2DDelegate::strokeText(const std::string& text, float x, float y,
                                                  float maxWidth) {
    std::string string;
    if (!toPlatformString(text, string)) return;
    _impl->strokeText(string, x, y, maxWidth);
}

// Always gives a size: where the drawing calls skip invalid text, this measures what remains
// without the bad bytes. The letters "ab", a stray 0xFF and "c" are measured as "abc".
Size CanvasRenderingContext2DDelegate::measureText(const std::string& text) {
    std::string string;
    if (!toPlatformString(text, string)) {
        string.clear();
        StringHelper::dropInvalidUTF8(text, string);
        std::string measurable;
        // The result needs no check, since valid text cut at a NUL stays valid.
        toPlatformString(string, measurable); // cut at a NUL, as the conversion does
        string = std::move(measurable);
    }
    const CGSize size = _impl->measureText(string);
    return Size(float(size.width), float(size.height));
}

void CanvasRenderingContext2DDelegate::updateFont(const std::string& fontName, bool bold,
                                                  bool italic, float fontSize) {
    // The argument order differs here: the size moves ahead of the two flags.
    _impl->updateFontWithName(fontName, fontSize, bold, italic);
}

void CanvasRenderingContext2DDelegate::setTextAlign(int32_t align) { _impl->setTextAlign(align); }

void CanvasRenderingContext2DDelegate::setTextBaseline(int32_t baseline) {
    _impl->setTextBaseLine(baseline);
}

// Bytes become fractions of 1, so 51 gives 0.2. The divisor must stay a floating-point number, or
// every value below 255 would turn into 0.
void CanvasRenderingContext2DDelegate::setFillStyle(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    _impl->setFillStyleWithRed(r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

void CanvasRenderingContext2DDelegate::setStrokeStyle(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    _impl->setStrokeStyleWithRed(r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

void CanvasRenderingContext2DDelegate::setLineWidth(float lineWidth) {
    _impl->setLineWidth(lineWidth);
}

void CanvasRenderingContext2DDelegate::setShadowBlur(float blur) {
    // The Impl stores half the canvas blur: 8 arrives as 4.
    _impl->setShadowBlur(blur * 0.5F);
}

void CanvasRenderingContext2DDelegate::setShadowColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    _impl->setShadowColorWithRed(r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

void CanvasRenderingContext2DDelegate::setShadowOffsetX(float offsetX) {
    _impl->setShadowOffsetX(offsetX);
}

void CanvasRenderingContext2DDelegate::setShadowOffsetY(float offsetY) {
    _impl->setShadowOffsetY(offsetY);
}

// Copies the premultiplied bitmap and divides the colours by alpha in the copy, leaving the canvas
// itself as drawn. A colour byte 64 with alpha 128 becomes 64 / 128 * 255 = 127.5, stored as 127.
const Data& CanvasRenderingContext2DDelegate::getDataRef() const {
    static Data readBack; // shared by every canvas, released at exit
    const Data* pixels = _impl->getDataRef();
    readBack.copy(pixels->getBytes(), pixels->getSize());
    unsigned char* p = readBack.getBytes();
    // Rounded down to whole pixels, so p[i + 3] stays inside the buffer; an empty bitmap skips the
    // loop.
    const uint32_t size = readBack.getSize() / 4 * 4;
    for (uint32_t i = 0; i < size; i += 4) {
        const unsigned char a = p[i + 3];
        // A transparent pixel would divide by zero.
        if (a == 0) continue;
        for (uint32_t c = 0; c < 3; ++c) {
            const auto straight = static_cast<uint32_t>(float(p[i + c]) / float(a) * 255.0F);
            // A colour byte above its alpha would exceed 255, as 200 over 100 gives 510, and wrap
            // when narrowed.
            p[i + c] = static_cast<unsigned char>(std::min(straight, 255U));
        }
    }
    return readBack;
}

void CanvasRenderingContext2DDelegate::updateData() {}

} // namespace ks
