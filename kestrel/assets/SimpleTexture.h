#pragma once

#include "kestrel/assets/TextureBase.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <cstdint>
#include <memory>

namespace ks {

class ImageAsset;

// A texture that owns one gfx texture with a chain of levels and a view over a level range;
// creates them from the base's settings and uploads image data level by level. The subclass
// describes the gfx texture and its view. Main thread only.
class SimpleTexture : public TextureBase {
public:
    // The new gfx texture, or null when the old one was destroyed.
    struct TextureUpdated : event::TargetEvent<SimpleTexture, gfx::Texture*> {
        static constexpr const char* NAME = "TextureUpdated";
    };
    struct AfterAssignImage : event::TargetEvent<SimpleTexture, ImageAsset*> {
        static constexpr const char* NAME = "AfterAssignImage";
    };

    SimpleTexture();
    ~SimpleTexture() override;

    bool destroy() override;
    gfx::Texture* getGFXTexture() const override;

    virtual void updateMipmaps(uint32_t /*firstLevel*/, uint32_t /*count*/) {}
    virtual bool isUsingOfflineMipmaps() const { return false; }

    // Copies one level of one layer; `byteLength` is what `source` holds. Nothing without a gfx
    // texture or device, or for a level past the chain; a source shorter than the level is
    // refused with a log line.
    void uploadData(const uint8_t* source, uint32_t byteLength, uint32_t level = 0,
                    uint32_t arrayIndex = 0);
    // Uploads the image's data (when it has any), marks the asset loaded, raises AfterAssignImage.
    void assignImage(ImageAsset* image, uint32_t level, uint32_t arrayIndex = 0);
    void updateImage() { updateMipmaps(0, 0); }
    void checkTextureLoaded() { _loaded = true; }
    void setMipmapLevel(uint32_t value) { _mipmapLevel = value < 1 ? 1 : value; }
    uint32_t mipmapLevel() const { return _mipmapLevel; }
    // Assertion 3124 for a reversed range (kept as given); remakes the view over the range.
    void setMipRange(uint32_t baseLevel, uint32_t maxLevel);
    void setMipRangeInternal(uint32_t baseLevel, uint32_t maxLevel) {
        _baseLevel = baseLevel;
        _maxLevel = maxLevel;
    }
    uint32_t getBaseLevel() const { return _baseLevel; }
    uint32_t getMaxLevel() const { return _maxLevel; }

    // Destroys both gfx objects and, with levels and a device, makes them again.
    void tryReset();
    void createTexture(gfx::Device* device);
    void tryDestroyTexture();

    gfx::Texture* getGFXTextureOwned() const { return _gfxTexture.get(); }

    event::TargetEventListenerList<TextureUpdated>& getTextureUpdatedListeners() {
        return *_textureUpdated;
    }
    event::TargetEventListenerList<AfterAssignImage>& getAfterAssignImageListeners() {
        return *_afterAssignImage;
    }

    // The descriptions a rebuild uses; scripts read them too.
    virtual gfx::TextureInfo getGfxTextureCreateInfo(gfx::TextureUsageBit usage, gfx::Format format,
                                                     uint32_t levelCount,
                                                     gfx::TextureFlagBit flags) = 0;
    virtual gfx::TextureViewInfo getGfxTextureViewCreateInfo(gfx::Texture* texture,
                                                             gfx::Format format, uint32_t baseLevel,
                                                             uint32_t levelCount) = 0;

protected:
    // What those descriptions share: _width x _height, depth 1, one sample, the view starting
    // at layer 0 of plane 0; the kind of texture gives the type and the layer count.
    gfx::TextureInfo makeTextureInfo(gfx::TextureType type, uint32_t layerCount,
                                     gfx::TextureUsageBit usage, gfx::Format format,
                                     uint32_t levelCount, gfx::TextureFlagBit flags) const;
    static gfx::TextureViewInfo makeTextureViewInfo(gfx::TextureType type, uint32_t layerCount,
                                                    gfx::Texture* texture, gfx::Format format,
                                                    uint32_t baseLevel, uint32_t levelCount);

    uint32_t _mipmapLevel{1};
    uint32_t _textureWidth{0};
    uint32_t _textureHeight{0};
    uint32_t _baseLevel{0};
    uint32_t _maxLevel{1000};

private:
    // A view over _baseLevel .. min(_maxLevel, _mipmapLevel - 1); null without a gfx texture.
    IntrusivePtr<gfx::Texture> createTextureView();
    void destroyTextureView();

    std::unique_ptr<event::TargetEventListenerList<TextureUpdated>> _textureUpdated;
    std::unique_ptr<event::TargetEventListenerList<AfterAssignImage>> _afterAssignImage;
    IntrusivePtr<gfx::Texture> _gfxTexture;
    IntrusivePtr<gfx::Texture> _gfxTextureView;
};

} // namespace ks
