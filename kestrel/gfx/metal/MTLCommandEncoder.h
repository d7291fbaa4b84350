#pragma once

#include "kestrel/gfx/base/GFXDef.h"
#include "platform-shims/metal/MTLTypes.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace mtl {
class Buffer;
class ComputeCommandEncoder;
class ComputePipelineState;
class DepthStencilState;
class RenderCommandEncoder;
class RenderPipelineState;
class SamplerState;
class Texture;
} // namespace mtl

namespace ks::gfx {

// What an encoder last sent to each slot it used: a few slots a pass, so a short list searched in
// order, whose storage is kept from pass to pass (a map would make a node per slot per pass).
template <class V>
class KSMTLSlotCache {
public:
    const V* find(uint32_t slot) const {
        for (const auto& entry : _entries) {
            if (entry.first == slot) return &entry.second;
        }
        return nullptr;
    }
    void set(uint32_t slot, const V& value) {
        for (auto& entry : _entries) {
            if (entry.first == slot) {
                entry.second = value;
                return;
            }
        }
        _entries.emplace_back(slot, value);
    }
    void clear() { _entries.clear(); }

private:
    std::vector<std::pair<uint32_t, V>> _entries;
};

// Base of the encoder wrappers.
class KSMTLCommandEncoder {
public:
    virtual ~KSMTLCommandEncoder() = default;
};

// A render encoder with the state it last sent, so unchanged state is not sent again. Calls on
// an encoder that is not open do nothing, as messages to nil do.
class KSMTLRenderCommandEncoder final : public KSMTLCommandEncoder {
public:
    KSMTLRenderCommandEncoder();
    ~KSMTLRenderCommandEncoder() override;

    // Takes the new encoder and forgets every cached value.
    void initialize(std::shared_ptr<mtl::RenderCommandEncoder> encoder);
    void endEncoding();
    bool isInitialized() const { return _mtlEncoder != nullptr; }
    const std::shared_ptr<mtl::RenderCommandEncoder>& getMTLEncoder() const { return _mtlEncoder; }

    void setViewport(const Viewport& viewport);
    void setScissor(const Rect& rect);
    void setCullMode(mtl::CullMode mode);
    void setFrontFacingWinding(mtl::Winding winding);
    void setTriangleFillMode(mtl::TriangleFillMode mode);
    void setDepthBias(float constant, float clamp, float slope);
    void setBlendColor(const Color& color);
    void setRenderPipelineState(const std::shared_ptr<mtl::RenderPipelineState>& state);
    void setDepthStencilState(const std::shared_ptr<mtl::DepthStencilState>& state);
    void setStencilFrontBackReferenceValue(uint32_t front, uint32_t back);
    void setVertexBuffer(const std::shared_ptr<mtl::Buffer>& buffer, uint32_t offset,
                         uint32_t index);
    void setFragmentBuffer(const std::shared_ptr<mtl::Buffer>& buffer, uint32_t offset,
                           uint32_t index);
    void setVertexTexture(const std::shared_ptr<mtl::Texture>& texture, uint32_t index);
    void setFragmentTexture(const std::shared_ptr<mtl::Texture>& texture, uint32_t index);
    void setVertexSampler(const std::shared_ptr<mtl::SamplerState>& sampler, uint32_t index);
    void setFragmentSampler(const std::shared_ptr<mtl::SamplerState>& sampler, uint32_t index);

private:
    struct BufferBinding {
        const mtl::Buffer* buffer{nullptr};
        uint32_t offset{0};
    };
    void reset();

    bool _viewportValid{false};
    bool _scissorValid{false};
    bool _cullModeValid{false};
    bool _windingValid{false};
    bool _fillModeValid{false};
    bool _depthBiasValid{false};
    bool _blendColorValid{false};
    std::shared_ptr<mtl::RenderCommandEncoder> _mtlEncoder;
    const mtl::RenderPipelineState* _pipelineState{nullptr};
    const mtl::DepthStencilState* _depthStencilState{nullptr};
    uint32_t _frontReference{0xFFFFFFFFU};
    uint32_t _backReference{0xFFFFFFFFU};
    float _depthBiasConstant{0.0F};
    float _depthBiasClamp{0.0F};
    float _depthBiasSlope{0.0F};
    mtl::CullMode _cullMode{mtl::CullMode::None};
    mtl::Winding _winding{mtl::Winding::Clockwise};
    mtl::TriangleFillMode _fillMode{mtl::TriangleFillMode::Fill};
    Viewport _viewport;
    Rect _scissor;
    Color _blendColor;
    KSMTLSlotCache<BufferBinding> _vertexBuffers;
    KSMTLSlotCache<BufferBinding> _fragmentBuffers;
    KSMTLSlotCache<const mtl::Texture*> _vertexTextures;
    KSMTLSlotCache<const mtl::Texture*> _fragmentTextures;
    KSMTLSlotCache<const mtl::SamplerState*> _vertexSamplers;
    KSMTLSlotCache<const mtl::SamplerState*> _fragmentSamplers;
};

// The compute encoder, open from a compute pipeline bind to the next dispatch.
class KSMTLComputeCommandEncoder final : public KSMTLCommandEncoder {
public:
    KSMTLComputeCommandEncoder();
    ~KSMTLComputeCommandEncoder() override;

    void initialize(std::shared_ptr<mtl::ComputeCommandEncoder> encoder);
    void endEncoding();
    bool isEncoding() const { return _isEncoding; }
    const std::shared_ptr<mtl::ComputeCommandEncoder>& getMTLEncoder() const { return _mtlEncoder; }

    void setComputePipelineState(const std::shared_ptr<mtl::ComputePipelineState>& state);
    void setBuffer(const std::shared_ptr<mtl::Buffer>& buffer, uint32_t offset, uint32_t index);
    void setTexture(const std::shared_ptr<mtl::Texture>& texture, uint32_t index);
    void setSamplerState(const std::shared_ptr<mtl::SamplerState>& sampler, uint32_t index);
    void dispatch(const mtl::Size& groups, const mtl::Size& threadsPerGroup);
    void dispatch(const std::shared_ptr<mtl::Buffer>& indirectBuffer, uint32_t offset,
                  const mtl::Size& threadsPerGroup);

private:
    bool _isEncoding{false};
    std::shared_ptr<mtl::ComputeCommandEncoder> _mtlEncoder;
    const mtl::ComputePipelineState* _pipelineState{nullptr};
};

// Equal within 1e-6 of the larger magnitude (at least 1), both finite.
bool nearlyEqual(float a, float b);

} // namespace ks::gfx
