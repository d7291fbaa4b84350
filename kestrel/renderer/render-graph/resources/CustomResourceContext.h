#pragma once

#include "kestrel/gfx/base/GFXDef-common.h"

#include <string>

namespace ks::render {

// What the pipeline's custom context can also be: a maker of buffers and textures for
// `addCustomBuffer` and `addCustomTexture`. The object returned is handed over with no
// reference taken; the resource graph takes its own.
class CustomResourceContext {
public:
    virtual ~CustomResourceContext() = default;
    virtual gfx::Buffer* createCustomBuffer(const std::string& type,
                                            const gfx::BufferInfo& info) = 0;
    virtual gfx::Texture* createCustomTexture(const std::string& type,
                                              const gfx::TextureInfo& info) = 0;
};

// Conversions between a texture type and the resource description's dimension.
uint32_t dimensionOfTextureType(gfx::TextureType type);
gfx::TextureType textureTypeOfDimension(uint32_t dimension, uint32_t arraySize);

} // namespace ks::render
