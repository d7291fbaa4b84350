#include "kestrel/scene/RenderWindow.h"

#include "kestrel/scene/Camera.h"

#include <algorithm>

namespace ks::scene {

RenderWindow::RenderWindow() = default;

RenderWindow::~RenderWindow() = default;

bool RenderWindow::initialize(gfx::Device* /*device*/, const IRenderWindowInfo& info) {
    if (info.title && !info.title->empty()) _title = *info.title;
    if (info.swapchain) _swapchain = info.swapchain;
    _width = info.width;
    _height = info.height;
    return true;
}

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

void RenderWindow::sortCameras() {
    std::stable_sort(_cameras.begin(), _cameras.end(),
                     [](const IntrusivePtr<Camera>& a, const IntrusivePtr<Camera>& b) {
                         return a->getPriority() < b->getPriority();
                     });
}

} // namespace ks::scene
