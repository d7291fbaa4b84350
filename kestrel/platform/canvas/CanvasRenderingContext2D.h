/*
 * Declares the canvas object that scripts use, which pairs script-visible properties with a
 * privately owned drawing delegate. Size setters record the new value and raise a flag, while
 * drawing calls settle that flag before they reach the delegate. Style setters translate or pass
 * on their argument, and fetchData ends a round of drawing by delivering the result through the
 * callback.
 */
#pragma once

#include "kestrel/platform/canvas/ICanvasRenderingContext2D.h"

#include <memory>

namespace ks {

class CanvasGradient final : public ICanvasGradient {
public:
    void addColorStop(float offset, const std::string& color) override;
};

// Scripts hold it through a shared pointer; main thread only.
class CanvasRenderingContext2D final : public ICanvasRenderingContext2D {
public:
    CanvasRenderingContext2D(float width, float height);
    // For tests and other platforms: draw through the given delegate.
    CanvasRenderingContext2D(float width, float height, std::unique_ptr<Delegate> delegate);
    ~CanvasRenderingContext2D() override;

    void rect(float x, float y, float width, float height) override;
    void clearRect(float x, float y, float width, float height) override;
    void fillRect(float x, float y, float width, float height) override;
    void fillText(const std::string& text, float x, float y, float maxWidth) override;
    void strokeText(const std::string& text, float x, float y, float maxWidth) override;
    Size measureText(const std::string& text) override;
    ICanvasGradient* createLinearGradient(float x0, float y0, float x1, float y1) override;
    void save() override;
    void beginPath() override;
    void closePath() override;
    void moveTo(float x, float y) override;
    void lineTo(float x, float y) override;
    void fill() override;
    void stroke() override;
    void restore() override;
    void setCanvasBufferUpdatedCallback(const CanvasBufferUpdatedCallback& callback) override;
    // Marks the bitmap for rebuilding when the width really changes; the same goes for setHeight.
    void setWidth(float width) override;
    void setHeight(float height) override;
    void setLineWidth(float lineWidth) override;
    void setLineJoin(const std::string& lineJoin) override;
    void setLineCap(const std::string& lineCap) override;
    void setFont(const std::string& font) override;
    void setTextAlign(const std::string& textAlign) override;
    void setTextBaseline(const std::string& textBaseline) override;
    void setFillStyle(const std::string& fillStyle) override;
    void setStrokeStyle(const std::string& strokeStyle) override;
    void setGlobalCompositeOperation(const std::string& operation) override;
    void setShadowBlur(float blur) override;
    void setShadowColor(const std::string& shadowColor) override;
    void setShadowOffsetX(float offsetX) override;
    void setShadowOffsetY(float offsetY) override;
    void fillImageData(const Data& imageData, float imageWidth, float imageHeight, float offsetX,
                       float offsetY) override;
    void translate(float x, float y) override;
    void scale(float x, float y) override;
    void rotate(float angle) override;
    void transform(float a, float b, float c, float d, float e, float f) override;
    void setTransform(float a, float b, float c, float d, float e, float f) override;
    void fetchData() override;

    // Builds the bitmap when a size change is pending.
    void recreateBufferIfNeeded();

    // Script properties: assigning one stores the text and calls nothing.
    float _width{0};
    float _height{0};
    // setLineWidth writes this field and also tells the delegate; assigning the field directly
    // does not reach the delegate.
    float _lineWidth{1.0F};
    // setLineJoin passes its text to the delegate and leaves this field as it is.
    std::string _lineJoin{"miter"};
    std::string _lineCap{"butt"};
    // setFont compares new text with this one and skips parsing when they are equal, so it must
    // hold the last accepted text.
    std::string _font{"10px sans-serif"};
    std::string _textAlign{"start"};
    std::string _textBaseline{"alphabetic"};
    std::string _fillStyle{"#000"};
    std::string _strokeStyle{"#000"};
    std::string _globalCompositeOperation{"source-over"};

    // True from a size change, or from construction, until the next call that builds the bitmap.
    bool isBufferDirty() const { return _bufferDirty; }

private:
    // Solely owned, and used without a null check, so the constructor must be given a real
    // delegate.
    std::unique_ptr<Delegate> _delegate;
    // May be empty; fetchData then updates the data and notifies no one.
    CanvasBufferUpdatedCallback _canvasBufferUpdatedCallback;
    // Starts true because construction builds no bitmap.
    bool _bufferDirty{true};
};

} // namespace ks
