#pragma once

#include "kestrel/gfx/base/GFXFramebuffer.h"

namespace ks::gfx {

class Swapchain;

// Notes whether the framebuffer draws to a swapchain, and which.
class KSMTLFramebuffer final : public Framebuffer {
public:
    KSMTLFramebuffer();
    ~KSMTLFramebuffer() override;

    bool isOffscreen() const { return _offscreen; }
    Swapchain* swapchain() const { return _swapchain; }

protected:
    void doInit(const FramebufferInfo& info) override;
    void doDestroy() override;

private:
    bool _offscreen{true};
    Swapchain* _swapchain{nullptr}; // not owned
};

} // namespace ks::gfx
