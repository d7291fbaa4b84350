/*
 * Builds sprite frames in two steps: an empty frame, then an init that overwrites all its fields.
 * The short init fills in the untrimmed, unrotated defaults and passes them to the long one, so
 * the fields are assigned in one place.
 */
#include "kestrel/editor-support/SpriteFrame.h"

#include <limits>

namespace ks::middleware {

namespace {
// NaN is unequal even to itself, so an unset anchor has to be tested with isnan; comparing with ==
// is always false.
constexpr float UNSET = std::numeric_limits<float>::quiet_NaN();
} // namespace

SpriteFrame* SpriteFrame::createWithTexture(Texture2D* texture, const Rect& rect) {
    auto* frame = new SpriteFrame();
    frame->initWithTexture(texture, rect);
    return frame;
}

SpriteFrame* SpriteFrame::createWithTexture(Texture2D* texture, const Rect& rect, bool rotated,
                                            const Vec2& offset, const Size& originalSize) {
    auto* frame = new SpriteFrame();
    frame->initWithTexture(texture, rect, rotated, offset, originalSize);
    return frame;
}

SpriteFrame::SpriteFrame() : _anchorPoint(UNSET, UNSET) {}

SpriteFrame::~SpriteFrame() = default;

bool SpriteFrame::initWithTexture(Texture2D* texture, const Rect& rect) {
    return initWithTexture(texture, rect, false, Vec2(0.0F, 0.0F), Size(rect.width, rect.height));
}

bool SpriteFrame::initWithTexture(Texture2D* texture, const Rect& rect, bool rotated,
                                  const Vec2& offset, const Size& originalSize) {
    _texture = texture;
    _rectInPixels = rect;
    _offsetInPixels = offset;
    _originalSizeInPixels = originalSize;
    _rotated = rotated;
    _anchorPoint = Vec2(UNSET, UNSET);
    // Nothing above reports a failure, which is why the factories can ignore the result.
    return true;
}

void SpriteFrame::setTexture(Texture2D* texture) {
    if (_texture.get() == texture) return;
    _texture = texture;
}

} // namespace ks::middleware
