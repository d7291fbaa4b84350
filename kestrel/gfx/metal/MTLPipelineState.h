#pragma once

#include "kestrel/gfx/base/GFXPipelineState.h"
#include "platform-shims/metal/MTLTypes.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace mtl {
class ComputePipelineState;
class DepthStencilState;
class RenderPipelineState;
struct RenderPipelineDescriptor;
} // namespace mtl

namespace ks::gfx {

struct KSMTLGPUPipelineLayout;
struct KSMTLGPUShader;

// What the command buffer applies when the pipeline is bound.
struct KSMTLGPUPipelineState {
    mtl::CullMode cullMode{mtl::CullMode::None};
    mtl::Winding winding{mtl::Winding::Clockwise};
    mtl::TriangleFillMode fillMode{mtl::TriangleFillMode::Fill};
    mtl::DepthClipMode depthClipMode{mtl::DepthClipMode::Clip};
    mtl::PrimitiveType primitiveType{mtl::PrimitiveType::Point};
    std::shared_ptr<mtl::RenderPipelineState> mtlRenderPipelineState;
    std::shared_ptr<mtl::DepthStencilState> mtlDepthStencilState;
    std::shared_ptr<mtl::ComputePipelineState> mtlComputePipelineState;
    uint32_t stencilRefFront{0};
    uint32_t stencilRefBack{0};
    // (Metal buffer index, stream): where each stream's vertex buffer is bound.
    std::vector<std::pair<uint32_t, uint32_t>> vertexBufferBindingInfo;
    KSMTLGPUPipelineLayout* gpuPipelineLayout{nullptr};
    std::shared_ptr<KSMTLGPUShader> gpuShader;
};

// A graphics pipeline becomes a render pipeline state (plus a depth-stencil state when the pass
// has depth or stencil); passes with subpasses build at the first bind. Render thread.
class KSMTLPipelineState final : public PipelineState {
public:
    KSMTLPipelineState();
    ~KSMTLPipelineState() override;

    // A non-null render pass replaces the stored one; builds when not ready (never rebuilds).
    void check(RenderPass* renderPass);
    bool isReady() const { return _ready; }
    KSMTLGPUPipelineState* getGPUPipelineState() const { return _gpuPipelineState; }
    // Set by doInit for the caller that asked (the base initialize cannot report it).
    bool initSucceeded() const { return _initSucceeded; }

protected:
    void doInit(const PipelineStateInfo& info) override;
    void doDestroy() override;

private:
    bool createGPUPipelineState();
    bool createMTLRenderPipelineState();
    bool createMTLDepthStencilState();
    bool createMTLComputePipelineState();
    bool setMTLRenderPipelineDescriptor(mtl::RenderPipelineDescriptor& descriptor);
    bool setVertexDescriptor(mtl::RenderPipelineDescriptor& descriptor);
    bool setBlendStates(mtl::RenderPipelineDescriptor& descriptor);

    bool _ready{false};
    bool _initSucceeded{false};
    std::shared_ptr<mtl::RenderPipelineState> _mtlRenderPipelineState;
    std::shared_ptr<mtl::DepthStencilState> _mtlDepthStencilState;
    std::shared_ptr<mtl::ComputePipelineState> _mtlComputePipelineState;
    KSMTLGPUPipelineState* _gpuPipelineState{nullptr};
};

} // namespace ks::gfx
