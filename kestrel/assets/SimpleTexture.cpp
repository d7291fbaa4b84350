/*
 * Builds the gfx texture and the view that getGFXTexture hands out, fills levels from memory, and
 * tells listeners when the texture changes. tryReset is the full rebuild: the old view and texture
 * go, createTexture asks the subclass for a description and may set the level count, and a view
 * over the chosen level range follows. uploadData needs a built texture and works against its
 * recorded size and level count. setMipRange replaces the view alone.
 */
#include "kestrel/assets/SimpleTexture.h"

#include "kestrel/assets/ImageAsset.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <algorithm>
#include <bit>

namespace ks {

SimpleTexture::SimpleTexture()
    : _textureUpdated(std::make_unique<event::TargetEventListenerList<TextureUpdated>>()),
      _afterAssignImage(std::make_unique<event::TargetEventListenerList<AfterAssignImage>>()) {}

SimpleTexture::~SimpleTexture() = default;

bool SimpleTexture::destroy() {
    KS_CHECK_MAIN_THREAD("SimpleTexture::destroy");
    // The view goes first, since it refers to the texture.
    destroyTextureView();
    tryDestroyTexture();
    return TextureBase::destroy();
}

gfx::Texture* SimpleTexture::getGFXTexture() const { return _gfxTextureView.get(); }

void SimpleTexture::uploadData(const uint8_t* source, uint32_t byteLength, uint32_t level,
                               uint32_t arrayIndex) {
    KS_CHECK_MAIN_THREAD("SimpleTexture::uploadData");
    if (!_gfxTexture || level >= _mipmapLevel || !_gfxDevice) return;
    // The extent comes from the size the texture was built with, as _width and _height may have
    // changed since. Level 7 of a 256 x 64 texture is 2 x 1.
    gfx::BufferTextureCopy region;
    // Never 0: a non-square texture's top levels are still 1 texel on their short side.
    region.texExtent.width = std::max(1U, _textureWidth >> level);
    region.texExtent.height = std::max(1U, _textureHeight >> level);
    region.texExtent.depth = 1;
    region.texSubres.mipLevel = level;
    region.texSubres.baseArrayLayer = arrayIndex;
    region.texSubres.layerCount = 1;
    // Size of the level in the texture's own format; a longer source is accepted, while a shorter
    // one would be read past its end.
    const uint32_t needed = gfx::formatSize(_gfxTexture->getFormat(), region.texExtent.width,
                                            region.texExtent.height, 1);
    if (!source || byteLength < needed) {
        KS_LOG_WARNING("SimpleTexture: level %u of '%s' needs %u bytes, the source has %u", level,
                       _id.c_str(), needed, source ? byteLength : 0);
        return;
    }
    const uint8_t* buffers[] = {source};
    _gfxDevice->copyBuffersToTexture(buffers, &byteLength, 1, _gfxTexture, &region, 1);
}

void SimpleTexture::assignImage(ImageAsset* image, uint32_t level, uint32_t arrayIndex) {
    KS_CHECK_MAIN_THREAD("SimpleTexture::assignImage");
    if (!image || !image->getData()) return;
    uploadData(image->getData(), image->getDataLength(), level, arrayIndex);
    // uploadData returns no result, so the loaded mark and the event follow a refused upload too.
    checkTextureLoaded();
    _afterAssignImage->emit(this, image);
}

void SimpleTexture::setMipRange(uint32_t baseLevel, uint32_t maxLevel) {
    debug::assertID(baseLevel <= maxLevel, 3124);
    setMipRangeInternal(baseLevel, maxLevel);
    if (_gfxDevice && _gfxTexture) {
        // createTextureView reads the range just stored. The new view is held locally because
        // destroyTextureView clears _gfxTextureView.
        IntrusivePtr<gfx::Texture> view = createTextureView();
        destroyTextureView();
        _gfxTextureView = view;
    } else {
        destroyTextureView();
    }
}

void SimpleTexture::tryReset() {
    destroyTextureView();
    tryDestroyTexture();
    // Without levels or a device the asset stays with neither object; listeners have already been
    // sent null if a texture was there.
    if (_mipmapLevel == 0 || !_gfxDevice) return;
    createTexture(_gfxDevice);
    if (_gfxTexture) _gfxTextureView = createTextureView();
}

void SimpleTexture::createTexture(gfx::Device* device) {
    if (!device || _width == 0 || _height == 0) return;
    gfx::TextureFlagBit flags = gfx::TextureFlagBit::NONE;
    if (_mipFilter != gfx::Filter::NONE && std::has_single_bit(_width) &&
        std::has_single_bit(_height)) {
        // Full chain down to 1 x 1: 256 x 64 gives bit_width(256) = 9 levels. Other sizes keep the
        // level count set earlier. The member itself is overwritten because uploadData and
        // createTextureView check against it.
        _mipmapLevel = static_cast<uint32_t>(std::bit_width(std::max(_width, _height)));
        if (!isUsingOfflineMipmaps() && !isCompressed()) flags = gfx::TextureFlagBit::GEN_MIPMAP;
    }
    const gfx::Format format = getGFXPixelFormat();
    if (gfx::toNumber(format) >= gfx::FORMAT_COUNT) {
        KS_LOG_WARNING("SimpleTexture: pixel format %u of '%s' has no graphics format",
                       static_cast<uint32_t>(_format), _id.c_str());
        return;
    }
    gfx::TextureUsageBit usage = gfx::TextureUsageBit::SAMPLED | gfx::TextureUsageBit::TRANSFER_DST;
    if (gfx::hasFlag(device->getFormatFeatures(format), gfx::FormatFeatureBit::RENDER_TARGET)) {
        usage |= gfx::TextureUsageBit::COLOR_ATTACHMENT;
    }
    const gfx::TextureInfo info = getGfxTextureCreateInfo(usage, format, _mipmapLevel, flags);
    IntrusivePtr<gfx::Texture> texture(device->createTexture(info));
    // The members are updated before the event, so a listener sees the new texture and its size.
    _textureWidth = info.width;
    _textureHeight = info.height;
    _gfxTexture = texture;
    _textureUpdated->emit(this, _gfxTexture.get());
}

void SimpleTexture::tryDestroyTexture() {
    if (!_gfxTexture) return;
    _gfxTexture->destroy();
    _gfxTexture = nullptr;
    // Sent after the pointer is cleared, so a listener that calls getGFXTextureOwned gets null as
    // well.
    _textureUpdated->emit(this, nullptr);
}

IntrusivePtr<gfx::Texture> SimpleTexture::createTextureView() {
    if (!_gfxTexture || !_gfxDevice) return nullptr;
    // _mipmapLevel must be at least 1, or the subtraction wraps. With 9 levels, base 2 and maximum
    // 1000, last is 8 and the view has 7 levels.
    const uint32_t last = std::min(_maxLevel, _mipmapLevel - 1);
    uint32_t base = _baseLevel;
    if (base > last) {
        // The count would wrap: view the last level alone.
        KS_LOG_WARNING("SimpleTexture: base level %u of '%s' is past its last level %u", base,
                       _id.c_str(), last);
        base = last;
    }
    const gfx::TextureViewInfo info =
        getGfxTextureViewCreateInfo(_gfxTexture, getGFXPixelFormat(), base, last - base + 1);
    return IntrusivePtr<gfx::Texture>(_gfxDevice->createTexture(info));
}

void SimpleTexture::destroyTextureView() {
    if (!_gfxTextureView) return;
    _gfxTextureView->destroy();
    _gfxTextureView = nullptr;
}

// Takes the current _width and _height; createTexture then records the size found in the
// description as the built size.
gfx::TextureInfo SimpleTexture::makeTextureInfo(gfx::TextureType type, uint32_t layerCount,
                                                gfx::TextureUsageBit usage, gfx::Format format,
                                                uint32_t levelCount,
                                                gfx::TextureFlagBit flags) const {
    gfx::TextureInfo info;
    info.type = type;
    info.usage = usage;
    info.format = format;
    info.width = _width;
    info.height = _height;
    info.flags = flags;
    info.layerCount = layerCount;
    info.levelCount = levelCount;
    info.samples = gfx::SampleCount::X1;
    info.depth = 1;
    info.externalRes = nullptr;
    return info;
}

// Only fills in the fields: baseLevel and levelCount must already fit the texture, which
// createTextureView sees to by clamping them.
gfx::TextureViewInfo SimpleTexture::makeTextureViewInfo(gfx::TextureType type, uint32_t layerCount,
                                                        gfx::Texture* texture, gfx::Format format,
                                                        uint32_t baseLevel, uint32_t levelCount) {
    gfx::TextureViewInfo info;
    info.texture = texture;
    info.type = type;
    info.format = format;
    info.baseLevel = baseLevel;
    info.levelCount = levelCount;
    info.baseLayer = 0;
    info.layerCount = layerCount;
    info.basePlane = 0;
    info.planeCount = 1;
    return info;
}

} // namespace ks
