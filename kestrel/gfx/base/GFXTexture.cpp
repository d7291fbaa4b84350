/*
 * Holds the backend-neutral state of a texture: its info, default view, byte size and hash. The
 * three initialize overloads fill this state for a plain texture, a view of another texture or a
 * swapchain image, and then call the backend's doInit. Plain textures and resizes pass through
 * fitsDevice first, and a refusal leaves the object as it was. The default view's texture pointer
 * doubles as the mark of an initialized texture, which resize relies on and destroy clears.
 */
#include "kestrel/gfx/base/GFXTexture.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXHash.h"
#include "kestrel/gfx/base/GFXSwapchain.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace ks::gfx {

namespace {

// floor(log2(max(width, height))) + 1; an empty extent still has one level.
uint32_t fullMipChain(uint32_t width, uint32_t height) {
    // 1024x512 gives bit_width(1024) = 11 levels, and 0x0 is raised to 1 and gives 1.
    return static_cast<uint32_t>(std::bit_width(std::max({width, height, 1U})));
}

// The bytes of the base level of every layer, counted in 64 bits: formatSize's 32-bit count
// wraps for the largest extents a device allows.
uint64_t baseLevelBytes(const TextureInfo& info) {
    const FormatInfo& format = getFormatInfo(info.format);
    // Depth multiplies the size of 3D textures only; for other types the field is ignored,
    // whatever it holds.
    const uint64_t depth = info.type == TextureType::TEX3D ? info.depth : 1;
    const uint64_t layers = std::max(info.layerCount, 1U);
    if (!format.isCompressed) {
        return uint64_t{info.width} * info.height * depth * layers * format.size;
    }
    const FormatAlignment block = formatAlignment(info.format);
    // Rounded up, as a partly covered block is stored whole: a width of 5 with 4-wide blocks takes
    // (5 + 3) / 4 = 2 blocks.
    const uint64_t blocksX = (uint64_t{info.width} + block.width - 1) / block.width;
    const uint64_t blocksY = (uint64_t{info.height} + block.height - 1) / block.height;
    return blocksX * blocksY * depth * layers * compressedBlockBytes(info.format);
}

} // namespace

Texture::Texture() : GFXObject(ObjectType::TEXTURE) {}

Texture::~Texture() = default;

bool Texture::fitsDevice(const TextureInfo& info) {
    // Each level is storage, on any device: more than the extent halves to is no texture.
    const uint32_t depth = info.type == TextureType::TEX3D ? info.depth : 1;
    // The depth of a 3D texture halves along with its sides, so it can be what sets the chain:
    // 16x16x64 allows 7 levels, not 5.
    const uint32_t fullChain = fullMipChain(std::max(info.width, depth), info.height);
    KS_FAIL_IF(info.levelCount > fullChain, false,
               "Texture refused: %u levels exceed the %u of a full mip chain of %ux%ux%u",
               info.levelCount, fullChain, info.width, info.height, depth);
    const Device* device = Device::getInstance();
    // Without a device there are no limits to compare with, so only the level count has been
    // checked.
    if (device == nullptr) return true;
    const DeviceCaps& caps = device->getCapabilities();
    // A limit the device leaves at 0 is one it does not name.
    uint32_t extent = caps.maxTextureSize;
    if (info.type == TextureType::CUBE && caps.maxCubeMapTextureSize != 0) {
        extent = caps.maxCubeMapTextureSize;
    } else if (info.type == TextureType::TEX3D && caps.max3DTextureSize != 0) {
        extent = caps.max3DTextureSize;
    }
    KS_FAIL_IF(extent != 0 && std::max({info.width, info.height, depth}) > extent, false,
               "Texture refused: %ux%ux%u exceeds the device's texture size of %u", info.width,
               info.height, info.depth, extent);
    const uint32_t layers = caps.maxArrayTextureLayers;
    KS_FAIL_IF(layers != 0 && info.layerCount > layers, false,
               "Texture refused: %u layers exceed the device's %u", info.layerCount, layers);
    // Only where the device names a size: the byte count of a texture is 32 bits.
    const uint64_t bytes = baseLevelBytes(info);
    // 32768x32768 at 4 bytes a texel is 4294967296 bytes, one more than 32 bits can count.
    KS_FAIL_IF(extent != 0 && bytes > std::numeric_limits<uint32_t>::max(), false,
               "Texture refused: %llu bytes exceed the %u one texture may hold",
               static_cast<unsigned long long>(bytes), std::numeric_limits<uint32_t>::max());
    return true;
}

void Texture::initialize(const TextureInfo& info) {
    // Refused before any member is written, so a new object keeps a null _viewInfo.texture and
    // resize turns it away.
    if (!fitsDevice(info)) return;
    _info = info;
    _size = formatSize(_info.format, _info.width, _info.height, _info.depth);
    _hash = computeHash(_info);

    // The default view spans every level and layer of the texture in its own format.
    _viewInfo = TextureViewInfo();
    _viewInfo.texture = this;
    _viewInfo.type = _info.type;
    _viewInfo.format = _info.format;
    _viewInfo.levelCount = _info.levelCount;
    _viewInfo.layerCount = _info.layerCount;

    // Called last, so the backend finds the info, size, hash and default view already set.
    doInit(info);
}

void Texture::initialize(const TextureViewInfo& info) {
    KS_FAIL_IF(info.texture == nullptr, , "Texture view refused: no texture to view");
    // A view reports the extent and format of the texture it looks at; its own format and ranges
    // are in _viewInfo.
    _info = info.texture->getInfo();
    _viewInfo = info;
    _isTextureView = true;
    _size = formatSize(_info.format, _info.width, _info.height, _info.depth);
    _hash = computeHash(_viewInfo);

    doInit(_viewInfo);
}

void Texture::initialize(const SwapchainTextureInfo& info) {
    _info = TextureInfo();
    _info.type = TextureType::TEX2D;
    _info.usage = getFormatInfo(info.format).hasDepth
                      ? TextureUsageBit::DEPTH_STENCIL_ATTACHMENT | TextureUsageBit::SAMPLED
                      : TextureUsageBit::COLOR_ATTACHMENT | TextureUsageBit::SAMPLED;
    _info.format = info.format;
    _info.width = info.width;
    _info.height = info.height;

    _swapchain = info.swapchain;
    _size = formatSize(info.format, info.width, info.height, 1);
    // computeObjectHash reads _info and _swapchain, so both have to be set before this.
    _hash = computeObjectHash();

    _viewInfo = TextureViewInfo();
    _viewInfo.texture = this;
    _viewInfo.type = _info.type;
    _viewInfo.format = _info.format;
    _viewInfo.levelCount = _info.levelCount;
    _viewInfo.layerCount = _info.layerCount;
    _viewInfo.planeCount = info.format == Format::DEPTH_STENCIL ? 2 : 1;

    doInit(info);
}

void Texture::resize(uint32_t width, uint32_t height) {
    // Asking for the current size does nothing, even on a view, and logs no refusal.
    if (width == _info.width && height == _info.height) return;
    KS_FAIL_IF(_isTextureView, , "Texture view %u cannot be resized", _objectID);
    // Only an initialised texture names itself as its default view's texture: a refused or
    // destroyed one has no storage to resize, and would report a size it does not have.
    KS_FAIL_IF(_viewInfo.texture == nullptr, ,
               "Texture %u is not initialized and cannot be resized", _objectID);
    // The new extent is tried on a copy, so a refusal by fitsDevice leaves the texture's info
    // untouched.
    TextureInfo resized = _info;
    resized.width = width;
    resized.height = height;
    const uint32_t levels = _info.levelCount;
    // A full chain stays full: 256x256 with 9 levels gets 10 at 512x512. A partial chain keeps its
    // count unless the new extent allows fewer: 3 levels become 2 at 2x2.
    if (levels == fullMipChain(_info.width, _info.height)) {
        resized.levelCount = fullMipChain(width, height);
    } else if (levels > 1) {
        resized.levelCount = std::min(fullMipChain(width, height), levels);
    }
    if (!fitsDevice(resized)) return;
    // Written before doResize, so a backend reading _info there sees the new level count but still
    // the old width and height; the new extent comes as arguments.
    _info.levelCount = resized.levelCount;

    const uint32_t size = formatSize(_info.format, width, height, _info.depth);
    doResize(width, height, size);
    _info.width = width;
    _info.height = height;
    _size = size;
    _hash = computeObjectHash();
}

void Texture::destroy() {
    // The backend releases its objects first, while the info that describes them is still in
    // place.
    doDestroy();
    _info = TextureInfo();
    _viewInfo = TextureViewInfo();
    _isTextureView = false;
    _size = 0;
    _hash = 0;
}

uint32_t Texture::computeObjectHash() const {
    uint32_t hash = _isTextureView ? computeHash(_viewInfo) : computeHash(_info);
    // With the generation mixed in, the hash changes when the swapchain's generation does, even if
    // format and extent stay the same.
    if (_swapchain != nullptr) {
        hashCombine(hash, _swapchain->getObjectID());
        hashCombine(hash, _swapchain->getGeneration());
    }
    return hash;
}

} // namespace ks::gfx
