#pragma once

#include "kestrel/renderer/gfx-base/GFXPipelineLayout.h"

namespace ks::gfx {

// The Metal pipelineLayout: keeps its base state; the Metal side comes with the resources.
class KSMTLPipelineLayout final : public PipelineLayout {
protected:
    void doInit(const PipelineLayoutInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
