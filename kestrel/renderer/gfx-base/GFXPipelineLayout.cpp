/*
 * Stores the set layout list before doInit and clears it after doDestroy, so both hooks can read
 * it.
 */
#include "kestrel/renderer/gfx-base/GFXPipelineLayout.h"

namespace ks::gfx {

PipelineLayout::PipelineLayout() : GFXObject(ObjectType::PIPELINE_LAYOUT) {}

PipelineLayout::~PipelineLayout() = default;

void PipelineLayout::initialize(const PipelineLayoutInfo& info) {
    _setLayouts = info.setLayouts;
    doInit(info);
}

void PipelineLayout::destroy() {
    doDestroy();
    _setLayouts.clear();
}

} // namespace ks::gfx
