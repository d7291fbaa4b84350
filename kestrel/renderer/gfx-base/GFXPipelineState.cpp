/*
 * Copies a pipeline record into members before doInit runs, so the hook can already read them.
 */
#include "kestrel/renderer/gfx-base/GFXPipelineState.h"

namespace ks::gfx {

PipelineState::PipelineState() : GFXObject(ObjectType::PIPELINE_STATE) {}

PipelineState::~PipelineState() = default;

void PipelineState::initialize(const PipelineStateInfo& info) {
    _shader = info.shader;
    _pipelineLayout = info.pipelineLayout;
    _renderPass = info.renderPass;
    _subpass = info.subpass;
    _primitive = info.primitive;
    _dynamicStates = info.dynamicStates;
    _bindPoint = info.bindPoint;
    _inputState = info.inputState;
    _rasterizerState = info.rasterizerState;
    _depthStencilState = info.depthStencilState;
    _blendState = info.blendState;
    doInit(info);
}

void PipelineState::destroy() {
    doDestroy();
    // Dropped only after doDestroy, which can still use them. The remaining state keeps its old
    // values until the next initialize.
    _shader = nullptr;
    _pipelineLayout = nullptr;
    _renderPass = nullptr;
}

} // namespace ks::gfx
