/*
 * Presents the colour output of a render window as a texture. The public ways in set the name or
 * size first and then go through the initWindow overloads, which settle on a render pass and end
 * in the one that creates the window or rebuilds it. The pixels live in the window's framebuffer,
 * so getGFXTexture and readPixels look them up there. The size fields are the record from which a
 * window is made, and they keep their values when there is none.
 */
#include "kestrel/assets/RenderTexture.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/RenderRoot.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/scene/RenderWindow.h"

#include <algorithm>

namespace ks {

namespace {

// Brings a side into the range validate() accepts: 0 becomes 1, and anything above MAX_SIZE
// becomes MAX_SIZE.
uint32_t clampSide(uint32_t side) { return std::clamp<uint32_t>(side, 1, RenderTexture::MAX_SIZE); }

// Colour RGBA8 cleared and stored, depth-stencil cleared and stored.
gfx::RenderPassInfo defaultPass(gfx::Device* device) {
    gfx::RenderPassInfo pass;
    gfx::ColorAttachment color;
    color.format = gfx::Format::RGBA8;
    color.sampleCount = gfx::SampleCount::X1;
    color.loadOp = gfx::LoadOp::CLEAR;
    color.storeOp = gfx::StoreOp::STORE;
    // The barrier object comes from the device. Without one the pass is still complete in formats
    // and load and store operations, only with no barrier set.
    if (device) {
        gfx::GeneralBarrierInfo barrier;
        barrier.prevAccesses = gfx::AccessFlagBit(0x80);
        barrier.nextAccesses = gfx::AccessFlagBit(0x80);
        barrier.type = gfx::BarrierType(0);
        color.barrier = device->getGeneralBarrier(barrier);
    }
    pass.colorAttachments.push_back(color);
    pass.depthStencilAttachment.format = gfx::Format::DEPTH_STENCIL;
    pass.depthStencilAttachment.sampleCount = gfx::SampleCount::X1;
    pass.depthStencilAttachment.depthLoadOp = gfx::LoadOp::CLEAR;
    pass.depthStencilAttachment.depthStoreOp = gfx::StoreOp::STORE;
    pass.depthStencilAttachment.stencilLoadOp = gfx::LoadOp::CLEAR;
    pass.depthStencilAttachment.stencilStoreOp = gfx::StoreOp::STORE;
    return pass;
}

} // namespace

RenderTexture::RenderTexture() = default;

RenderTexture::~RenderTexture() = default;

void RenderTexture::initialize(const IRenderTextureCreateInfo& info) {
    KS_CHECK_MAIN_THREAD("RenderTexture::initialize");
    setName(info.name.value_or(std::string()));
    // The name and size must be in place before initWindow(), whose last overload copies them into
    // the window info.
    _width = info.width;
    _height = info.height;
    initWindow(info);
}

void RenderTexture::initWindow(const IRenderTextureCreateInfo& info) {
    KS_CHECK_MAIN_THREAD("RenderTexture::initWindow");
    scene::IRenderWindowInfo windowInfo;
    // A pass from the caller is taken as it is; the default pass is built only when none is given.
    if (info.passInfo) {
        windowInfo.renderPassInfo = *info.passInfo;
    } else {
        const render::RenderSettings* settings = render::RenderSettings::current();
        windowInfo.renderPassInfo = defaultPass(settings ? settings->getDevice() : nullptr);
    }
    // A native handle from a script would be read by the device as a texture: the fields stay
    // in the record, the window never sees them.
    if (info.externalResLow || info.externalResHigh || info.externalFlag) {
        KS_LOG_WARNING("RenderTexture: the external resource fields of '%s' are not used",
                       getName().c_str());
    }
    initWindow(windowInfo);
}

void RenderTexture::initWindow() {
    KS_CHECK_MAIN_THREAD("RenderTexture::initWindow");
    const render::RenderSettings* settings = render::RenderSettings::current();
    scene::IRenderWindowInfo windowInfo;
    windowInfo.renderPassInfo = defaultPass(settings ? settings->getDevice() : nullptr);
    initWindow(windowInfo);
}

void RenderTexture::initWindow(scene::IRenderWindowInfo& windowInfo) {
    KS_CHECK_MAIN_THREAD("RenderTexture::initWindow");
    render::RenderRoot* root = render::RenderRoot::current();
    // With no root the call ends with only a warning: an existing window is left as it was, and if
    // there was none, getGFXTexture() goes on returning null.
    if (!root) {
        KS_LOG_WARNING("RenderTexture: no render root to make the window of '%s'",
                       getName().c_str());
        return;
    }
    // Overwrites whatever title and size the caller put in the info, so the window always agrees
    // with this object's fields.
    windowInfo.title = getName();
    windowInfo.width = _width;
    windowInfo.height = _height;
    if (_window) {
        // Rebuilt in place: cameras and scripts keep pointing at the same window.
        _window->destroy();
        _window->initialize(root->getDevice(), windowInfo);
    } else {
        _window = root->createWindow(windowInfo);
    }
}

void RenderTexture::resize(uint32_t width, uint32_t height) {
    KS_CHECK_MAIN_THREAD("RenderTexture::resize");
    _width = clampSide(width);
    _height = clampSide(height);
    // With no window yet, the new size is only stored, and a later initWindow() picks it up.
    if (_window) _window->resize(_width, _height);
}

std::vector<uint8_t> RenderTexture::readPixels(uint32_t x, uint32_t y, uint32_t width,
                                               uint32_t height) {
    KS_CHECK_MAIN_THREAD("RenderTexture::readPixels");
    gfx::Texture* texture = getGFXTexture();
    if (!texture) {
        debug::errorID(7606);
        return {};
    }
    // A region past the texture would have the device read outside it.
    if (uint64_t(x) + width > texture->getWidth() || uint64_t(y) + height > texture->getHeight()) {
        debug::errorID(7606);
        return {};
    }
    const render::RenderSettings* settings = render::RenderSettings::current();
    gfx::Device* device = settings ? settings->getDevice() : nullptr;
    if (!device) {
        debug::errorID(7606);
        return {};
    }
    // Four bytes a pixel with no padding between rows, so a region of 16 by 8 gives 512 bytes. An
    // empty vector is how the failures above are told to the caller.
    std::vector<uint8_t> pixels(uint64_t(width) * height * 4, 0);
    gfx::BufferTextureCopy region;
    region.texOffset.x = int32_t(x);
    region.texOffset.y = int32_t(y);
    region.texOffset.z = 0;
    region.texExtent.width = width;
    region.texExtent.height = height;
    region.texExtent.depth = 1;
    region.texSubres.mipLevel = 0;
    region.texSubres.baseArrayLayer = 0;
    region.texSubres.layerCount = 1;
    // The device takes an array of destination pointers, one per region, so a single buffer is
    // passed as the address of this local pointer.
    uint8_t* buffer = pixels.data();
    device->copyTextureToBuffers(texture, &buffer, &region, 1);
    return pixels;
}

// Looked up on each call instead of being cached, since a resize or rebuild of the window may
// replace the framebuffer. Only the first colour texture is given out, and the result is null
// while there is no window, framebuffer or colour texture.
gfx::Texture* RenderTexture::getGFXTexture() const {
    if (!_window) return nullptr;
    gfx::Framebuffer* framebuffer = _window->getFramebuffer();
    if (!framebuffer || framebuffer->getColorTextures().empty()) return nullptr;
    return framebuffer->getColorTextures()[0];
}

bool RenderTexture::destroy() {
    if (_window) {
        // The window was made by the root and is handed back to it. If the root is already gone,
        // only the pointer is dropped.
        if (render::RenderRoot* root = render::RenderRoot::current()) root->destroyWindow(_window);
        _window = nullptr;
    }
    return TextureBase::destroy();
}

void RenderTexture::initDefault(const std::optional<std::string>& uuid) {
    TextureBase::initDefault(uuid);
    // The smallest size validate() accepts, set before initWindow() so that the default window is
    // 1 by 1.
    _width = 1;
    _height = 1;
    initWindow();
}

bool RenderTexture::validate() const {
    return _width >= 1 && _width <= MAX_SIZE && _height >= 1 && _height <= MAX_SIZE;
}

} // namespace ks
