#pragma once

#include "kestrel/assets/Asset.h"
#include "kestrel/assets/ImageAsset.h"
#include "kestrel/foundation/TargetEvent.h"
#include "kestrel/gfx/base/GFXDef.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ks {

namespace gfx {
class Device;
class Sampler;
class Texture;
} // namespace gfx

// Base of every texture asset: pixel format, size, sampler settings and the sampler they
// select, a unique id with its hash, and an event whenever the sampler changes. Owns no gfx
// texture itself. Main thread only.
class TextureBase : public Asset {
public:
    // Raised by every sampler setter with the new sampler (null without a device).
    struct SamplerUpdated : event::TargetEvent<TextureBase, gfx::Sampler*> {
        static constexpr const char* NAME = "SamplerUpdated";
    };

    TextureBase();
    ~TextureBase() override;

    bool destroy() override { return Asset::destroy(); }
    // An empty string: the sampler fields travel through deserialize only.
    std::any serialize(const std::any& ctxForExporting) override;
    // A string "min,mag,wrapS,wrapT[,mip,anisotropy]" (atoi rules, empty fields skipped).
    void deserialize(const std::any& serializedData, const std::any& handle) override;

    virtual gfx::Texture* getGFXTexture() const { return nullptr; }
    virtual const gfx::SamplerInfo& getSamplerInfo() const { return _samplerInfo; }
    // The cached sampler, else the device's for the settings; null (error 9302) without device.
    virtual gfx::Sampler* getGFXSampler();

    void setWrapMode(gfx::Address wrapS, gfx::Address wrapT, gfx::Address wrapR);
    void setWrapMode(gfx::Address wrapS, gfx::Address wrapT) { setWrapMode(wrapS, wrapT, wrapS); }
    void setFilters(gfx::Filter minFilter, gfx::Filter magFilter);
    void setMipFilter(gfx::Filter mipFilter);
    void setAnisotropy(uint32_t anisotropy);

    const std::string& getId() const { return _id; }
    uint32_t getHash() const { return _textureHash; }
    PixelFormat getPixelFormat() const { return _format; }
    uint32_t getAnisotropy() const { return _anisotropy; }
    bool isCompressed() const { return isCompressedPixelFormat(_format); }
    // 1024 -> PVRTC_RGB2, 1025 -> PVRTC_RGB4, 1026 -> ETC_RGB8; every other value unchanged.
    gfx::Format getGFXPixelFormat() const;
    void setFormat(std::optional<PixelFormat> format) {
        _format = format.value_or(PixelFormat::RGBA8888);
    }
    uint32_t getWidth() const { return _width; }
    uint32_t getHeight() const { return _height; }

    event::TargetEventListenerList<SamplerUpdated>& getSamplerUpdatedListeners() {
        return *_samplerUpdated;
    }

    // The identity hash of an id: one MurmurHash3 block step per (sign-extended) byte from the
    // seed 666, no tail and no final mix.
    static uint32_t hashId(const std::string& id);

    // Plain fields that scripts read and write directly, without touching the sampler.
    PixelFormat _format{PixelFormat::RGBA8888};
    gfx::Filter _minFilter{gfx::Filter::LINEAR};
    gfx::Filter _magFilter{gfx::Filter::LINEAR};
    gfx::Filter _mipFilter{gfx::Filter::NONE};
    gfx::Address _wrapS{gfx::Address::WRAP};
    gfx::Address _wrapT{gfx::Address::WRAP};
    gfx::Address _wrapR{gfx::Address::WRAP};
    uint32_t _anisotropy{0};
    uint32_t _width{1};
    uint32_t _height{1};

protected:
    void notifySamplerUpdated();

    std::unique_ptr<event::TargetEventListenerList<SamplerUpdated>> _samplerUpdated;
    std::string _id;
    gfx::SamplerInfo _samplerInfo;
    gfx::Sampler* _gfxSampler{nullptr}; // owned by the device's cache
    gfx::Device* _gfxDevice{nullptr};   // not owned
    uint32_t _textureHash{0};
};

} // namespace ks
