/*
 * Keeps the descriptor set layouts in set order and holds references to them from initialize to
 * destroy, so the pointers stay valid for the backend hooks.
 */
#include "kestrel/gfx/base/GFXPipelineLayout.h"

#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"

namespace ks::gfx {

PipelineLayout::PipelineLayout() : GFXObject(ObjectType::PIPELINE_LAYOUT) {}

PipelineLayout::~PipelineLayout() = default;

void PipelineLayout::initialize(const PipelineLayoutInfo& info) {
    _held.assign(info.setLayouts.begin(), info.setLayouts.end());
    _setLayouts = info.setLayouts;
    doInit(info);
}

void PipelineLayout::destroy() {
    doDestroy();
    _setLayouts.clear();
    _held.clear();
}

} // namespace ks::gfx
