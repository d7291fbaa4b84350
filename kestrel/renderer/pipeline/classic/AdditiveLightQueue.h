#pragma once

#include "kestrel/foundation/IntrusivePtr.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ks::gfx {
class Buffer;
class CommandBuffer;
class Device;
class RenderPass;
class Shader;
} // namespace ks::gfx

namespace ks::scene {
class Camera;
class Light;
class Model;
class Pass;
class SubModel;
} // namespace ks::scene

namespace ks::pipeline {

class RenderInstancedQueue;
class RenderPipeline;

// One non-instanced sub-model drawn once per punctual light touching it.
struct LightPass {
    scene::SubModel* subModel{nullptr}; // not owned
    scene::Pass* pass{nullptr};
    gfx::Shader* shader{nullptr};
    std::vector<uint32_t> dynamicOffsets; // per light: its slot in the light buffer
    std::vector<const scene::Light*> lights;
};

// Draws the opaque sub-models with a "forward-add" pass once more for every punctual light
// that touches them: all lights of a camera share one uniform buffer addressed by dynamic
// offsets, and each light's set 0 carries its shadow data. Main thread only.
class AdditiveLightQueue final {
public:
    static constexpr uint32_t LIGHT_BLOCK_BYTES = 80; // one forward-light block
    static constexpr uint32_t INITIAL_LIGHT_CAPACITY = 16;
    static constexpr float LIGHT_METER_SCALE = 10000.0F;

    explicit AdditiveLightQueue(RenderPipeline* pipeline);
    ~AdditiveLightQueue();
    AdditiveLightQueue(const AdditiveLightQueue&) = delete;
    AdditiveLightQueue& operator=(const AdditiveLightQueue&) = delete;

    // The light block's size rounded up to the alignment; an alignment of 0 counts as 1.
    static uint32_t lightStride(uint32_t uboOffsetAlignment);

    void gatherLightPasses(const scene::Camera* camera, gfx::CommandBuffer* cmdBuffer);
    void recordCommandBuffer(gfx::Device* device, gfx::RenderPass* renderPass,
                             gfx::CommandBuffer* cmdBuffer);
    void clear();

    uint32_t getLightBufferStride() const { return _lightBufferStride; }
    uint32_t getLightBufferCount() const { return _lightBufferCount; }
    gfx::Buffer* getLightBuffer() const { return _lightBuffer.get(); }
    gfx::Buffer* getLightBufferView() const { return _firstLightBufferView.get(); }
    const std::vector<float>& getLightBufferData() const { return _lightBufferData; }
    const std::vector<uint32_t>& getLightIndexOffsets() const { return _lightIndexOffset; }
    const std::vector<const scene::Light*>& getInstancedLights() const { return _instancedLights; }
    const std::vector<IntrusivePtr<RenderInstancedQueue>>& getInstancedQueues() const {
        return _instancedQueues;
    }
    const std::vector<LightPass>& getLightPasses() const { return _lightPasses; }

private:
    void addRenderQueue(scene::SubModel* subModel, const scene::Model* model, scene::Pass* pass,
                        uint32_t passIndex);
    void updateUBOs(const scene::Camera* camera, gfx::CommandBuffer* cmdBuffer);
    void updateLightDescriptorSet(const scene::Camera* camera, gfx::CommandBuffer* cmdBuffer);

    uint32_t _lightBufferStride{0};
    uint32_t _lightBufferElementCount{0};
    uint32_t _lightBufferCount{INITIAL_LIGHT_CAPACITY};
    uint32_t _phaseID{0};
    RenderPipeline* _pipeline{nullptr}; // not owned
    IntrusivePtr<gfx::Buffer> _lightBuffer;
    IntrusivePtr<gfx::Buffer> _firstLightBufferView;
    float _lightMeterScale{LIGHT_METER_SCALE};
    std::vector<uint32_t> _lightIndexOffset;
    std::vector<const scene::Light*> _instancedLights;
    std::vector<uint32_t> _dynamicOffsets;
    std::vector<uint32_t> _lightIndices;
    std::vector<float> _lightBufferData;
    std::array<float, 64> _shadowUBO{};
    std::vector<const scene::Light*> _validPunctualLights;
    std::vector<IntrusivePtr<RenderInstancedQueue>> _instancedQueues;
    std::vector<LightPass> _lightPasses;
};

} // namespace ks::pipeline
