/*
 * Puts a filter between the engine and Metal's render and compute encoders. An encoder arrives
 * through initialize, takes state from the setters and is released by endEncoding; the wrapper can
 * then be given the next one. The render setters compare each value with what was last sent to the
 * same encoder, and record the new value before forwarding it. The compute wrapper filters only
 * the pipeline state and passes resources and dispatches straight on.
 */
#include "kestrel/gfx/metal/MTLCommandEncoder.h"

#include "kestrel/gfx/metal/MTLUtils.h"
#include "platform-shims/metal/MTLCommandBuffer.h"

#include <algorithm>
#include <cmath>

namespace ks::gfx {

// The tolerance grows with the values but never drops below 1e-6. For 1000 and 1000.0005 it is
// 0.001, so they match; for 0 and 0.0000005 the floor of 1 applies and they match too. Without the
// floor, two tiny values would have to be almost identical.
bool nearlyEqual(float a, float b) {
    // Infinity minus infinity is NaN and an infinite scale would accept any finite difference, so
    // non-finite input never matches, not even itself.
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    const float scale = std::max({std::fabs(a), std::fabs(b), 1.0F});
    return std::fabs(a - b) <= 1e-6F * scale;
}

namespace {

// Exact comparison, unlike the depth bias: the smallest change in one field makes the viewport
// count as new.
bool sameViewport(const Viewport& a, const Viewport& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
           a.minDepth == b.minDepth && a.maxDepth == b.maxDepth;
}

bool sameRect(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool sameColor(const Color& a, const Color& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

} // namespace

KSMTLRenderCommandEncoder::KSMTLRenderCommandEncoder() = default;

KSMTLRenderCommandEncoder::~KSMTLRenderCommandEncoder() = default;

// Does not end an encoder it still holds, so endEncoding must come first; Metal requires every
// encoder to be ended before it is released. A null encoder leaves the wrapper closed.
void KSMTLRenderCommandEncoder::initialize(std::shared_ptr<mtl::RenderCommandEncoder> encoder) {
    _mtlEncoder = std::move(encoder);
    // A new Metal encoder starts from default state, so a value remembered from the previous one
    // would wrongly suppress the first send.
    reset();
}

void KSMTLRenderCommandEncoder::reset() {
    // Viewports, modes and colors have no spare value meaning "not sent", hence the flags. The old
    // values stay in their fields but are not read until a setter has overwritten them.
    _viewportValid = _scissorValid = _cullModeValid = _windingValid = false;
    _fillModeValid = _depthBiasValid = _blendColorValid = false;
    _pipelineState = nullptr;
    _depthStencilState = nullptr;
    _frontReference = _backReference = 0xFFFFFFFFU;
    _vertexBuffers.clear();
    _fragmentBuffers.clear();
    _vertexTextures.clear();
    _fragmentTextures.clear();
    _vertexSamplers.clear();
    _fragmentSamplers.clear();
}

// The cache is left as it is: with no encoder the setters return before using it, and initialize
// clears it.
void KSMTLRenderCommandEncoder::endEncoding() {
    if (!_mtlEncoder) return;
    _mtlEncoder->endEncoding();
    // Makes a second call return early; Metal does not allow an encoder to be ended twice.
    _mtlEncoder = nullptr;
}

void KSMTLRenderCommandEncoder::setViewport(const Viewport& viewport) {
    if (!_mtlEncoder || (_viewportValid && sameViewport(_viewport, viewport))) return;
    // The engine's own form is cached, so a repeated viewport is recognised before any conversion.
    _viewport = viewport;
    _viewportValid = true;
    _mtlEncoder->setViewport(MTLUtils::mtlViewport(viewport));
}

void KSMTLRenderCommandEncoder::setScissor(const Rect& rect) {
    if (!_mtlEncoder || (_scissorValid && sameRect(_scissor, rect))) return;
    _scissor = rect;
    _scissorValid = true;
    _mtlEncoder->setScissorRect(MTLUtils::mtlScissorRect(rect));
}

void KSMTLRenderCommandEncoder::setCullMode(mtl::CullMode mode) {
    if (!_mtlEncoder || (_cullModeValid && _cullMode == mode)) return;
    _cullMode = mode;
    _cullModeValid = true;
    _mtlEncoder->setCullMode(mode);
}

void KSMTLRenderCommandEncoder::setFrontFacingWinding(mtl::Winding winding) {
    if (!_mtlEncoder || (_windingValid && _winding == winding)) return;
    _winding = winding;
    _windingValid = true;
    _mtlEncoder->setFrontFacingWinding(winding);
}

void KSMTLRenderCommandEncoder::setTriangleFillMode(mtl::TriangleFillMode mode) {
    if (!_mtlEncoder || (_fillModeValid && _fillMode == mode)) return;
    _fillMode = mode;
    _fillModeValid = true;
    _mtlEncoder->setTriangleFillMode(mode);
}

void KSMTLRenderCommandEncoder::setDepthBias(float constant, float clamp, float slope) {
    if (!_mtlEncoder) return;
    // Compares with the last bias sent, not the last one asked for, so small steps cannot drift
    // unnoticed. With 0 sent, 0.0000006 is skipped and the cache stays 0; a following 0.0000012
    // exceeds the tolerance and is sent.
    if (_depthBiasValid && nearlyEqual(_depthBiasConstant, constant) &&
        nearlyEqual(_depthBiasClamp, clamp) && nearlyEqual(_depthBiasSlope, slope)) {
        return;
    }
    _depthBiasConstant = constant;
    _depthBiasClamp = clamp;
    _depthBiasSlope = slope;
    _depthBiasValid = true;
    // Metal takes the slope before the clamp, the reverse of this method's own parameters.
    _mtlEncoder->setDepthBias(constant, slope, clamp);
}

void KSMTLRenderCommandEncoder::setBlendColor(const Color& color) {
    if (!_mtlEncoder || (_blendColorValid && sameColor(_blendColor, color))) return;
    _blendColor = color;
    _blendColorValid = true;
    _mtlEncoder->setBlendColor(color.x, color.y, color.z, color.w);
}

void KSMTLRenderCommandEncoder::setRenderPipelineState(
    const std::shared_ptr<mtl::RenderPipelineState>& state) {
    // States are compared by address. The cached pointer is never dereferenced and does not keep
    // the state alive. As reset stores null, a null state on a fresh encoder is not forwarded.
    if (!_mtlEncoder || _pipelineState == state.get()) return;
    _pipelineState = state.get();
    _mtlEncoder->setRenderPipelineState(state);
}

void KSMTLRenderCommandEncoder::setDepthStencilState(
    const std::shared_ptr<mtl::DepthStencilState>& state) {
    if (!_mtlEncoder || _depthStencilState == state.get()) return;
    _depthStencilState = state.get();
    _mtlEncoder->setDepthStencilState(state);
}

void KSMTLRenderCommandEncoder::setStencilFrontBackReferenceValue(uint32_t front, uint32_t back) {
    // Metal receives both faces in one call, so a change to either sends the pair.
    if (!_mtlEncoder || (_frontReference == front && _backReference == back)) return;
    _frontReference = front;
    _backReference = back;
    _mtlEncoder->setStencilReferenceValues(front, back);
}

// Buffer and offset must both match for a skip. If slot 1 holds a buffer at offset 0, binding the
// same buffer at 256 is sent, and repeating that call is not.
void KSMTLRenderCommandEncoder::setVertexBuffer(const std::shared_ptr<mtl::Buffer>& buffer,
                                                uint32_t offset, uint32_t index) {
    if (!_mtlEncoder) return;
    // The result points into the slot list, which set may reallocate, so it must not be read after
    // set.
    const BufferBinding* found = _vertexBuffers.find(index);
    if (found != nullptr && found->buffer == buffer.get() && found->offset == offset) return;
    _vertexBuffers.set(index, {buffer.get(), offset});
    _mtlEncoder->setVertexBuffer(buffer, offset, index);
}

// Metal numbers vertex and fragment slots separately, so each stage has its own list; index 0 here
// says nothing about vertex index 0.
void KSMTLRenderCommandEncoder::setFragmentBuffer(const std::shared_ptr<mtl::Buffer>& buffer,
                                                  uint32_t offset, uint32_t index) {
    if (!_mtlEncoder) return;
    const BufferBinding* found = _fragmentBuffers.find(index);
    if (found != nullptr && found->buffer == buffer.get() && found->offset == offset) return;
    _fragmentBuffers.set(index, {buffer.get(), offset});
    _mtlEncoder->setFragmentBuffer(buffer, offset, index);
}

void KSMTLRenderCommandEncoder::setVertexTexture(const std::shared_ptr<mtl::Texture>& texture,
                                                 uint32_t index) {
    if (!_mtlEncoder) return;
    const auto* found = _vertexTextures.find(index);
    // A missing entry differs from a stored null: the first null texture for a slot is forwarded,
    // the next one is skipped.
    if (found != nullptr && *found == texture.get()) return;
    _vertexTextures.set(index, texture.get());
    _mtlEncoder->setVertexTexture(texture, index);
}

void KSMTLRenderCommandEncoder::setFragmentTexture(const std::shared_ptr<mtl::Texture>& texture,
                                                   uint32_t index) {
    if (!_mtlEncoder) return;
    const auto* found = _fragmentTextures.find(index);
    if (found != nullptr && *found == texture.get()) return;
    _fragmentTextures.set(index, texture.get());
    _mtlEncoder->setFragmentTexture(texture, index);
}

void KSMTLRenderCommandEncoder::setVertexSampler(const std::shared_ptr<mtl::SamplerState>& sampler,
                                                 uint32_t index) {
    if (!_mtlEncoder) return;
    const auto* found = _vertexSamplers.find(index);
    if (found != nullptr && *found == sampler.get()) return;
    _vertexSamplers.set(index, sampler.get());
    _mtlEncoder->setVertexSamplerState(sampler, index);
}

// Follows the vertex sampler's path with the fragment stage's list.
void KSMTLRenderCommandEncoder::setFragmentSampler(
    const std::shared_ptr<mtl::SamplerState>& sampler, uint32_t index) {
    if (!_mtlEncoder) return;
    const auto* found = _fragmentSamplers.find(index);
    if (found != nullptr && *found == sampler.get()) return;
    _fragmentSamplers.set(index, sampler.get());
    _mtlEncoder->setFragmentSamplerState(sampler, index);
}

KSMTLComputeCommandEncoder::KSMTLComputeCommandEncoder() = default;

KSMTLComputeCommandEncoder::~KSMTLComputeCommandEncoder() = default;

// As with the render wrapper, an encoder still open must be ended beforehand. Given null,
// isEncoding stays false.
void KSMTLComputeCommandEncoder::initialize(std::shared_ptr<mtl::ComputeCommandEncoder> encoder) {
    _mtlEncoder = std::move(encoder);
    _isEncoding = _mtlEncoder != nullptr;
    _pipelineState = nullptr;
}

// May be called with nothing open; the fields are then simply cleared again.
void KSMTLComputeCommandEncoder::endEncoding() {
    if (_mtlEncoder) _mtlEncoder->endEncoding();
    _mtlEncoder = nullptr;
    _isEncoding = false;
    _pipelineState = nullptr;
}

void KSMTLComputeCommandEncoder::setComputePipelineState(
    const std::shared_ptr<mtl::ComputePipelineState>& state) {
    if (!_mtlEncoder || _pipelineState == state.get()) return;
    _pipelineState = state.get();
    _mtlEncoder->setComputePipelineState(state);
}

// Not cached: every bind reaches the open encoder, even one that repeats the last.
void KSMTLComputeCommandEncoder::setBuffer(const std::shared_ptr<mtl::Buffer>& buffer,
                                           uint32_t offset, uint32_t index) {
    if (_mtlEncoder) _mtlEncoder->setBuffer(buffer, offset, index);
}

void KSMTLComputeCommandEncoder::setTexture(const std::shared_ptr<mtl::Texture>& texture,
                                            uint32_t index) {
    if (_mtlEncoder) _mtlEncoder->setTexture(texture, index);
}

void KSMTLComputeCommandEncoder::setSamplerState(const std::shared_ptr<mtl::SamplerState>& sampler,
                                                 uint32_t index) {
    if (_mtlEncoder) _mtlEncoder->setSamplerState(sampler, index);
}

// Takes the number of threadgroups, not of threads: 4 x 4 x 1 groups of 8 x 8 x 1 run 1024
// threads. The encoder stays open until the caller ends it.
void KSMTLComputeCommandEncoder::dispatch(const mtl::Size& groups,
                                          const mtl::Size& threadsPerGroup) {
    if (_mtlEncoder) _mtlEncoder->dispatchThreadgroups(groups, threadsPerGroup);
}

// The group counts are read from the buffer at the byte offset when the GPU runs the command, so
// they may be written by earlier GPU work. The group size still comes from the CPU.
void KSMTLComputeCommandEncoder::dispatch(const std::shared_ptr<mtl::Buffer>& indirectBuffer,
                                          uint32_t offset, const mtl::Size& threadsPerGroup) {
    if (_mtlEncoder) _mtlEncoder->dispatchThreadgroups(indirectBuffer, offset, threadsPerGroup);
}

} // namespace ks::gfx
