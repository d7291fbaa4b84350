#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ks::gfx {
class Buffer;
class DescriptorSet;
class InputAssembler;
class Sampler;
} // namespace ks::gfx

namespace ks::scene {
class Pass;
} // namespace ks::scene

namespace ks::pipeline {

// Third stage of the deferred main flow: the bloom chain over the lit scene. When the pipeline's
// bloom is on it adds a prefilter at half size, `iterations` down-sample and as many up-sample
// passes, and a combine pass into "combineTex". Main thread only.
class BloomStage : public RenderStage {
public:
    static constexpr int32_t MAX_ITERATIONS = 6;
    // prefilter, combine, then one down-sample and one up-sample per iteration
    static constexpr uint32_t PASS_SLOTS = 2 + 2 * MAX_ITERATIONS;

    static RenderStageInfo& getInitializeInfo();
    // The name the bloom stage is looked up by.
    static const std::string& getStageName();

    BloomStage();
    ~BloomStage() override;

    bool initialize(const RenderStageInfo& info) override;
    void activate(RenderPipeline* pipeline, RenderFlow* flow) override;
    void destroy() override;
    void render(scene::Camera* camera) override;

    float getThreshold() const { return _threshold; }
    void setThreshold(float value) { _threshold = value; }
    float getIntensity() const { return _intensity; }
    void setIntensity(float value) { _intensity = value; }
    // As stored; `render` limits it to 1 .. MAX_ITERATIONS.
    int32_t getIterations() const { return _iterations; }
    void setIterations(int32_t value) { _iterations = value; }

    gfx::Sampler* getSampler() const { return _sampler; }
    gfx::Buffer* getPrefilterUBO() const { return _prefilterUBO.get(); }
    gfx::Buffer* getDownsampleUBO(uint32_t index) const {
        return index < MAX_ITERATIONS ? _downsampleUBO[index].get() : nullptr;
    }
    gfx::Buffer* getUpsampleUBO(uint32_t index) const {
        return index < MAX_ITERATIONS ? _upsampleUBO[index].get() : nullptr;
    }
    gfx::Buffer* getCombineUBO() const { return _combineUBO.get(); }
    uint32_t getPhaseID() const { return _phaseID; }

    // The set pass `slot` of the frame's camera `cameraIndex` binds, made from the material
    // pass's layout; null without a device or a material set. Slots: 0 prefilter, 1 combine,
    // 2 + 2i down-sample i, 3 + 2i up-sample i.
    gfx::DescriptorSet* passSet(uint32_t cameraIndex, uint32_t slot, const scene::Pass* pass);

private:
    // The iteration count to use, limited to what the names, buffers and passes hold.
    int32_t readIterations(int32_t value);
    void createResources();

    uint32_t _phaseID{0};
    float _threshold{1.0F};
    float _intensity{0.8F};
    int32_t _iterations{2};
    gfx::Sampler* _sampler{nullptr};
    IntrusivePtr<gfx::Buffer> _prefilterUBO;
    std::array<IntrusivePtr<gfx::Buffer>, MAX_ITERATIONS> _downsampleUBO;
    std::array<IntrusivePtr<gfx::Buffer>, MAX_ITERATIONS> _upsampleUBO;
    IntrusivePtr<gfx::Buffer> _combineUBO;
    gfx::InputAssembler* _inputAssembler{nullptr};
    // The last value read, so that a bad value is reported once, not every frame.
    int32_t _lastIterations{2};
    bool _missingPassReported{false};
    // Neighbouring bloom passes share a material pass; behind a device thread a draw reads its
    // set's bindings only when the frame is flushed, so every pass of every camera draws with
    // a set of its own. Indexed [camera][slot].
    std::vector<std::array<IntrusivePtr<gfx::DescriptorSet>, PASS_SLOTS>> _passSets;
};

} // namespace ks::pipeline
