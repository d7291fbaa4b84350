/*
 * Models pixel buffers, texture caches and cached textures as small heap objects that hold sizes
 * or shared pointers, without pixel storage. A device goes into a cache, and the cache with a
 * buffer yields a handle around a new Metal texture. A successful create raises one global count
 * and the matching release lowers it, so balanced use ends at zero.
 */
#include "platform-shims/corevideo/CoreVideo.h"

#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLResource.h"

#include <atomic>

namespace {
// Atomic, so that creates and releases on different threads keep the total right.
std::atomic<size_t> gLiveObjects{0};
} // namespace

struct CVPixelBufferObject {
    size_t width;
    size_t height;
    size_t planeCount;
};

struct CVMetalTextureCacheObject {
    std::shared_ptr<mtl::Device> device;
};

struct CVMetalTextureObject {
    std::shared_ptr<mtl::Texture> texture;
};

CVPixelBufferRef CVPixelBufferCreate(size_t width, size_t height, size_t planeCount) {
    // A refused size leaves the count alone; the getters and the release accept the resulting
    // null.
    if (width == 0 || height == 0 || planeCount == 0) return nullptr;
    ++gLiveObjects;
    return new CVPixelBufferObject{width, height, planeCount};
}

size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer) {
    return buffer != nullptr ? buffer->width : 0;
}

size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer) {
    return buffer != nullptr ? buffer->height : 0;
}

size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef buffer) {
    return buffer != nullptr ? buffer->planeCount : 0;
}

CVReturn CVMetalTextureCacheCreate(const void* /*allocator*/, const void* /*cacheAttributes*/,
                                   std::shared_ptr<mtl::Device> device,
                                   const void* /*textureAttributes*/,
                                   CVMetalTextureCacheRef* cacheOut) {
    // Checked before anything is counted; on failure the output handle keeps its old value.
    if (!device || cacheOut == nullptr) return kCVReturnInvalidArgument;
    ++gLiveObjects;
    *cacheOut = new CVMetalTextureCacheObject{std::move(device)};
    return kCVReturnSuccess;
}

CVReturn CVMetalTextureCacheCreateTextureFromImage(
    const void* /*allocator*/, CVMetalTextureCacheRef cache, CVPixelBufferRef buffer,
    const void* /*textureAttributes*/, mtl::PixelFormat format, size_t width, size_t height,
    size_t planeIndex, CVMetalTextureRef* textureOut) {
    // Planes count from 0: a buffer with 2 planes accepts index 0 or 1 and refuses 2.
    if (cache == nullptr || buffer == nullptr || textureOut == nullptr ||
        planeIndex >= buffer->planeCount) {
        return kCVReturnInvalidArgument;
    }
    auto texture = cache->device->newTextureWithDescriptor(
        mtl::TextureDescriptor::texture2DDescriptor(format, width, height, false));
    if (!texture) return kCVReturnInvalidArgument;
    ++gLiveObjects;
    *textureOut = new CVMetalTextureObject{std::move(texture)};
    return kCVReturnSuccess;
}

// Shares ownership, so the Metal texture can outlive the release of its handle.
std::shared_ptr<mtl::Texture> CVMetalTextureGetTexture(CVMetalTextureRef texture) {
    return texture != nullptr ? texture->texture : nullptr;
}

// Deletes at once, with no count of holders: release each object once and drop the handle.
void CVPixelBufferRelease(CVPixelBufferRef buffer) {
    if (buffer == nullptr) return;
    --gLiveObjects;
    delete buffer;
}

void CVMetalTextureCacheRelease(CVMetalTextureCacheRef cache) {
    if (cache == nullptr) return;
    --gLiveObjects;
    delete cache;
}

void CVMetalTextureRelease(CVMetalTextureRef texture) {
    if (texture == nullptr) return;
    --gLiveObjects;
    delete texture;
}

namespace shim {
size_t coreVideoLiveObjects() { return gLiveObjects.load(); }
} // namespace shim
