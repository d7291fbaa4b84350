#pragma once

#include "kestrel/renderer/gfx-base/GFXRenderPass.h"

namespace ks::gfx {

// The Metal renderPass: keeps its base state; the Metal side comes with the resources.
class KSMTLRenderPass final : public RenderPass {
protected:
    void doInit(const RenderPassInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
