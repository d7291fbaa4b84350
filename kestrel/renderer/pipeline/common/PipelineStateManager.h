#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ks::gfx {
class Device;
class InputAssembler;
class PipelineState;
class RenderPass;
class Shader;
} // namespace ks::gfx

namespace ks::scene {
class Pass;
} // namespace ks::scene

namespace ks::pipeline {

// The graphics pipeline states made on one device: one state per combination of a pass's
// states, a shader, a vertex layout, a render pass and a subpass, made on its first draw and
// kept until the device goes. The render core's owner (`ks::RenderCore`) holds the one of its
// device; both pipelines draw with it, so neither one's destroy empties it. Main thread only.
class PipelineStateCache final {
public:
    explicit PipelineStateCache(gfx::Device* device);
    ~PipelineStateCache(); // destroys the states left
    PipelineStateCache(const PipelineStateCache&) = delete;
    PipelineStateCache& operator=(const PipelineStateCache&) = delete;

    // The cached state for the combination, made on the device on first request. Combinations
    // whose 32-bit keys collide still get states of their own. Null (with a log line) when an
    // input is missing or there is no device.
    gfx::PipelineState* getOrCreate(const scene::Pass* pass, gfx::Shader* shader,
                                    gfx::InputAssembler* inputAssembler,
                                    gfx::RenderPass* renderPass, uint32_t subpass);

    // Destroys and releases every cached state; the next request makes a new one.
    void destroyAll();

    size_t size() const { return _count; }
    gfx::Device* getDevice() const { return _device; }

private:
    struct Storage;

    gfx::Device* _device{nullptr}; // not owned: the owner goes before it
    std::unique_ptr<Storage> _storage;
    size_t _count{0};
};

// The pipeline-state cache as scripts and the queues reach it: static operations on the cache of
// the current render core (`ks::RenderCore::getInstance`).
class PipelineStateManager final {
public:
    PipelineStateManager() = delete;

    // PipelineStateCache::getOrCreate on the current cache; null with a log line when there is
    // no render core.
    static gfx::PipelineState* getOrCreatePipelineState(const scene::Pass* pass,
                                                        gfx::Shader* shader,
                                                        gfx::InputAssembler* inputAssembler,
                                                        gfx::RenderPass* renderPass,
                                                        uint32_t subpass = 0);

    // Empties the current cache (tests start from an empty one; the render core empties it
    // itself when its device goes).
    static void destroyAll();

    // How many states the current cache holds.
    static size_t size();

    // ((pass ^ render pass) ^ (attributes ^ shader id)) << (subpass mod 32).
    static uint32_t computeKey(uint32_t passHash, uint32_t renderPassHash, uint32_t attributesHash,
                               uint32_t shaderID, uint32_t subpass) {
        return ((passHash ^ renderPassHash) ^ (attributesHash ^ shaderID)) << (subpass % 32U);
    }
};

} // namespace ks::pipeline
