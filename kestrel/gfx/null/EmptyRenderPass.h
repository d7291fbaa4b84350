/*
 * Accepts a render pass description and does no backend work for it.
 */
#pragma once

#include "kestrel/gfx/base/GFXRenderPass.h"

namespace ks::gfx {

class EmptyRenderPass final : public RenderPass {
protected:
    void doInit(const RenderPassInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
