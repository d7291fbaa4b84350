/*
 * Accepts a framebuffer description and does no backend work for it.
 */
#pragma once

#include "kestrel/gfx/base/GFXFramebuffer.h"

namespace ks::gfx {

class EmptyFramebuffer final : public Framebuffer {
protected:
    void doInit(const FramebufferInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
