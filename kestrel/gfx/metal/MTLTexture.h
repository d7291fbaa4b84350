#pragma once

#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <memory>

namespace mtl {
class SamplerState;
class Texture;
} // namespace mtl

namespace ks::gfx {

// A Metal texture, a view of one, or a swapchain texture: the colour one shows the current
// drawable, the depth-stencil one owns a private texture. RGB8 and RGB32F are made as RGBA.
// Render thread.
class KSMTLTexture final : public Texture {
public:
    KSMTLTexture();
    ~KSMTLTexture() override;

    // The process-wide placeholder for descriptor sets without a texture; made on first use.
    static KSMTLTexture* getDefaultTexture();
    static void deleteDefaultTexture();

    // Swapchain colour texture: takes the swapchain's current drawable's texture.
    void update();

    // The Metal object to bind: the view object for a view, else the texture.
    const std::shared_ptr<mtl::Texture>& getMTLTexture() const;
    // The texture's own info; a view answers with its parent's.
    const TextureInfo& textureInfo() const;
    Format convertedFormat() const { return _convertedFormat; }
    bool isArray() const { return _isArray; }
    bool isPVRTC() const { return _isPVRTC; }
    bool countsTowardMemory() const { return _allocateMemory; }
    Swapchain* swapchain() const { return _swapchain; }

protected:
    void doInit(const TextureInfo& info) override;
    void doInit(const TextureViewInfo& info) override;
    void doInit(const SwapchainTextureInfo& info) override;
    void doDestroy() override;
    void doResize(uint32_t width, uint32_t height, uint32_t size) override;

private:
    bool createMTLTexture();

    Format _convertedFormat{Format::UNKNOWN};
    bool _isArray{false};
    bool _isPVRTC{false};
    bool _allocateMemory{true};
    uint32_t _countedBytes{0}; // what this texture added to the device's texture total
    std::shared_ptr<mtl::Texture> _mtlTexture;
    std::shared_ptr<mtl::Texture> _mtlTextureView;
};

// A sampler state built from its record at construction; immutable.
class KSMTLSampler final : public Sampler {
public:
    explicit KSMTLSampler(const SamplerInfo& info);
    ~KSMTLSampler() override;

    static KSMTLSampler* getDefaultSampler();
    static void deleteDefaultSampler();

    const std::shared_ptr<mtl::SamplerState>& getMTLSamplerState() const {
        return _mtlSamplerState;
    }

private:
    std::shared_ptr<mtl::SamplerState> _mtlSamplerState;
};

} // namespace ks::gfx
