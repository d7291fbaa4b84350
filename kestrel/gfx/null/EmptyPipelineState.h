/*
 * Accepts a pipeline state description and builds no GPU pipeline from it.
 */
#pragma once

#include "kestrel/gfx/base/GFXPipelineState.h"

namespace ks::gfx {

class EmptyPipelineState final : public PipelineState {
protected:
    void doInit(const PipelineStateInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
