#include "kestrel/gfx/base/GFXSwapchain.h"

namespace ks::gfx {

Swapchain::Swapchain() : GFXObject(ObjectType::SWAPCHAIN) {}

Swapchain::~Swapchain() = default; // the texture references go with the members

void Swapchain::initialize(const SwapchainInfo& info) {
    _windowId = info.windowId;
    _windowHandle = info.windowHandle;
    _vsyncMode = info.vsyncMode;
    doInit(info);
}

void Swapchain::destroy() {
    doDestroy();
    _windowHandle = nullptr;
    _windowId = 0;
}

} // namespace ks::gfx
