/*
 * Turns script canvas calls into delegate calls, translating CSS texts for colors, fonts and
 * alignment into numbers on the way. A size change just sets _bufferDirty; the next call that goes
 * through recreateBufferIfNeeded, such as fillRect, beginPath or setFont, then builds the bitmap.
 * Some calls, such as fill, rotate and setLineCap, are accepted without any effect. After drawing,
 * fetchData has the delegate update its data and hands that to the registered callback.
 */
#include "kestrel/platform/canvas/CanvasRenderingContext2D.h"

#include "kestrel/foundation/CSSColorParser.h"
#include "kestrel/foundation/Data.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/platform/apple/canvas/CanvasRenderingContext2DDelegate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>

namespace ks {

namespace {

// std::regex recurses per character: far longer texts overflow the stack. CSS font texts are
// a few dozen bytes.
constexpr size_t MAX_FONT_TEXT = 1024;

// A size change counts when it is relatively larger than float noise, or involves infinity.
bool sizeChanged(float oldValue, float newValue) {
    // Infinity needs its own test: the scale below would become infinite too, and no difference is
    // greater than that.
    if (std::isinf(oldValue) || std::isinf(newValue)) return true;
    const float scale = std::max({std::fabs(newValue), std::fabs(oldValue), 1.0F});
    // The tolerance grows with the size but never drops below 1e-6. At 100 it is 0.0001, so a step
    // to 100.00005 is ignored and one to 100.5 counts. NaN fails the comparison and counts as no
    // change, unless the other value is infinite.
    return std::fabs(newValue - oldValue) > 1e-6F * scale;
}

struct Rgba8 {
    uint8_t r, g, b, a;
};

Rgba8 parseColor(const std::string& text) {
    const CSSColor color = parseCSSColor(text);
    // alpha x 255, truncated
    const auto alpha = static_cast<uint8_t>(std::clamp(color.a, 0.0F, 1.0F) * 255.0F);
    return {color.r, color.g, color.b, alpha};
}

bool contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

} // namespace

void CanvasGradient::addColorStop(float /*offset*/, const std::string& /*color*/) {}

CanvasRenderingContext2D::CanvasRenderingContext2D(float width, float height)
    : CanvasRenderingContext2D(width, height,
                               std::make_unique<CanvasRenderingContext2DDelegate>()) {}

// Stores the size without touching the delegate. The bitmap is built by the first call that needs
// it, so sizes set before then cost no extra build.
CanvasRenderingContext2D::CanvasRenderingContext2D(float width, float height,
                                                   std::unique_ptr<Delegate> delegate)
    : _width(width), _height(height), _delegate(std::move(delegate)) {}

CanvasRenderingContext2D::~CanvasRenderingContext2D() = default;

void CanvasRenderingContext2D::recreateBufferIfNeeded() {
    if (!_bufferDirty) return;
    _bufferDirty = false;
    _delegate->recreateBuffer(_width, _height);
}

// Adds nothing to the path; its one effect is to build a pending bitmap.
void CanvasRenderingContext2D::rect(float, float, float, float) { recreateBufferIfNeeded(); }

void CanvasRenderingContext2D::clearRect(float x, float y, float width, float height) {
    recreateBufferIfNeeded();
    _delegate->clearRect(x, y, width, height);
}

void CanvasRenderingContext2D::fillRect(float x, float y, float width, float height) {
    recreateBufferIfNeeded();
    _delegate->fillRect(x, y, width, height);
}

void CanvasRenderingContext2D::fillText(const std::string& text, float x, float y, float maxWidth) {
    // Empty text returns before the buffer check, so a pending size change stays pending.
    if (text.empty()) return;
    recreateBufferIfNeeded();
    _delegate->fillText(text, x, y, maxWidth);
}

void CanvasRenderingContext2D::strokeText(const std::string& text, float x, float y,
                                          float maxWidth) {
    if (text.empty()) return;
    recreateBufferIfNeeded();
    _delegate->strokeText(text, x, y, maxWidth);
}

Size CanvasRenderingContext2D::measureText(const std::string& text) {
    return _delegate->measureText(text);
}

// Callers must expect null here, whatever the coordinates.
ICanvasGradient* CanvasRenderingContext2D::createLinearGradient(float, float, float, float) {
    return nullptr;
}

void CanvasRenderingContext2D::save() { _delegate->saveContext(); }

// Brings the bitmap up to date before the path starts. closePath, moveTo and lineTo do not check
// for a pending size, so they belong after this call.
void CanvasRenderingContext2D::beginPath() {
    recreateBufferIfNeeded();
    _delegate->beginPath();
}

void CanvasRenderingContext2D::closePath() { _delegate->closePath(); }
void CanvasRenderingContext2D::moveTo(float x, float y) { _delegate->moveTo(x, y); }
void CanvasRenderingContext2D::lineTo(float x, float y) { _delegate->lineTo(x, y); }
void CanvasRenderingContext2D::fill() {}

void CanvasRenderingContext2D::stroke() {
    recreateBufferIfNeeded();
    _delegate->stroke();
}

void CanvasRenderingContext2D::restore() { _delegate->restoreContext(); }

void CanvasRenderingContext2D::setCanvasBufferUpdatedCallback(
    const CanvasBufferUpdatedCallback& callback) {
    _canvasBufferUpdatedCallback = callback;
}

void CanvasRenderingContext2D::setWidth(float width) {
    if (!sizeChanged(_width, width)) return;
    _width = width;
    // Marking instead of building lets a width and a height set in a row share one rebuild.
    _bufferDirty = true;
}

void CanvasRenderingContext2D::setHeight(float height) {
    if (!sizeChanged(_height, height)) return;
    _height = height;
    _bufferDirty = true;
}

void CanvasRenderingContext2D::setLineWidth(float lineWidth) {
    _lineWidth = lineWidth;
    _delegate->setLineWidth(lineWidth);
}

void CanvasRenderingContext2D::setLineJoin(const std::string& lineJoin) {
    _delegate->setLineJoin(lineJoin);
}

void CanvasRenderingContext2D::setLineCap(const std::string&) {}

// Splits a CSS font text into family, size, bold and italic for the delegate. A text without a
// recognizable size and family falls back to Arial at 30.
void CanvasRenderingContext2D::setFont(const std::string& font) {
    recreateBufferIfNeeded();
    if (_font == font) return;
    // Checked before _font is assigned, so an oversized text leaves the previous font in force.
    if (font.size() > MAX_FONT_TEXT) {
        KS_LOG_ERROR("Canvas: font text of %zu bytes ignored (at most %zu)", font.size(),
                     MAX_FONT_TEXT);
        return;
    }
    _font = font;

    std::string family = "Arial";
    std::string sizeText = "30";
    // Searched in the whole text, because the pattern below does not capture a style word.
    const bool italic = contains(font, "italic") || contains(font, "Italic");
    bool bold = false;

    // Group 1 is an optional "bold", group 2 the size, group 5 the family. "bold 24.5px Arial"
    // gives bold, 24.5 and Arial; "20px Arial, serif" gives just Arial. A quoted family must end
    // the text and keeps its quotes. Being static, the pattern is compiled once.
    static const std::regex pattern(R"re((bold)?\s*((\d+)([\.]\d+)?)px\s+([\w-]+|"[\w -]+"$))re",
                                    std::regex::ECMAScript);
    std::smatch match;
    if (std::regex_search(font, match, pattern)) {
        sizeText = match[2].str();
        family = match[5].str();
        bold = match[1].matched;
    }
    // Group 1 misses a "bold" that does not stand directly before the size, as in "bold italic
    // 20px Arial", and the capitalized form. The plain search finds both.
    if (!bold) bold = contains(font, "bold") || contains(font, "Bold");
    const float size = std::strtof(sizeText.c_str(), nullptr);
    _delegate->updateFont(family, bold, italic, size);
}

// Codes are 0 for left, 1 for center and 2 for right. Another word, such as "start", makes no
// call, so the delegate keeps its current alignment.
void CanvasRenderingContext2D::setTextAlign(const std::string& textAlign) {
    if (textAlign == "left") {
        _delegate->setTextAlign(0);
    } else if (textAlign == "center" || textAlign == "middle") {
        _delegate->setTextAlign(1);
    } else if (textAlign == "right") {
        _delegate->setTextAlign(2);
    }
}

// Works like setTextAlign, with 3 for the alphabetic baseline; unknown words are ignored.
void CanvasRenderingContext2D::setTextBaseline(const std::string& textBaseline) {
    if (textBaseline == "top") {
        _delegate->setTextBaseline(0);
    } else if (textBaseline == "middle") {
        _delegate->setTextBaseline(1);
    } else if (textBaseline == "bottom") {
        _delegate->setTextBaseline(2);
    } else if (textBaseline == "alphabetic") {
        _delegate->setTextBaseline(3);
    }
}

void CanvasRenderingContext2D::setFillStyle(const std::string& fillStyle) {
    const Rgba8 c = parseColor(fillStyle);
    _delegate->setFillStyle(c.r, c.g, c.b, c.a);
}

void CanvasRenderingContext2D::setStrokeStyle(const std::string& strokeStyle) {
    const Rgba8 c = parseColor(strokeStyle);
    _delegate->setStrokeStyle(c.r, c.g, c.b, c.a);
}

void CanvasRenderingContext2D::setGlobalCompositeOperation(const std::string&) {}

void CanvasRenderingContext2D::setShadowBlur(float blur) { _delegate->setShadowBlur(blur); }

void CanvasRenderingContext2D::setShadowColor(const std::string& shadowColor) {
    const Rgba8 c = parseColor(shadowColor);
    _delegate->setShadowColor(c.r, c.g, c.b, c.a);
}

void CanvasRenderingContext2D::setShadowOffsetX(float offsetX) {
    _delegate->setShadowOffsetX(offsetX);
}

void CanvasRenderingContext2D::setShadowOffsetY(float offsetY) {
    _delegate->setShadowOffsetY(offsetY);
}

// Ignores the image and its placement; like rect, it does no more than build a pending bitmap.
void CanvasRenderingContext2D::fillImageData(const Data&, float, float, float, float) {
    recreateBufferIfNeeded();
}

// The transform calls have no effect, so coordinates reach the delegate exactly as the script
// gives them.
void CanvasRenderingContext2D::translate(float, float) {}
void CanvasRenderingContext2D::scale(float, float) {}
void CanvasRenderingContext2D::rotate(float) {}
void CanvasRenderingContext2D::transform(float, float, float, float, float, float) {}
void CanvasRenderingContext2D::setTransform(float, float, float, float, float, float) {}

void CanvasRenderingContext2D::fetchData() {
    // The order matters: the bitmap must have its current size before updateData runs, and the
    // callback must see the data after that update.
    recreateBufferIfNeeded();
    _delegate->updateData();
    if (_canvasBufferUpdatedCallback) _canvasBufferUpdatedCallback(_delegate->getDataRef());
}

} // namespace ks
