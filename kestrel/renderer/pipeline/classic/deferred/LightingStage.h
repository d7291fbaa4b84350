#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ks::gfx {
class Buffer;
class DescriptorSet;
class DescriptorSetLayout;
class InputAssembler;
class Sampler;
} // namespace ks::gfx

namespace ks::pipeline {

class PlanarShadowQueue;
class SsprCompute;

// One reflecting draw: a sub-model pass in the "reflection" phase.
struct RenderElem {
    RenderObject renderObject;
    gfx::DescriptorSet* set{nullptr}; // the sub-model's local set
    int32_t modelIndex{0};
    int32_t passIndex{0};
};

// Second stage of the deferred main flow. Per camera: without clustering it gathers the
// visible punctual lights into its light buffer; it adds "deferredLightingPass", the
// full-screen lighting draw that reads the G-buffer as the next subpass of the G-buffer pass,
// then "deferredTransparentPass" for the transparent draws of its queues, then the reflection
// passes. Main thread only.
class LightingStage : public RenderStage {
public:
    // Floats per light over the five sections (position, colour, size/range/angle, direction,
    // bounding size).
    static constexpr uint32_t LIGHT_BYTES = 5 * 4 * sizeof(float);
    // Reflecting passes drawn per camera: the reflection name tables have five entries.
    static constexpr uint32_t MAX_REFLECTION_ELEMS = 5;

    static RenderStageInfo& getInitializeInfo();
    // 64 bytes rounded up to the alignment; an alignment of 0 counts as 1.
    static uint32_t lightStride(uint32_t uboOffsetAlignment);

    LightingStage();
    ~LightingStage() override;

    bool initialize(const RenderStageInfo& info) override;
    void activate(RenderPipeline* pipeline, RenderFlow* flow) override;
    void destroy() override;
    void render(scene::Camera* camera) override;

    void fgLightingPass(scene::Camera* camera);
    void fgTransparent(scene::Camera* camera);
    void fgSsprPass(scene::Camera* camera);

    uint32_t getPhaseID() const { return _phaseID; }
    uint32_t getReflectionPhaseID() const { return _reflectionPhaseID; }
    uint32_t getMaxLights() const { return _maxLights; }
    float getLuminanceScale() const { return _luminanceScale; }
    bool isTransparentQueueEmpty() const { return _isTransparentQueueEmpty; }
    gfx::Buffer* getLightBuffer() const { return _lightBuffer.get(); }
    gfx::Buffer* getLightBufferView() const { return _lightBufferView.get(); }
    const std::vector<float>& getLightBufferData() const { return _lightBufferData; }
    gfx::DescriptorSet* getDescriptorSet() const { return _descriptorSet.get(); }
    gfx::DescriptorSetLayout* getDescriptorSetLayout() const { return _descriptorSetLayout.get(); }
    PlanarShadowQueue* getPlanarShadowQueue() const { return _planarShadowQueue.get(); }
    SsprCompute* getReflectionCompute() const { return _reflectionCompute.get(); }
    RenderQueue* getReflectionRenderQueue() const { return _reflectionRenderQueue.get(); }
    const std::vector<RenderElem>& getReflectionElems() const { return _reflectionElems; }
    uint32_t getReflectionTexWidth() const { return _reflectionTexWidth; }
    uint32_t getReflectionTexHeight() const { return _reflectionTexHeight; }
    gfx::Sampler* getSampler() const { return _sampler; }
    // The lighting material sets of the cameras after the first (the first uses the pass's own).
    size_t getCameraLightingSetCount() const { return _cameraLightingSets.size(); }

private:
    // Interns the reflection name tables (defined with the reflection passes).
    static void internReflectionNames();
    void initLightingBuffer();
    void gatherLights(scene::Camera* camera);
    void gatherTransparentDraws();
    // The material set the lighting draw of the frame's camera `index` binds.
    gfx::DescriptorSet* lightingSetFor(uint32_t cameraIndex);
    // The local set reflecting element `element` draws with for the frame's camera
    // `cameraIndex`: the sub-model's own for camera 0, a copy of it per later camera, refreshed
    // from the own set when `refresh` is set.
    gfx::DescriptorSet* reflectionSetFor(uint32_t cameraIndex, uint32_t element,
                                         gfx::DescriptorSet* own, bool refresh);

    std::unique_ptr<PlanarShadowQueue> _planarShadowQueue;
    uint32_t _phaseID{0};
    IntrusivePtr<gfx::Buffer> _lightBuffer;
    IntrusivePtr<gfx::Buffer> _lightBufferView;
    std::vector<float> _lightBufferData;
    bool _isTransparentQueueEmpty{true};
    float _luminanceScale{10000.0F};
    IntrusivePtr<gfx::DescriptorSet> _descriptorSet;
    IntrusivePtr<gfx::DescriptorSetLayout> _descriptorSetLayout;
    uint32_t _maxLights{10};
    std::unique_ptr<SsprCompute> _reflectionCompute;
    std::unique_ptr<RenderQueue> _reflectionRenderQueue;
    uint32_t _reflectionPhaseID{0};
    std::vector<RenderElem> _reflectionElems;
    uint32_t _reflectionIndex{0};
    gfx::Sampler* _sampler{nullptr};
    uint32_t _reflectionTexWidth{0};
    uint32_t _reflectionTexHeight{0};
    gfx::Rect _renderArea;
    gfx::InputAssembler* _inputAssembler{nullptr};
    // Behind a device thread a command buffer reads a set's bindings when the frame is flushed,
    // so each camera of a frame draws its lighting with a set of its own.
    std::vector<IntrusivePtr<gfx::DescriptorSet>> _cameraLightingSets;
    // The same for a reflecting element's own set, which its denoise step and its draw bind
    // with the camera's reflection: per later camera, per element.
    std::vector<std::array<IntrusivePtr<gfx::DescriptorSet>, MAX_REFLECTION_ELEMS>>
        _cameraReflectionSets;
};

} // namespace ks::pipeline
