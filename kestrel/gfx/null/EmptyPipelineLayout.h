/*
 * Accepts a pipeline layout description and does no backend work for it.
 */
#pragma once

#include "kestrel/gfx/base/GFXPipelineLayout.h"

namespace ks::gfx {

class EmptyPipelineLayout final : public PipelineLayout {
protected:
    void doInit(const PipelineLayoutInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
