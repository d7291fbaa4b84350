/*
 * Defines a 2D texture that is set up either from plain dimensions, through create and reset, or
 * from images, through setMipmaps and setImage. Images are held in two lists: the authored ones,
 * which getImage, validate and initialize use, and the expanded levels, which updateMipmaps
 * assigns from. setMipmaps refreshes both, while syncMipmapsForJS and deserialize change only the
 * authored list, so initialize has to run before their images reach the levels.
 */
#pragma once

#include "kestrel/assets/ImageAsset.h"
#include "kestrel/assets/SimpleTexture.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks {

// Empty optionals mean "use the default", which the reset methods of Texture2D and TextureCube
// fill in.
struct ITexture2DCreateInfo {
    uint32_t width{0};
    uint32_t height{0};
    std::optional<PixelFormat> format;
    std::optional<uint32_t> mipmapLevel;
    std::optional<uint32_t> baseLevel;
    std::optional<uint32_t> maxLevel;
};

struct ITexture2DSerializeData {
    std::string base; // the sampler fields of TextureBase::deserialize
    // Texture2D::deserialize uses only the number of entries: three strings make three new images.
    std::vector<std::string> mipmaps;
};

// The 2D texture asset: one image per authored level, or one image that stores its own levels.
// Main thread only.
class Texture2D final : public SimpleTexture {
public:
    Texture2D() = default;
    ~Texture2D() override;

    void create(uint32_t width, uint32_t height, PixelFormat format = PixelFormat::RGBA8888,
                uint32_t mipmapLevel = 1, uint32_t baseLevel = 0, uint32_t maxLevel = 1000);
    void reset(const ITexture2DCreateInfo& info);

    const std::vector<IntrusivePtr<ImageAsset>>& getMipmaps() const { return _mipmaps; }
    const std::vector<IntrusivePtr<ImageAsset>>& getGeneratedMipmaps() const {
        return _generatedMipmaps;
    }
    const std::vector<std::string>& getMipmapsUuids() const { return _mipmapsUuids; }
    // The pointer is borrowed from the list, and it is also null when the first entry is null.
    ImageAsset* getImage() const { return _mipmaps.empty() ? nullptr : _mipmaps[0].get(); }

    void setMipmaps(const std::vector<IntrusivePtr<ImageAsset>>& value);
    void syncMipmapsForJS(const std::vector<IntrusivePtr<ImageAsset>>& value) { _mipmaps = value; }
    void setImage(ImageAsset* image);
    // setMipmaps receives the member it assigns to; std::vector keeps its contents on
    // self-assignment, so the levels are rebuilt from the same images.
    void initialize() { setMipmaps(_mipmaps); }
    void onLoaded() override { initialize(); }
    void updateMipmaps(uint32_t firstLevel, uint32_t count) override;
    bool destroy() override;
    void releaseTexture() { destroy(); }
    // Counts entries only, so a list holding a null image passes.
    bool validate() const override { return !_mipmaps.empty(); }
    using Asset::initDefault;
    void initDefault(const std::optional<std::string>& uuid) override;
    std::string toString() const override;
    std::string description() const;
    std::any serialize(const std::any& ctxForExporting) override;
    void deserialize(const std::any& serializedData, const std::any& handle) override;

    // The descriptions a rebuild uses; scripts read them too.
    gfx::TextureInfo getGfxTextureCreateInfo(gfx::TextureUsageBit usage, gfx::Format format,
                                             uint32_t levelCount,
                                             gfx::TextureFlagBit flags) override;
    gfx::TextureViewInfo getGfxTextureViewCreateInfo(gfx::Texture* texture, gfx::Format format,
                                                     uint32_t baseLevel,
                                                     uint32_t levelCount) override;

private:
    void setMipmapParams(const std::vector<IntrusivePtr<ImageAsset>>& levels);

    std::vector<IntrusivePtr<ImageAsset>> _mipmaps;
    // The index is the mip level; null entries stay in place.
    std::vector<IntrusivePtr<ImageAsset>> _generatedMipmaps;
    std::vector<std::string> _mipmapsUuids;
};

} // namespace ks
