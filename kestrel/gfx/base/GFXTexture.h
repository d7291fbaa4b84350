#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>

namespace ks::gfx {

class Texture : public GFXObject, public RefCounted {
public:
    Texture();
    ~Texture() override;

    static uint32_t computeHash(const TextureInfo& info) { return hashRecord(info); }
    static uint32_t computeHash(const TextureViewInfo& info) { return hashRecord(info); }
    // False, with a line, when the levels exceed a full mip chain of the extent, or the extent
    // or layers exceed the current device's limits for the texture's type.
    static bool fitsDevice(const TextureInfo& info);

    void initialize(const TextureInfo& info);
    void initialize(const TextureViewInfo& info);
    void initialize(const SwapchainTextureInfo& info);
    void resize(uint32_t width, uint32_t height);
    void destroy();

    virtual void* getRaw() const { return const_cast<Texture*>(this); }
    virtual uint32_t getGLTextureHandle() const { return 0; }

protected:
    virtual void doInit(const TextureInfo& info) = 0;
    virtual void doInit(const TextureViewInfo& info) = 0;
    virtual void doDestroy() = 0;
    virtual void doResize(uint32_t width, uint32_t height, uint32_t size) = 0;
    virtual void doInit(const SwapchainTextureInfo& info) = 0;

public:
    bool isTextureView() const { return _isTextureView; }
    const TextureInfo& getInfo() const { return _info; }
    const TextureViewInfo& getViewInfo() const { return _viewInfo; }
    uint32_t getSize() const { return _size; }
    uint32_t getHash() const { return _hash; }
    Format getFormat() const { return _info.format; }
    uint32_t getWidth() const { return _info.width; }
    uint32_t getHeight() const { return _info.height; }

protected:
    // The info or view hash, plus the owning swapchain's id and generation when there is one.
    uint32_t computeObjectHash() const;

    TextureInfo _info;
    TextureViewInfo _viewInfo;
    Swapchain* _swapchain{nullptr}; // not owned
    bool _isTextureView{false};
    uint32_t _size{0};
    uint32_t _hash{0};
};

} // namespace ks::gfx
