/*
 * Declares the Apple side of the 2D canvas in two layers. CanvasRenderingContext2DDelegate
 * implements the engine's delegate interface and passes converted arguments to the Impl it owns.
 * The Impl keeps the drawing state (font, colours, path, shadow) and applies it when something is
 * drawn, so setters can be called in any order before the drawing call.
 */
#pragma once

#include "kestrel/foundation/Data.h"
#include "kestrel/platform/canvas/ICanvasRenderingContext2D.h"
#include "platform-shims/coregraphics/CGContext.h"
#include "platform-shims/uikit/UIStringDrawing.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ui {
class BezierPath;
class Color;
class Font;
} // namespace ui

namespace ks {

// Owns the canvas bitmap and draws labels and simple shapes into it through our Core Graphics
// and UIKit layers. Main thread only.
class CanvasRenderingContext2DDelegateImpl {
public:
    // Refused beyond this many pixels a side: the bitmap stays 1 x 1.
    static constexpr int32_t MAX_SIDE = 16384;

    CanvasRenderingContext2DDelegateImpl();
    ~CanvasRenderingContext2DDelegateImpl();
    // Not copyable: the destructor releases the raw context and colour space, so a copy would
    // release them twice.
    CanvasRenderingContext2DDelegateImpl(const CanvasRenderingContext2DDelegateImpl&) = delete;
    CanvasRenderingContext2DDelegateImpl& operator=(const CanvasRenderingContext2DDelegateImpl&) =
        delete;

    // Reads _fontName, _fontSize and _bold, which must be set beforehand.
    std::shared_ptr<ui::Font> _createSystemFont();
    void updateFontWithName(const std::string& fontName, double fontSize, bool bold, bool italic);
    // Replaces the bitmap with a blank one and closes open saves. Font, colours and the current
    // path carry over.
    void recreateBufferWithWidth(int32_t width, int32_t height);
    // text must be valid UTF-8.
    CGSize measureText(const std::string& text);
    CGPoint convertDrawPoint(CGPoint point, const std::string& text);
    bool isShadowEnabled() const;
    void fillText(const std::string& text, CGFloat x, CGFloat y, CGFloat maxWidth);
    void strokeText(const std::string& text, CGFloat x, CGFloat y, CGFloat maxWidth);
    void setFillStyleWithRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    void setStrokeStyleWithRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    void setShadowColorWithRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    // The live bitmap, premultiplied by alpha. Bytes obtained from it are valid until the next
    // recreateBufferWithWidth.
    Data* getDataRef() { return &_imageData; }
    void clearRect(CGRect rect);
    void fillRect(CGRect rect);
    void saveContext();
    void restoreContext();
    void beginPath();
    void stroke();
    void moveToX(CGFloat x, CGFloat y);
    void lineToX(CGFloat x, CGFloat y);

    const std::shared_ptr<ui::Font>& font() const { return _font; }
    const ui::StringAttributes& tokenAttributesDict() const { return _tokenAttributesDict; }
    const std::string& fontName() const { return _fontName; }
    int32_t textAlign() const { return _textAlign; }
    // Says where x lies on the text: 0 its left edge, 1 its middle, 2 its right edge.
    void setTextAlign(int32_t textAlign) { _textAlign = textAlign; }
    int32_t textBaseLine() const { return _textBaseLine; }
    // Says where y lies on the text: 0 its top, 1 its middle, 2 its bottom, 3 the font's baseline.
    void setTextBaseLine(int32_t textBaseLine) { _textBaseLine = textBaseLine; }
    float lineWidth() const { return _lineWidth; }
    void setLineWidth(float lineWidth) { _lineWidth = lineWidth; }
    float shadowBlur() const { return _shadowBlur; }
    void setShadowBlur(float shadowBlur) { _shadowBlur = shadowBlur; }
    float shadowOffsetX() const { return _shadowOffsetX; }
    void setShadowOffsetX(float offsetX) { _shadowOffsetX = offsetX; }
    float shadowOffsetY() const { return _shadowOffsetY; }
    void setShadowOffsetY(float offsetY) { _shadowOffsetY = offsetY; }
    // The bitmap context (null before the first rebuild), for observation.
    CGContextRef context() const { return _context; }
    double width() const { return _width; }
    double height() const { return _height; }

private:
    void drawText(const std::string& text, CGFloat x, CGFloat y, bool stroke);

    // The font also held by _tokenAttributesDict, kept here for its ascender; updateFontWithName
    // sets both together.
    std::shared_ptr<ui::Font> _font;
    // Used for measuring and drawing alike, so that positions match the drawn text. drawText
    // changes its colours and paragraph style.
    ui::StringAttributes _tokenAttributesDict;
    // The name as requested, even when _createSystemFont fell back to another font.
    std::string _fontName;
    double _fontSize{0};
    double _width{0};
    double _height{0};
    // Draws into the memory of _imageData and must be released before that memory is replaced.
    CGContextRef _context{nullptr};
    CGContextRef _oldContext{nullptr};
    CGColorSpaceRef _colorSpace{nullptr};
    // Rows of _width * 4 bytes, top row first.
    Data _imageData;
    std::shared_ptr<ui::BezierPath> _path;
    int32_t _textAlign{0};
    // Starts at 2, so y is the bottom of the text until a baseline is set.
    int32_t _textBaseLine{2};
    // Red, green, blue and alpha from 0 to 1. The initial alpha of 0 makes fills invisible until a
    // style is set; _strokeStyle works the same way.
    float _fillStyle[4]{0, 0, 0, 0};
    float _strokeStyle[4]{0, 0, 0, 0};
    // Null until a shadow colour is set, and no shadow is drawn while it is null.
    std::shared_ptr<ui::Color> _shadowColor;
    float _lineWidth{0};
    bool _bold{false};
    bool _italic{false};
    float _shadowBlur{0};
    // Offsets use canvas directions, with y downwards; drawText flips the sign of y.
    float _shadowOffsetX{0};
    float _shadowOffsetY{0};
    // Context pushes of ours that are still open, so an unmatched restore pops nothing.
    int32_t _saveDepth{0};
};

// Adapts the engine's canvas interface to the Impl and holds no drawing state of its own.
class CanvasRenderingContext2DDelegate final : public ICanvasRenderingContext2D::Delegate {
public:
    CanvasRenderingContext2DDelegate();
    ~CanvasRenderingContext2DDelegate() override;

    void recreateBuffer(float w, float h) override;
    void beginPath() override;
    void closePath() override;
    void moveTo(float x, float y) override;
    void lineTo(float x, float y) override;
    void stroke() override;
    void saveContext() override;
    void restoreContext() override;
    void clearRect(float x, float y, float w, float h) override;
    void setLineJoin(const std::string& lineJoin) override;
    void fillRect(float x, float y, float w, float h) override;
    void fillText(const std::string& text, float x, float y, float maxWidth) override;
    void strokeText(const std::string& text, float x, float y, float maxWidth) override;
    Size measureText(const std::string& text) override;
    void updateFont(const std::string& fontName, bool bold, bool italic, float fontSize) override;
    void setTextAlign(int32_t align) override;
    void setTextBaseline(int32_t baseline) override;
    void setFillStyle(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override;
    void setStrokeStyle(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override;
    void setLineWidth(float lineWidth) override;
    void setShadowBlur(float blur) override;
    void setShadowColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override;
    void setShadowOffsetX(float offsetX) override;
    void setShadowOffsetY(float offsetY) override;
    // Straight RGBA in one buffer shared by every canvas, valid until the next read-back.
    const Data& getDataRef() const override;
    void updateData() override;

    // Borrowed: the delegate keeps ownership, so the pointer dies with it.
    CanvasRenderingContext2DDelegateImpl* impl() const { return _impl.get(); }

private:
    std::unique_ptr<CanvasRenderingContext2DDelegateImpl> _impl;
};

} // namespace ks
