#pragma once

#include "kestrel/gfx/base/GFXTexture.h"

namespace ks::gfx {

class EmptyTexture final : public Texture {
protected:
    void doInit(const TextureInfo& /*info*/) override {}
    void doInit(const TextureViewInfo& /*info*/) override {}
    void doInit(const SwapchainTextureInfo& /*info*/) override {}
    void doDestroy() override {}
    void doResize(uint32_t /*width*/, uint32_t /*height*/, uint32_t /*size*/) override {}
};

} // namespace ks::gfx
