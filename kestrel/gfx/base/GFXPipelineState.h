/*
 * Describes a pipeline state as a base record plus two backend hooks. The public initialize fills
 * the fields and then calls doInit; destroy calls doDestroy before it clears the pointers, so a
 * backend can read the fields in both hooks. The getters hand out raw pointers without adding a
 * reference, and these turn null at destroy.
 */
#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {

class PipelineState : public GFXObject, public RefCounted {
public:
    PipelineState();
    // Does not call destroy(): once a base destructor runs, virtual calls no longer reach the
    // backend's doDestroy.
    ~PipelineState() override;

    void initialize(const PipelineStateInfo& info);
    void destroy();

    Shader* getShader() const { return _shader; }
    PipelineLayout* getPipelineLayout() const { return _pipelineLayout; }
    RenderPass* getRenderPass() const { return _renderPass; }
    uint32_t getSubpass() const { return _subpass; }
    PrimitiveMode getPrimitive() const { return _primitive; }
    DynamicStateFlagBit getDynamicStates() const { return _dynamicStates; }
    PipelineBindPoint getBindPoint() const { return _bindPoint; }
    const InputState& getInputState() const { return _inputState; }
    const RasterizerState& getRasterizerState() const { return _rasterizerState; }
    const DepthStencilState& getDepthStencilState() const { return _depthStencilState; }
    const BlendState& getBlendState() const { return _blendState; }

protected:
    virtual void doInit(const PipelineStateInfo& info) = 0;
    virtual void doDestroy() = 0;

    // Non-owning; the references that keep these three alive are in _held.
    Shader* _shader{nullptr};
    PipelineLayout* _pipelineLayout{nullptr};
    RenderPass* _renderPass{nullptr};
    uint32_t _subpass{0};
    PrimitiveMode _primitive{PrimitiveMode::TRIANGLE_LIST};
    DynamicStateFlagBit _dynamicStates{DynamicStateFlagBit::NONE};
    PipelineBindPoint _bindPoint{PipelineBindPoint::GRAPHICS};
    InputState _inputState;
    RasterizerState _rasterizerState;
    DepthStencilState _depthStencilState;
    BlendState _blendState;

private:
    // What the fields above name, held until destroy: the backends read them whoever else lets
    // go, and they are released after the derived destructor has recorded its own end.
    std::vector<IntrusivePtr<RefCounted>> _held;
};

} // namespace ks::gfx
