#pragma once

#include <cstddef>
#include <cstdint>

namespace ks::gfx {
class InputAssembler;
class PipelineState;
class RenderPass;
class Shader;
} // namespace ks::gfx

namespace ks::scene {
class Pass;
} // namespace ks::scene

namespace ks::pipeline {

// The process-wide cache of graphics pipeline states: one state per combination of a pass's
// states, a shader, a vertex layout, a render pass and a subpass, made on its first draw.
// Main thread only.
class PipelineStateManager final {
public:
    PipelineStateManager() = delete;

    // The cached state for the combination, made on the device on first request. Combinations
    // whose 32-bit keys collide still get states of their own. Null (with a log line) when an
    // input is missing or there is no device.
    static gfx::PipelineState* getOrCreatePipelineState(const scene::Pass* pass,
                                                        gfx::Shader* shader,
                                                        gfx::InputAssembler* inputAssembler,
                                                        gfx::RenderPass* renderPass,
                                                        uint32_t subpass = 0);

    // Destroys and releases every cached state; the next request makes a new one.
    static void destroyAll();

    // How many states the cache holds.
    static size_t size();

    // ((pass ^ render pass) ^ (attributes ^ shader id)) << (subpass mod 32).
    static uint32_t computeKey(uint32_t passHash, uint32_t renderPassHash, uint32_t attributesHash,
                               uint32_t shaderID, uint32_t subpass) {
        return ((passHash ^ renderPassHash) ^ (attributesHash ^ shaderID)) << (subpass % 32U);
    }
};

} // namespace ks::pipeline
