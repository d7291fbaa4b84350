/*
 * Creates, resizes and releases Metal textures, texture views and samplers. A texture is one of
 * three kinds: one it allocates itself, a view onto another texture, or a swapchain texture whose
 * colour form borrows the current drawable's texture. createMTLTexture builds the allocated kind
 * from _info and serves both creation and resizing. Memory is reported to the device through
 * _countedBytes, so the amount taken back equals the amount added. Released Metal objects that are
 * owned here go to the garbage collection pool instead of being dropped on the spot.
 */
#include "kestrel/gfx/metal/MTLTexture.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "kestrel/gfx/metal/MTLSwapchain.h"
#include "kestrel/gfx/metal/MTLUtils.h"
#include "platform-shims/corevideo/CoreVideo.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLResource.h"
#include "platform-shims/quartzcore/Layer.h"

#include <algorithm>

#define KS_METAL_UNIT "kestrel/renderer/gfx-metal/MTLTexture"
#include "kestrel/gfx/metal/detail/UnitName.h"

namespace ks::gfx {

namespace {

// Shared fallback objects, created on first request and owned here until their delete function
// runs; the next request after that creates a new one. Nothing locks them.
KSMTLTexture* gDefaultTexture = nullptr;
KSMTLSampler* gDefaultSampler = nullptr;

// Takes the reference by value, so callers move theirs in and the callback holds it until the pool
// runs or drops it. A null texture queues nothing.
void collectTexture(std::shared_ptr<mtl::Texture> texture) {
    if (!texture) return;
    KSMTLGPUGarbageCollectionPool::getInstance()->collect(
        [owned = std::move(texture)]() mutable { owned.reset(); });
}

bool isPVRTCFormat(Format format) {
    // Relies on the PVRTC formats being consecutive in the Format enum; a value inserted between
    // the two ends would count as PVRTC.
    return toNumber(format) >= toNumber(Format::PVRTC_RGB2) &&
           toNumber(format) <= toNumber(Format::PVRTC2_4BPP);
}

bool isArrayType(TextureType type) {
    return type == TextureType::TEX1D_ARRAY || type == TextureType::TEX2D_ARRAY;
}

} // namespace

// ---- textures ---------------------------------------------------------------------------------

KSMTLTexture::KSMTLTexture() { _typedID = generateObjectID<KSMTLTexture>(); }

// Called from this destructor because once the base destructor runs, virtual calls no longer reach
// this class's doDestroy.
KSMTLTexture::~KSMTLTexture() { destroy(); }

// Makes a 2 x 2 BGRA8 texture that can be sampled; no texels are written here.
KSMTLTexture* KSMTLTexture::getDefaultTexture() {
    if (gDefaultTexture == nullptr) {
        TextureInfo info;
        info.type = TextureType::TEX2D;
        info.usage = TextureUsageBit::SAMPLED;
        info.format = Format::BGRA8;
        info.width = 2;
        info.height = 2;
        gDefaultTexture = new KSMTLTexture();
        gDefaultTexture->initialize(info);
    }
    return gDefaultTexture;
}

void KSMTLTexture::deleteDefaultTexture() {
    if (gDefaultTexture == nullptr) return;
    gDefaultTexture->destroy();
    delete gDefaultTexture;
    gDefaultTexture = nullptr;
}

// Views and plain textures keep their Metal object in separate fields; callers go through here and
// need not know which kind they hold.
const std::shared_ptr<mtl::Texture>& KSMTLTexture::getMTLTexture() const {
    return _isTextureView ? _mtlTextureView : _mtlTexture;
}

// A view answers with its parent's description, since its own details are in _viewInfo.
const TextureInfo& KSMTLTexture::textureInfo() const {
    return _isTextureView && _viewInfo.texture != nullptr ? _viewInfo.texture->getInfo() : _info;
}

bool KSMTLTexture::createMTLTexture() {
    KS_FAIL_IF(_info.width == 0 || _info.height == 0, false,
               "KSMTLTexture: width or height should not be zero.");
    // The converted format, not the requested one, is what Metal gets; one without a Metal
    // equivalent ends the creation here.
    _convertedFormat = MTLUtils::rgbaFormatFor(_info.format);
    const mtl::PixelFormat pixelFormat = MTLUtils::mtlPixelFormat(_convertedFormat);
    if (pixelFormat == mtl::PixelFormat::Invalid) return false;

    const mtl::TextureType type = MTLUtils::mtlTextureType(_info.type);
    mtl::TextureDescriptor desc;
    if (type == mtl::TextureType::Type2D || type == mtl::TextureType::Type2DArray) {
        desc = mtl::TextureDescriptor::texture2DDescriptor(pixelFormat, _info.width, _info.height,
                                                           false);
    } else if (type == mtl::TextureType::TypeCube) {
        desc = mtl::TextureDescriptor::textureCubeDescriptor(pixelFormat, _info.width, false);
    } else {
        return false; // 1D, 1D arrays and 3D textures are not made
    }

    desc.usage = MTLUtils::mtlTextureUsage(_info.usage);
    // Metal wants this usage declared at creation if a view is to reinterpret the pixel format.
    if (hasFlag(_info.flags, TextureFlagBit::MUTABLE_VIEW_FORMAT)) {
        desc.usage |= mtl::TextureUsagePixelFormatView;
    }
    desc.sampleCount = MTLUtils::mtlSampleCount(_info.samples);
    // Multisampling overrides the type: a sample count of 4 gives Type2DMultisample even for an
    // array or cube request, while 1 keeps `type`.
    desc.textureType = desc.sampleCount >= 2 ? mtl::TextureType::Type2DMultisample : type;
    desc.mipmapLevelCount = _info.levelCount;
    // Metal counts whole cubes here and the six faces are implied, so a cube with layerCount 6
    // still passes 1.
    desc.arrayLength = _info.type == TextureType::CUBE ? 1 : _info.layerCount;

    const TextureUsageBit attachmentOnly = TextureUsageBit::COLOR_ATTACHMENT |
                                           TextureUsageBit::DEPTH_STENCIL_ATTACHMENT |
                                           TextureUsageBit::INPUT_ATTACHMENT;
    // Memoryless storage lives in tile memory during a render pass, so it is allowed only if no
    // usage bit beyond the attachment ones is set. COLOR_ATTACHMENT alone qualifies;
    // COLOR_ATTACHMENT with SAMPLED does not and falls through to the branches below.
    if (hasFlag(_info.flags, TextureFlagBit::LAZILY_ALLOCATED) &&
        (_info.usage & ~attachmentOnly) == TextureUsageBit::NONE) {
        desc.storageMode = mtl::StorageMode::Memoryless;
        // Keeps the texture out of the device's byte total, both at creation and on resize.
        _allocateMemory = false;
    } else if (_isPVRTC) {
        // Shared storage can be written by the CPU directly; a Private texture, as in the next
        // branch, has to be filled by GPU commands.
        desc.storageMode = mtl::StorageMode::Shared;
    } else {
        desc.storageMode = mtl::StorageMode::Private;
    }

    KSMTLDevice* device = KSMTLDevice::getInstance();
    if (device == nullptr || !device->getMTLDevice()) return false;
    _mtlTexture = device->getMTLDevice()->newTextureWithDescriptor(desc);
    return _mtlTexture != nullptr;
}

void KSMTLTexture::doInit(const TextureInfo& info) {
    _isArray = isArrayType(info.type);
    _isPVRTC = isPVRTCFormat(info.format);
    if (info.externalRes != nullptr) {
        // A video frame: its texture is made through a texture cache, but the ordinary texture
        // made below is the one kept, so the frame's texture and the cache go at once.
        auto* pixelBuffer = static_cast<CVPixelBufferRef>(info.externalRes);
        KSMTLDevice* device = KSMTLDevice::getInstance();
        CVMetalTextureCacheRef cache = nullptr;
        if (device != nullptr && CVMetalTextureCacheCreate(nullptr, nullptr, device->getMTLDevice(),
                                                           nullptr, &cache) == kCVReturnSuccess) {
            CVMetalTextureRef frame = nullptr;
            CVMetalTextureCacheCreateTextureFromImage(
                nullptr, cache, pixelBuffer, nullptr,
                MTLUtils::mtlPixelFormat(MTLUtils::rgbaFormatFor(info.format)),
                CVPixelBufferGetWidth(pixelBuffer), CVPixelBufferGetHeight(pixelBuffer), 0, &frame);
            CVMetalTextureRelease(frame);
            CVMetalTextureCacheRelease(cache);
        }
    }
    if (!createMTLTexture()) {
        KS_LOG_ERROR_POS("KSMTLTexture: create MTLTexture failed.");
        return;
    }
    if (_allocateMemory) {
        if (KSMTLDevice* device = KSMTLDevice::getInstance()) device->addTextureBytes(_size);
        // Remembers what was actually added, which resize and destroy subtract later. It stays
        // unchanged when creation failed or the texture is memoryless.
        _countedBytes = _size;
    }
}

void KSMTLTexture::doInit(const TextureViewInfo& info) {
    _isArray = isArrayType(info.type);
    _isPVRTC = isPVRTCFormat(info.format);
    _convertedFormat = MTLUtils::rgbaFormatFor(info.format);
    auto* parent = static_cast<KSMTLTexture*>(info.texture);
    // Goes through getMTLTexture, so a view can itself be the parent. The local reference keeps
    // the parent's Metal texture alive during the call.
    const std::shared_ptr<mtl::Texture> parentTexture = parent->getMTLTexture();
    KS_FAIL_IF(!parentTexture, , "KSMTLTexture: the viewed texture has no Metal texture");

    mtl::PixelFormat pixelFormat;
    // A depth-stencil view picks a plane: plane 0 keeps the parent's pixel format, any other plane
    // uses X32_Stencil8, which exposes the stencil values for reading.
    if (info.format == Format::DEPTH_STENCIL) {
        pixelFormat =
            info.basePlane == 0 ? parentTexture->pixelFormat() : mtl::PixelFormat::X32_Stencil8;
    } else {
        pixelFormat = MTLUtils::mtlPixelFormat(_convertedFormat);
    }
    // The two ranges are start and count, not start and end: baseLevel 1 with levelCount 3 covers
    // levels 1 to 3.
    _mtlTextureView = parentTexture->newTextureViewWithPixelFormat(
        pixelFormat, MTLUtils::mtlTextureType(info.type), {info.baseLevel, info.levelCount},
        {info.baseLayer, info.layerCount});
    KS_FAIL_IF(!_mtlTextureView, ,
               "KSMTLTexture: view of levels %u+%u, layers %u+%u is outside the texture",
               info.baseLevel, info.levelCount, info.baseLayer, info.layerCount);
}

void KSMTLTexture::doInit(const SwapchainTextureInfo& info) {
    _swapchain = info.swapchain;
    _convertedFormat = info.format;
    // A drawable brings just a colour texture, so depth-stencil is allocated here like an ordinary
    // texture, without being counted in the device's bytes.
    if (info.format == Format::DEPTH_STENCIL) {
        createMTLTexture();
        return;
    }
    update();
}

void KSMTLTexture::update() {
    auto* swapchain = static_cast<KSMTLSwapchain*>(_swapchain);
    // Does nothing for textures outside a swapchain, nor for the depth texture, whose allocation
    // must not be replaced by the drawable's colour.
    if (swapchain == nullptr || _info.format == Format::DEPTH_STENCIL) return;
    const auto drawable = swapchain->currentDrawable();
    // With no drawable the texture becomes null, so callers of getMTLTexture have to expect that
    // between frames.
    _mtlTexture = drawable ? drawable->texture() : nullptr;
}

void KSMTLTexture::doDestroy() {
    KSMTLDevice* device = KSMTLDevice::getInstance();
    // Swapchain textures never enter the byte total, so this path leaves without touching it.
    if (_swapchain != nullptr) {
        _swapchain = nullptr;
        // Only the depth texture was allocated here and goes to the pool; for colour, the shared
        // reference is simply dropped.
        if (_info.format == Format::DEPTH_STENCIL) collectTexture(std::move(_mtlTexture));
        _mtlTexture = nullptr; // a drawable's texture is not ours
        return;
    }
    if (_isTextureView) {
        collectTexture(std::move(_mtlTextureView));
        return;
    }
    // The cast comes before the minus sign so that the negation is done on a signed value and the
    // total goes down.
    if (_countedBytes != 0 && device != nullptr) device->addTextureBytes(-int64_t(_countedBytes));
    _countedBytes = 0;
    collectTexture(std::move(_mtlTexture));
}

void KSMTLTexture::doResize(uint32_t width, uint32_t height, uint32_t size) {
    if (_isTextureView) {
        KS_LOG_ERROR_POS("TextureView does not support resize! at %p", static_cast<void*>(this));
        return;
    }
    const uint32_t oldWidth = _info.width;
    const uint32_t oldHeight = _info.height;
    const uint32_t oldSize = _size;
    // Keeps the old texture alive while createMTLTexture overwrites _mtlTexture, so it can be put
    // back on failure or collected on success.
    std::shared_ptr<mtl::Texture> oldTexture = _mtlTexture;
    // createMTLTexture reads the size from _info, so the new values go in first and are rolled
    // back if it fails.
    _info.width = width;
    _info.height = height;
    _size = size;
    if (!createMTLTexture()) {
        _info.width = oldWidth;
        _info.height = oldHeight;
        _size = oldSize;
        _mtlTexture = std::move(oldTexture);
        KS_LOG_ERROR_POS("KSMTLTexture: create MTLTexture failed when try to resize the texture.");
        return;
    }
    KSMTLDevice* device = KSMTLDevice::getInstance();
    // Counted from what this texture added, so a failed resize before cannot skew the total.
    if (_swapchain == nullptr && _allocateMemory && device != nullptr) {
        // Adds the difference: a texture counted at 4096 bytes and resized to 16384 adds 12288,
        // and one that shrinks adds a negative amount.
        device->addTextureBytes(int64_t(size) - int64_t(_countedBytes));
        _countedBytes = size;
    }
    // Collected only once the replacement exists.
    collectTexture(std::move(oldTexture));
}

// ---- samplers ---------------------------------------------------------------------------------

KSMTLSampler::KSMTLSampler(const SamplerInfo& info) : Sampler(info) {
    _typedID = generateObjectID<KSMTLSampler>();
    mtl::SamplerDescriptor desc;
    desc.sAddressMode = MTLUtils::mtlSamplerAddressMode(info.addressU);
    desc.tAddressMode = MTLUtils::mtlSamplerAddressMode(info.addressV);
    desc.rAddressMode = MTLUtils::mtlSamplerAddressMode(info.addressW);
    desc.minFilter = MTLUtils::mtlSamplerMinMagFilter(info.minFilter);
    desc.magFilter = MTLUtils::mtlSamplerMinMagFilter(info.magFilter);
    desc.mipFilter = MTLUtils::mtlSamplerMipFilter(info.mipFilter);
    // Metal accepts no anisotropy below 1, so 0, which the default sampler passes, becomes 1.
    desc.maxAnisotropy = std::max<uint64_t>(info.maxAnisotropy, 1);
    KSMTLDevice* device = KSMTLDevice::getInstance();
    // On devices without compare support the descriptor keeps its default comparison.
    if (device != nullptr && device->isSamplerCompareSupported()) {
        desc.compareFunction = MTLUtils::mtlCompareFunction(info.cmpFunc);
    }
    // Without a device the sampler is still constructed, but its Metal state stays null, and the
    // destructor then has nothing to collect.
    if (device != nullptr && device->getMTLDevice()) {
        _mtlSamplerState = device->getMTLDevice()->newSamplerStateWithDescriptor(desc);
    }
}

KSMTLSampler::~KSMTLSampler() {
    if (!_mtlSamplerState) return;
    // The state moves into the pool's callback, so destroying the sampler does not release the
    // Metal object on the spot.
    KSMTLGPUGarbageCollectionPool::getInstance()->collect(
        [owned = std::move(_mtlSamplerState)]() mutable { owned.reset(); });
}

KSMTLSampler* KSMTLSampler::getDefaultSampler() {
    // Linear filtering within a level, no mipmaps, and wrapping on all three axes.
    if (gDefaultSampler == nullptr) {
        SamplerInfo info;
        info.minFilter = Filter::LINEAR;
        info.magFilter = Filter::LINEAR;
        info.mipFilter = Filter::NONE;
        info.addressU = info.addressV = info.addressW = Address::WRAP;
        info.maxAnisotropy = 0;
        info.cmpFunc = ComparisonFunc::ALWAYS;
        gDefaultSampler = new KSMTLSampler(info);
    }
    return gDefaultSampler;
}

void KSMTLSampler::deleteDefaultSampler() {
    // Deleting null is harmless in C++, so this can be called when no default sampler was made.
    delete gDefaultSampler;
    gDefaultSampler = nullptr;
}

} // namespace ks::gfx

#include "kestrel/gfx/metal/detail/UnitNameEnd.h"
