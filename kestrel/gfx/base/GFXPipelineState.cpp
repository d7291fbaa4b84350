/*
 * Copies a pipeline record into the base fields, with references on the shader, layout and render
 * pass, around the backend's doInit and doDestroy.
 */
#include "kestrel/gfx/base/GFXPipelineState.h"

#include "kestrel/gfx/base/GFXPipelineLayout.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXShader.h"

namespace ks::gfx {

PipelineState::PipelineState() : GFXObject(ObjectType::PIPELINE_STATE) {}

PipelineState::~PipelineState() = default;

void PipelineState::initialize(const PipelineStateInfo& info) {
    // The braced list takes its references before the assignment drops the old ones, so an object
    // given again survives.
    _held = {IntrusivePtr<RefCounted>(info.shader), IntrusivePtr<RefCounted>(info.pipelineLayout),
             IntrusivePtr<RefCounted>(info.renderPass)};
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
    // Only the pointers are reset; the plain state keeps its last values.
    _shader = nullptr;
    _pipelineLayout = nullptr;
    _renderPass = nullptr;
    _held.clear();
}

} // namespace ks::gfx
