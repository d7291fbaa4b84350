/*
 * Connects a view's Metal layer to a pair of swapchain textures and holds the drawable of the
 * current frame. acquire takes a drawable from the layer and releaseDrawable lets it go; both then
 * call update on the colour texture, which picks up or drops the drawable's texture. The
 * depth-stencil texture is an ordinary one that does not change with the drawable. The layer
 * pointer is borrowed from the view, and once doDestroySurface clears it no more drawables are
 * taken.
 */
#include "kestrel/gfx/metal/MTLSwapchain.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "kestrel/gfx/metal/MTLTexture.h"
#include "platform-shims/quartzcore/Layer.h"
#include "platform-shims/uikit/UIView.h"

#include <new>

namespace ks::gfx {

KSMTLSwapchain::KSMTLSwapchain() { _typedID = generateObjectID<KSMTLSwapchain>(); }

KSMTLSwapchain::~KSMTLSwapchain() { destroy(); }

std::shared_ptr<ca::MetalDrawable> KSMTLSwapchain::currentDrawable() const {
    return _gpuSwapchainObj != nullptr ? _gpuSwapchainObj->currentDrawable : nullptr;
}

ca::MetalLayer* KSMTLSwapchain::layer() const {
    return _gpuSwapchainObj != nullptr ? _gpuSwapchainObj->mtlLayer : nullptr;
}

void KSMTLSwapchain::doInit(const SwapchainInfo& info) {
    _gpuSwapchainObj = new (std::nothrow) KSMTLGPUSwapchainObject();
    KS_FAIL_IF(_gpuSwapchainObj == nullptr, , "KSMTLSwapchain: no memory for the swapchain");

    auto* view = static_cast<ui::View*>(info.windowHandle);
    // The dynamic_cast gives null for a view backed by another kind of layer, which ends in the
    // same error as a missing view.
    auto* layer = view != nullptr ? dynamic_cast<ca::MetalLayer*>(view->layer()) : nullptr;
    if (layer != nullptr) {
        // A pixel format already set on the layer is respected; BGRA8Unorm fills in for an unset
        // one and matches the BGRA8 colour texture below.
        if (layer->pixelFormat() == mtl::PixelFormat::Invalid) {
            layer->setPixelFormat(mtl::PixelFormat::BGRA8Unorm);
        }
        layer->setFramebufferOnly(false); // drawables are sampled and copied too
        if (toNumber(info.vsyncMode) <= toNumber(VsyncMode::HALF)) {
            layer->setPresentsWithTransaction(false);
        }
    } else {
        KS_LOG_ERROR_POS("KSMTLSwapchain: the window handle has no Metal layer");
    }
    _gpuSwapchainObj->mtlLayer = layer;

    _colorTexture = new KSMTLTexture();
    _depthStencilTexture = new KSMTLTexture();
    SwapchainTextureInfo textureInfo{this, Format::BGRA8, info.width, info.height};
    // No drawable is held yet, so the colour texture starts without a Metal texture and gets one
    // at the first acquire.
    _colorTexture->initialize(textureInfo);
    textureInfo.format = Format::DEPTH_STENCIL;
    _depthStencilTexture->initialize(textureInfo);

    // Registered last, when the layer and both textures are in place; doDestroy unregisters first
    // for the same reason.
    if (KSMTLDevice* device = KSMTLDevice::getInstance()) device->registerSwapchain(this);
}

void KSMTLSwapchain::doDestroy() {
    if (KSMTLDevice* device = KSMTLDevice::getInstance()) device->unregisterSwapchain(this);
    delete _gpuSwapchainObj;
    _gpuSwapchainObj = nullptr;
    if (_colorTexture) {
        _colorTexture->destroy();
        _colorTexture = nullptr;
    }
    if (_depthStencilTexture) {
        _depthStencilTexture->destroy();
        _depthStencilTexture = nullptr;
    }
}

void KSMTLSwapchain::doResize(uint32_t width, uint32_t height, SurfaceTransform /*transform*/) {
    if (_colorTexture) _colorTexture->resize(width, height);
    if (_depthStencilTexture) _depthStencilTexture->resize(width, height);
}

void KSMTLSwapchain::doDestroySurface() {
    if (_gpuSwapchainObj == nullptr) return;
    // The drawable is released along with the layer; the GPU object stays, so layer() and
    // acquire() remain callable and find nothing.
    _gpuSwapchainObj->currentDrawable = nullptr;
    _gpuSwapchainObj->mtlLayer = nullptr;
}

void KSMTLSwapchain::doCreateSurface(void* /*windowHandle*/) {}

void KSMTLSwapchain::acquire() {
    if (_gpuSwapchainObj == nullptr) return;
    // No layer (the surface is gone): nothing will ever give a drawable.
    while (!_gpuSwapchainObj->currentDrawable && _gpuSwapchainObj->mtlLayer != nullptr) {
        // nextDrawable can return null, for instance after waiting too long for a free drawable,
        // and the loop then asks again. The calling thread is held until one arrives.
        _gpuSwapchainObj->currentDrawable = _gpuSwapchainObj->mtlLayer->nextDrawable();
        if (auto* color = static_cast<KSMTLTexture*>(_colorTexture.get())) color->update();
    }
}

void KSMTLSwapchain::releaseDrawable() {
    if (_gpuSwapchainObj == nullptr) return;
    _gpuSwapchainObj->currentDrawable = nullptr;
    // Without this the colour texture would keep its reference to the released drawable's texture.
    if (auto* color = static_cast<KSMTLTexture*>(_colorTexture.get())) color->update();
}

} // namespace ks::gfx
