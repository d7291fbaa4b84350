#pragma once

#include "kestrel/renderer/gfx-base/GFXPipelineState.h"

namespace ks::gfx {

// The Metal pipelineState: keeps its base state; the Metal side comes with the resources.
class KSMTLPipelineState final : public PipelineState {
protected:
    void doInit(const PipelineStateInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
