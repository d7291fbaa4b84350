#include "kestrel/gfx/proxy/SwapchainAgent.h"

#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/TextureAgent.h"

namespace ks::gfx {

using agent::record;

namespace {

void waitForRenderThread() {
    if (MessageQueue* queue = agent::mainQueue()) queue->kickAndWait();
}

// The format a backend texture reports, its view format when it is a view.
Format formatOf(const Texture* texture) {
    return texture->isTextureView() ? texture->getViewInfo().format : texture->getFormat();
}

} // namespace

SwapchainAgent::SwapchainAgent(Swapchain* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

SwapchainAgent::~SwapchainAgent() { agent::destructActor("SwapchainDestruct", _actor); }

void SwapchainAgent::doInit(const SwapchainInfo& info) {
    Swapchain* actor = _actor;
    record(agent::mainQueue(), "SwapchainInit", [actor, info] { actor->initialize(info); });
    waitForRenderThread();
    mirrorTextures();
}

void SwapchainAgent::doDestroy() {
    _colorTexture = nullptr;
    _depthStencilTexture = nullptr;
    Swapchain* actor = _actor;
    record(agent::mainQueue(), "SwapchainDestroy", [actor] { actor->destroy(); });
}

void SwapchainAgent::doResize(uint32_t width, uint32_t height, SurfaceTransform transform) {
    Swapchain* actor = _actor;
    record(agent::mainQueue(), "SwapchainResize",
           [actor, width, height, transform] { actor->resize(width, height, transform); });
    waitForRenderThread();
    refreshTextures();
}

void SwapchainAgent::doDestroySurface() {
    Swapchain* actor = _actor;
    // The window handle is the base's protected field: reached on the actor by member pointer.
    void* Swapchain::*windowHandle = &SwapchainAgent::_windowHandle;
    record(agent::mainQueue(), "SwapchaindestroySurface", [actor, windowHandle] {
        actor->destroySurface();
        actor->*windowHandle = nullptr;
    });
    waitForRenderThread();
}

void SwapchainAgent::doCreateSurface(void* handle) {
    Swapchain* actor = _actor;
    void* Swapchain::*windowHandle = &SwapchainAgent::_windowHandle;
    record(agent::mainQueue(), "SwapchaincreateSurface", [actor, windowHandle, handle] {
        actor->*windowHandle = handle;
        actor->createSurface(handle);
    });
    waitForRenderThread();
    refreshTextures();
}

void SwapchainAgent::mirrorTextures() {
    Texture* color = _actor->getColorTexture();
    Texture* depthStencil = _actor->getDepthStencilTexture();
    _colorTexture = color != nullptr ? new TextureAgent(color, false) : nullptr;
    _depthStencilTexture =
        depthStencil != nullptr ? new TextureAgent(depthStencil, false) : nullptr;
    refreshTextures();
}

void SwapchainAgent::refreshTextures() {
    _generation = _actor->getGeneration();
    const Texture* color = _actor->getColorTexture();
    const Texture* depthStencil = _actor->getDepthStencilTexture();
    SwapchainTextureInfo info;
    info.swapchain = this;
    if (color != nullptr) {
        info.width = color->getWidth();
        info.height = color->getHeight();
    }
    if (_colorTexture && color != nullptr) {
        info.format = formatOf(color);
        _colorTexture->initialize(info);
    }
    if (_depthStencilTexture && depthStencil != nullptr) {
        info.format = formatOf(depthStencil);
        _depthStencilTexture->initialize(info);
    }
    _surfaceTransform = _actor->getSurfaceTransform();
}

} // namespace ks::gfx
