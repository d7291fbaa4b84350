/*
 * Defines the contract between scripts, the canvas context and the platform's drawing code.
 * Scripts speak to the context in CSS-like texts and floats, and the context speaks to its
 * Delegate in parsed values such as color bytes and alignment codes. Results travel back as a Data
 * reference, which the context passes to a callback after asking the delegate to update it.
 */
#pragma once

#include "kestrel/foundation/math/Size.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ks {

// A forward declaration is enough, since Data appears here just as a reference.
class Data;

class ICanvasGradient {
public:
    virtual ~ICanvasGradient() = default;
    virtual void addColorStop(float offset, const std::string& color) = 0;
};

// The browser-like 2D canvas that scripts draw labels with. The drawing itself is the
// platform delegate's; the context keeps the script-visible state and forwards.
class ICanvasRenderingContext2D {
public:
    // The drawing side: owns the bitmap.
    class Delegate {
    public:
        // Must be virtual, because the context destroys its delegate through a pointer to this
        // base.
        virtual ~Delegate() = default;
        // Called with the full new size before the next drawing call that follows a size change,
        // and once before the first drawing.
        virtual void recreateBuffer(float w, float h) = 0;
        virtual void beginPath() = 0;
        virtual void closePath() = 0;
        virtual void moveTo(float x, float y) = 0;
        virtual void lineTo(float x, float y) = 0;
        virtual void stroke() = 0;
        virtual void saveContext() = 0;
        virtual void restoreContext() = 0;
        virtual void clearRect(float x, float y, float w, float h) = 0;
        // Reserved slots, never called by the context.
        virtual void reserved0() {}
        // Common C++ ABIs give virtual functions their table slots in declaration order, so
        // removing or moving a reserved one shifts all that follow it.
        virtual void reserved1() {}
        virtual void reserved2() {}
        virtual void setLineJoin(const std::string& lineJoin) = 0;
        virtual void reserved3() {}
        virtual void fillRect(float x, float y, float w, float h) = 0;
        virtual void fillText(const std::string& text, float x, float y, float maxWidth) = 0;
        virtual void strokeText(const std::string& text, float x, float y, float maxWidth) = 0;
        // May be called while a size change is still pending, so it should not depend on the
        // bitmap having its new size.
        virtual Size measureText(const std::string& text) = 0;
        // Receives the font already taken apart: "bold 24px Arial" arrives as Arial, true, false
        // and 24. A family that was quoted in the text still has its quotes.
        virtual void updateFont(const std::string& fontName, bool bold, bool italic,
                                float fontSize) = 0;
        // 0 is left, 1 center and 2 right.
        virtual void setTextAlign(int32_t align) = 0;
        // 0 is top, 1 middle, 2 bottom and 3 alphabetic.
        virtual void setTextBaseline(int32_t baseline) = 0;
        // Alpha runs from 0 to 255 like the colors, and the context does not multiply it into
        // them.
        virtual void setFillStyle(uint8_t r, uint8_t g, uint8_t b, uint8_t a) = 0;
        virtual void setStrokeStyle(uint8_t r, uint8_t g, uint8_t b, uint8_t a) = 0;
        virtual void setLineWidth(float lineWidth) = 0;
        virtual void setShadowBlur(float blur) = 0;
        virtual void setShadowColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) = 0;
        virtual void setShadowOffsetX(float offsetX) = 0;
        virtual void setShadowOffsetY(float offsetY) = 0;
        // Returns a reference, so the delegate must keep the object alive while the callback reads
        // it.
        virtual const Data& getDataRef() const = 0;
        // The context calls this right before getDataRef, so this is the place to bring the data
        // in line with the drawing.
        virtual void updateData() = 0;
    };

    using CanvasBufferUpdatedCallback = std::function<void(const Data&)>;

    virtual ~ICanvasRenderingContext2D() = default;

    virtual void rect(float x, float y, float width, float height) = 0;
    virtual void clearRect(float x, float y, float width, float height) = 0;
    virtual void fillRect(float x, float y, float width, float height) = 0;
    virtual void fillText(const std::string& text, float x, float y, float maxWidth) = 0;
    virtual void strokeText(const std::string& text, float x, float y, float maxWidth) = 0;
    virtual Size measureText(const std::string& text) = 0;
    // May return null, so test the result before adding color stops.
    virtual ICanvasGradient* createLinearGradient(float x0, float y0, float x1, float y1) = 0;
    virtual void save() = 0;
    virtual void beginPath() = 0;
    virtual void closePath() = 0;
    virtual void moveTo(float x, float y) = 0;
    virtual void lineTo(float x, float y) = 0;
    virtual void fill() = 0;
    virtual void stroke() = 0;
    virtual void restore() = 0;
    // Holds one callback at a time; a second call replaces the first.
    virtual void setCanvasBufferUpdatedCallback(const CanvasBufferUpdatedCallback& callback) = 0;
    virtual void setWidth(float width) = 0;
    virtual void setHeight(float height) = 0;
    virtual void setLineWidth(float lineWidth) = 0;
    virtual void setLineJoin(const std::string& lineJoin) = 0;
    virtual void setLineCap(const std::string& lineCap) = 0;
    virtual void setFont(const std::string& font) = 0;
    virtual void setTextAlign(const std::string& textAlign) = 0;
    virtual void setTextBaseline(const std::string& textBaseline) = 0;
    virtual void setFillStyle(const std::string& fillStyle) = 0;
    virtual void setStrokeStyle(const std::string& strokeStyle) = 0;
    virtual void setGlobalCompositeOperation(const std::string& operation) = 0;
    virtual void setShadowBlur(float blur) = 0;
    virtual void setShadowColor(const std::string& shadowColor) = 0;
    virtual void setShadowOffsetX(float offsetX) = 0;
    virtual void setShadowOffsetY(float offsetY) = 0;
    virtual void fillImageData(const Data& imageData, float imageWidth, float imageHeight,
                               float offsetX, float offsetY) = 0;
    virtual void translate(float x, float y) = 0;
    virtual void scale(float x, float y) = 0;
    virtual void rotate(float angle) = 0;
    virtual void transform(float a, float b, float c, float d, float e, float f) = 0;
    virtual void setTransform(float a, float b, float c, float d, float e, float f) = 0;
    // To be called after drawing: the callback runs inside this call, before it returns.
    virtual void fetchData() = 0;
};

} // namespace ks
