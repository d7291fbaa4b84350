/*
 * Turns image assets into the levels of a 2D texture. setImage, initDefault and initialize all
 * lead to setMipmaps, which keeps the authored list and expands it into one image per level.
 * setMipmapParams then takes size and format from level 0, calls tryReset and passes the images to
 * assignImage. updateMipmaps repeats only that last step from the stored levels. deserialize just
 * prepares empty images, and the levels are built once onLoaded calls initialize.
 */
#include "kestrel/assets/Texture2D.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include <algorithm>

namespace ks {

Texture2D::~Texture2D() = default;

void Texture2D::create(uint32_t width, uint32_t height, PixelFormat format, uint32_t mipmapLevel,
                       uint32_t baseLevel, uint32_t maxLevel) {
    KS_CHECK_MAIN_THREAD("Texture2D::create");
    _width = width;
    _height = height;
    setFormat(format);
    setMipmapLevel(mipmapLevel);
    setMipRangeInternal(baseLevel, maxLevel);
    tryReset();
}

void Texture2D::reset(const ITexture2DCreateInfo& info) {
    KS_CHECK_MAIN_THREAD("Texture2D::reset");
    // Unset options get the same values as the default arguments of create: RGBA8888, one level,
    // mip range 0 to 1000.
    create(info.width, info.height, info.format.value_or(PixelFormat::RGBA8888),
           info.mipmapLevel.value_or(1), info.baseLevel.value_or(0), info.maxLevel.value_or(1000));
}

void Texture2D::setMipmaps(const std::vector<IntrusivePtr<ImageAsset>>& value) {
    KS_CHECK_MAIN_THREAD("Texture2D::setMipmaps");
    _mipmaps = value;
    std::vector<IntrusivePtr<ImageAsset>> levels;
    // A single image is expanded into the levels it stores itself. With several images each one
    // gives only its own level 0, and a null entry still takes a slot, so in a list of three with
    // a null in the middle the last image stays at level 2.
    if (value.size() == 1) {
        if (value[0]) levels = value[0]->extractMipmaps();
    } else {
        for (const IntrusivePtr<ImageAsset>& image : value) {
            levels.push_back(image ? image->extractMipmap0() : nullptr);
        }
    }
    setMipmapParams(levels);
}

void Texture2D::setMipmapParams(const std::vector<IntrusivePtr<ImageAsset>>& levels) {
    _generatedMipmaps = levels;
    setMipmapLevel(static_cast<uint32_t>(levels.size()));
    // Size and format come from level 0. Without it the texture becomes 0 x 0 in RGBA8888 with one
    // level, and no image is assigned, even if later levels exist.
    if (levels.empty() || !levels[0]) {
        _width = 0;
        _height = 0;
        setFormat(std::nullopt);
        setMipmapLevel(1);
        setMipRangeInternal(_baseLevel, _maxLevel);
        tryReset();
        return;
    }
    const ImageAsset& first = *levels[0];
    _width = first.getWidth();
    _height = first.getHeight();
    setFormat(first.getFormat());
    setMipmapLevel(static_cast<uint32_t>(levels.size()));
    setMipRangeInternal(_baseLevel, _maxLevel);
    tryReset();
    for (size_t i = 0; i < levels.size(); ++i) assignImage(levels[i], static_cast<uint32_t>(i), 0);
}

void Texture2D::setImage(ImageAsset* image) {
    KS_CHECK_MAIN_THREAD("Texture2D::setImage");
    std::vector<IntrusivePtr<ImageAsset>> list;
    if (image) list.emplace_back(image);
    setMipmaps(list);
}

void Texture2D::updateMipmaps(uint32_t firstLevel, uint32_t count) {
    KS_CHECK_MAIN_THREAD("Texture2D::updateMipmaps");
    const auto n = static_cast<uint32_t>(_generatedMipmaps.size());
    // This test must precede the unsigned subtraction below, which would wrap for a firstLevel
    // beyond n.
    if (firstLevel >= n) return;
    // A count of 0 asks for all remaining levels. With 5 levels, firstLevel 3 and count 0, min(2,
    // 5) gives 2, so levels 3 and 4 are assigned.
    const uint32_t wanted = count == 0 ? n : count;
    const uint32_t levels = std::min(n - firstLevel, wanted);
    for (uint32_t k = 0; k < levels; ++k) {
        assignImage(_generatedMipmaps[firstLevel + k], firstLevel + k, 0);
    }
}

bool Texture2D::destroy() {
    _mipmaps.clear();
    _generatedMipmaps.clear();
    return SimpleTexture::destroy();
}

void Texture2D::initDefault(const std::optional<std::string>& uuid) {
    Asset::initDefault(uuid);
    IntrusivePtr<ImageAsset> image(new ImageAsset());
    image->initDefault();
    setImage(image);
}

std::string Texture2D::toString() const {
    return !_mipmaps.empty() && _mipmaps[0] ? _mipmaps[0]->getUrl() : std::string();
}

std::string Texture2D::description() const {
    return "<ks.Texture2D | Name = " + toString() + " | Dimension" + std::to_string(_width) +
           " x " + std::to_string(_height) + ">";
}

std::any Texture2D::serialize(const std::any& /*ctxForExporting*/) { return std::any(nullptr); }

void Texture2D::deserialize(const std::any& serializedData, const std::any& handle) {
    const auto* data = std::any_cast<ITexture2DSerializeData>(&serializedData);
    // The pointer form of any_cast yields null for another type instead of throwing, so the
    // texture stays as it was.
    if (!data) {
        KS_LOG_WARNING("serializedData is not ITexture2DSerializeData");
        return;
    }
    // The string is wrapped in its own std::any because the base class accepts nothing but a
    // std::string there.
    TextureBase::deserialize(std::any(data->base), handle);
    _mipmaps.resize(data->mipmaps.size());
    for (IntrusivePtr<ImageAsset>& slot : _mipmaps) slot = new ImageAsset();
}

gfx::TextureInfo Texture2D::getGfxTextureCreateInfo(gfx::TextureUsageBit usage, gfx::Format format,
                                                    uint32_t levelCount,
                                                    gfx::TextureFlagBit flags) {
    return makeTextureInfo(gfx::TextureType::TEX2D, 1, usage, format, levelCount, flags);
}

gfx::TextureViewInfo Texture2D::getGfxTextureViewCreateInfo(gfx::Texture* texture,
                                                            gfx::Format format, uint32_t baseLevel,
                                                            uint32_t levelCount) {
    return makeTextureViewInfo(gfx::TextureType::TEX2D, 1, texture, format, baseLevel, levelCount);
}

} // namespace ks
