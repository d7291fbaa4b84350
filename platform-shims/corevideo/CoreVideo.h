#pragma once

#include "platform-shims/metal/MTLPixelFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mtl {
class Device;
class Texture;
} // namespace mtl

// Core Video, as much as the engine uses: video pixel buffers and Metal textures made from them
// through a texture cache. Objects are reference-counted with CVRetain-style release calls.
struct CVPixelBufferObject;
struct CVMetalTextureCacheObject;
struct CVMetalTextureObject;
using CVPixelBufferRef = CVPixelBufferObject*;
using CVMetalTextureCacheRef = CVMetalTextureCacheObject*;
using CVMetalTextureRef = CVMetalTextureObject*;
using CVReturn = int32_t;

inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;

// Tests and decoders: a buffer of `width` x `height` with `planeCount` planes (plane p of a
// bi-planar video frame is half size from plane 1 on). Null for an empty size.
CVPixelBufferRef CVPixelBufferCreate(size_t width, size_t height, size_t planeCount);
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef buffer);

CVReturn CVMetalTextureCacheCreate(const void* allocator, const void* cacheAttributes,
                                   std::shared_ptr<mtl::Device> device,
                                   const void* textureAttributes, CVMetalTextureCacheRef* cacheOut);
// A texture of `width` x `height` in `format` over plane `planeIndex` of the buffer.
CVReturn CVMetalTextureCacheCreateTextureFromImage(
    const void* allocator, CVMetalTextureCacheRef cache, CVPixelBufferRef buffer,
    const void* textureAttributes, mtl::PixelFormat format, size_t width, size_t height,
    size_t planeIndex, CVMetalTextureRef* textureOut);
std::shared_ptr<mtl::Texture> CVMetalTextureGetTexture(CVMetalTextureRef texture);

void CVPixelBufferRelease(CVPixelBufferRef buffer);
void CVMetalTextureCacheRelease(CVMetalTextureCacheRef cache);
void CVMetalTextureRelease(CVMetalTextureRef texture);

namespace shim {
// Core Video objects alive now (tests check that nothing is left behind).
size_t coreVideoLiveObjects();
} // namespace shim
