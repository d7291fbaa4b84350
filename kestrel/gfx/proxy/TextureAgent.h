#pragma once

#include "kestrel/gfx/base/GFXTexture.h"

#include <cstdint>

namespace ks::gfx {

// Main-thread face of a backend texture. The agents a swapchain agent makes around the backend
// swapchain's own textures do not own them.
class TextureAgent final : public Texture {
public:
    explicit TextureAgent(Texture* actor, bool ownsActor = true);
    ~TextureAgent() override;

    // getRaw stays the base one: the agent itself, never the render thread's texture, which
    // main-thread callers (scripts) must not reach.
    uint32_t getGLTextureHandle() const override;

    Texture* getActor() const { return _actor; }
    bool ownsActor() const { return _ownsActor; }

protected:
    void doInit(const TextureInfo& info) override;
    void doInit(const TextureViewInfo& info) override;
    void doDestroy() override;
    void doResize(uint32_t width, uint32_t height, uint32_t size) override;
    void doInit(const SwapchainTextureInfo& info) override;

private:
    Texture* _actor{nullptr};
    bool _ownsActor{true};
};

} // namespace ks::gfx
