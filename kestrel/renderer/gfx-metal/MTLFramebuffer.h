#pragma once

#include "kestrel/renderer/gfx-base/GFXFramebuffer.h"

namespace ks::gfx {

// The Metal framebuffer: keeps its base state; the Metal side comes with the resources.
class KSMTLFramebuffer final : public Framebuffer {
protected:
    void doInit(const FramebufferInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
