/*
 * Builds and maintains what cameras draw into: a render pass, colour and depth textures, and a
 * framebuffer over them. With a swapchain the textures are borrowed from it and its surface
 * follows the native window's loss and return; otherwise they are created here and checked against
 * the device's limits before any state changes. Initialising, a successful resize and a resumed
 * surface all end by rebuilding the framebuffer from the stored pass and textures. Attached
 * cameras are held by reference in priority order and handed out updated, if enabled.
 */
#include "kestrel/scene/RenderWindow.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/ISystemWindow.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"
#include "kestrel/scene/Camera.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

namespace ks::scene {

// Looked up by exact degrees: the fourth rotation is keyed as -90, so a source reporting 270 finds
// no entry and resize uses identity.
const std::unordered_map<int32_t, gfx::SurfaceTransform> orientationToSurfaceTransform = {
    {0, gfx::SurfaceTransform::IDENTITY},
    {90, gfx::SurfaceTransform::ROTATE_90},
    {180, gfx::SurfaceTransform::ROTATE_180},
    {-90, gfx::SurfaceTransform::ROTATE_270},
};

namespace {

// Ids are never reused while the process lives.
std::atomic<uint32_t> gNextWindowId{0};

// Null until a source is installed; shared by all windows and read anew at each swapchain resize.
DeviceOrientationSource gOrientationSource = nullptr;

} // namespace

void setDeviceOrientationSource(DeviceOrientationSource source) { gOrientationSource = source; }

// The id is declared before both names, so it is already set when they are built from it: id 3
// gives "Color3" and "DepthStencil3".
RenderWindow::RenderWindow()
    : _renderWindowId(gNextWindowId.fetch_add(1)),
      _colorName("Color" + std::to_string(_renderWindowId)),
      _depthStencilName("DepthStencil" + std::to_string(_renderWindowId)) {}

RenderWindow::~RenderWindow() { destroy(); }

// Works in two phases: it first describes and checks the textures in local variables, then stores
// the settings and creates the objects. Every failure return lies in the first phase, so false
// means no member was touched.
bool RenderWindow::initialize(gfx::Device* device, const IRenderWindowInfo& info) {
    if (device == nullptr) {
        KS_LOG_ERROR("RenderWindow: initialize needs a device; the window is left as it was");
        return false;
    }
    // The targets a window of its own would make, checked before anything changes: a window
    // whose targets the device refuses keeps the size of what it has.
    std::vector<gfx::TextureInfo> colorInfos;
    // Stays empty when the pass has no depth-stencil format; both the size check and the creation
    // below then skip it.
    std::optional<gfx::TextureInfo> depthInfo;
    if (!info.swapchain) {
        for (const gfx::ColorAttachment& attachment : info.renderPassInfo.colorAttachments) {
            // usage 0x15: colour attachment, sampled, transfer source
            gfx::TextureInfo textureInfo = gfx::texture2DInfo(
                gfx::TextureUsageBit::COLOR_ATTACHMENT | gfx::TextureUsageBit::SAMPLED |
                    gfx::TextureUsageBit::TRANSFER_SRC,
                attachment.format, info.width, info.height);
            // The handle halves come from scripts; the device would read such a number as a
            // platform texture, so the textures never take it (the record keeps it).
            if (info.externalFlag && hasFlag(*info.externalFlag, gfx::TextureFlagBit(8))) {
                textureInfo.flags = *info.externalFlag;
            }
            // One entry per colour attachment, in the pass's order, which the texture list and the
            // framebuffer then keep.
            colorInfos.push_back(textureInfo);
        }
        const gfx::Format depthFormat = info.renderPassInfo.depthStencilAttachment.format;
        if (depthFormat != gfx::Format::UNKNOWN) {
            // usage 0x24: depth-stencil attachment, sampled
            depthInfo = gfx::texture2DInfo(
                gfx::TextureUsageBit::DEPTH_STENCIL_ATTACHMENT | gfx::TextureUsageBit::SAMPLED,
                depthFormat, info.width, info.height);
        }
        // A pass without colour attachments passes the first test, since all_of over an empty
        // range is true.
        const bool fits =
            std::all_of(colorInfos.begin(), colorInfos.end(), gfx::Texture::fitsDevice) &&
            (!depthInfo || gfx::Texture::fitsDevice(*depthInfo));
        if (!fits) {
            KS_LOG_ERROR("RenderWindow: targets of %ux%u refused; the window is left as it was",
                         info.width, info.height);
            return false;
        }
    }

    // Nothing below returns early, so new checks that can refuse the window belong above this
    // point.
    _device = device;
    // A missing or empty title keeps the one already stored.
    if (info.title && !info.title->empty()) _title = *info.title;
    if (info.swapchain) _swapchain = info.swapchain;
    _width = info.width;
    _height = info.height;

    _renderPass = device->createRenderPass(info.renderPassInfo);

    if (_swapchain) {
        _colorTextures.emplace_back(_swapchain->getColorTexture());
        _depthStencilTexture = _swapchain->getDepthStencilTexture();
    } else {
        if (info.externalFlag && hasFlag(*info.externalFlag, gfx::TextureFlagBit(8)) &&
            info.externalResLow) {
            KS_LOG_WARNING("RenderWindow: the external resource of '%s' is not used",
                           _title.c_str());
        }
        for (const gfx::TextureInfo& textureInfo : colorInfos) {
            _colorTextures.emplace_back(device->createTexture(textureInfo));
        }
        if (depthInfo) _depthStencilTexture = device->createTexture(*depthInfo);
    }

    generateFrameBuffer();
    return true;
}

// Reads whatever pass and textures are stored now, so it must run after they change. Assigning the
// result drops the window's reference to the previous framebuffer. Before initialize there is no
// device and it does nothing.
void RenderWindow::generateFrameBuffer() {
    if (!_device) return;
    gfx::FramebufferInfo info;
    info.renderPass = _renderPass.get();
    for (const IntrusivePtr<gfx::Texture>& texture : _colorTextures) {
        info.colorTextures.push_back(texture.get());
    }
    info.depthStencilTexture = _depthStencilTexture.get();
    _framebuffer = _device->createFramebuffer(info);
}

// May run twice, by an explicit call and again from the destructor: the second pass finds empty
// lists and null pointers.
void RenderWindow::destroy() {
    // The cameras point back at this window without a reference: a window that goes leaves
    // none of them a pointer to it.
    for (const IntrusivePtr<Camera>& camera : _cameras) {
        // A camera may have been given another window since it was attached; that newer link is
        // left alone.
        if (camera->getWindow() == this) camera->setWindow(nullptr);
    }
    _cameras.clear();
    // A script may hold the framebuffer this window made, and its textures go with the window
    // (a swapchain's with the swapchain): destroyed, it names none of them.
    if (_framebuffer) _framebuffer->destroy();
    _framebuffer = nullptr;
    _renderPass = nullptr;
    _depthStencilTexture = nullptr;
    _colorTextures.clear();
    _swapchain = nullptr; // not owned: whoever deletes it may do so now
}

// A refused size returns before the framebuffer, the cameras and the resized flag are touched, so
// a refusal is not seen as a resize.
void RenderWindow::resize(uint32_t width, uint32_t height) {
    if (_swapchain) {
        const int32_t orientation = gOrientationSource ? gOrientationSource() : 0;
        gfx::SurfaceTransform transform = gfx::SurfaceTransform::IDENTITY;
        const auto it = orientationToSurfaceTransform.find(orientation);
        if (it != orientationToSurfaceTransform.end()) {
            transform = it->second;
        } else {
            KS_LOG_WARNING("RenderWindow: unknown device orientation %d, using identity",
                           orientation);
        }
        _swapchain->resize(width, height, transform);
        // The swapchain may not take the requested size.
        _width = _swapchain->getWidth();
        _height = _swapchain->getHeight();
    } else {
        // All targets take the size or none does: the window reports what it has.
        const auto fits = [width, height](const IntrusivePtr<gfx::Texture>& texture) {
            // A window without a depth-stencil texture has a null pointer here, which must not
            // block the resize.
            if (!texture) return true;
            // A copy is edited, so the texture's own description keeps its present size while the
            // check runs.
            gfx::TextureInfo resized = texture->getInfo();
            resized.width = width;
            resized.height = height;
            resized.levelCount = 1; // the window's targets have one level
            return gfx::Texture::fitsDevice(resized);
        };
        if (!std::all_of(_colorTextures.begin(), _colorTextures.end(), fits) ||
            !fits(_depthStencilTexture)) {
            KS_LOG_ERROR("RenderWindow: a resize to %ux%u refused; the window stays %ux%u", width,
                         height, _width, _height);
            return;
        }
        for (const IntrusivePtr<gfx::Texture>& texture : _colorTextures) {
            if (texture) texture->resize(width, height);
        }
        if (_depthStencilTexture) _depthStencilTexture->resize(width, height);
        _width = width;
        _height = height;
    }

    generateFrameBuffer();
    for (const IntrusivePtr<Camera>& camera : _cameras) camera->resize(width, height);
    // Stays set until setRenderWindowResizeHandled is called, so several resizes in between show
    // as one.
    _renderWindowResized = true;
}

// The pointers added are borrowed: they do not keep the cameras alive once the window and other
// owners let go.
void RenderWindow::extractRenderCameras(std::vector<Camera*>& cameras) {
    for (const IntrusivePtr<Camera>& camera : _cameras) {
        if (!camera->isEnabled()) continue;
        camera->update(false);
        cameras.push_back(camera.get());
    }
}

// Attaching a camera again returns before the sort, so it does not pick up a changed priority. A
// new camera also raises the resized flag.
void RenderWindow::attachCamera(Camera* camera) {
    if (!camera) return;
    for (const IntrusivePtr<Camera>& attached : _cameras) {
        if (attached.get() == camera) return;
    }
    _cameras.emplace_back(camera);
    sortCameras();
    _renderWindowResized = true;
}

void RenderWindow::detachCamera(Camera* camera) {
    const auto it =
        std::find_if(_cameras.begin(), _cameras.end(),
                     [camera](const IntrusivePtr<Camera>& c) { return c.get() == camera; });
    if (it != _cameras.end()) _cameras.erase(it);
}

// Drops the references without calling setWindow on the cameras, unlike destroy.
void RenderWindow::clearCameras() { _cameras.clear(); }

// Priorities are read only while sorting, so a later change needs another call. Cameras A, B, C
// with priorities 2, 0, 2 become B, A, C.
void RenderWindow::sortCameras() {
    std::stable_sort(_cameras.begin(), _cameras.end(),
                     [](const IntrusivePtr<Camera>& a, const IntrusivePtr<Camera>& b) {
                         return a->getPriority() < b->getPriority();
                     });
}

// Ids of other windows are ignored. The surface is destroyed before the handle it was made from is
// cleared.
void RenderWindow::onNativeWindowDestroy(uint32_t windowId) {
    if (_swapchain && _swapchain->getWindowId() == windowId) {
        _swapchain->destroySurface();
        _swapchain->setWindowHandle(nullptr);
    }
}

} // namespace ks::scene

namespace ks::scene {

// The handle is fetched again from the system window, because the stored one was cleared when the
// native window went. The framebuffer is rebuilt last, over the new surface.
void RenderWindow::onNativeWindowResume(uint32_t windowId) {
    if (!_swapchain || _swapchain->getWindowId() != windowId) return;
    BasePlatform* platform = BasePlatform::getPlatform();
    // Platform, manager and window may each be null; all three cases end in the warning below,
    // with the swapchain unchanged.
    auto* manager = platform ? platform->getInterface<ISystemWindowManager>() : nullptr;
    ISystemWindow* window = manager ? manager->getWindow(windowId) : nullptr;
    if (!window) {
        KS_LOG_WARNING("RenderWindow: system window %u is gone, no surface made", windowId);
        return;
    }
    void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(window->getWindowHandle()));
    _swapchain->setWindowHandle(handle);
    _swapchain->createSurface(handle);
    generateFrameBuffer();
}

} // namespace ks::scene
