#pragma once

#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Rect.h"
#include "kestrel/foundation/math/Size.h"
#include "kestrel/foundation/math/Vec2.h"

namespace ks::middleware {

// A region of a middleware texture, in pixels, with its trim offset and untrimmed size. Holds a
// reference on its texture. Main thread only.
class SpriteFrame final : public RefCounted {
public:
    // New frames with no owner yet (count 0), like every counted object.
    static SpriteFrame* createWithTexture(Texture2D* texture, const Rect& rect);
    static SpriteFrame* createWithTexture(Texture2D* texture, const Rect& rect, bool rotated,
                                          const Vec2& offset, const Size& originalSize);

    SpriteFrame();
    ~SpriteFrame() override;

    // Offset (0, 0), full size of the rect, not rotated, anchor unset.
    bool initWithTexture(Texture2D* texture, const Rect& rect);
    bool initWithTexture(Texture2D* texture, const Rect& rect, bool rotated, const Vec2& offset,
                         const Size& originalSize);

    Texture2D* getTexture() const { return _texture.get(); }
    void setTexture(Texture2D* texture);

    // Two quiet NaNs until someone sets it: "no anchor of its own".
    const Vec2& getAnchorPoint() const { return _anchorPoint; }
    const Rect& getRectInPixels() const { return _rectInPixels; }
    bool isRotated() const { return _rotated; }
    const Vec2& getOffsetInPixels() const { return _offsetInPixels; }
    const Size& getOriginalSizeInPixels() const { return _originalSizeInPixels; }

private:
    Vec2 _anchorPoint;
    Rect _rectInPixels;
    bool _rotated{false};
    Vec2 _offsetInPixels;
    Size _originalSizeInPixels;
    IntrusivePtr<Texture2D> _texture;
};

} // namespace ks::middleware
