#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"

#include <cstdint>
#include <vector>

namespace ks {
class Material;
namespace gfx {
class Device;
class Shader;
} // namespace gfx
namespace scene {
class Pass;
} // namespace scene
} // namespace ks

namespace ks::pipeline {

// The deferred pipeline's scene data: besides the base's settings, the built-in materials its
// stages draw with (deferred lighting, bloom, post-process) and the passes and shader variants
// taken from them. Main thread only.
class DeferredPipelineSceneData : public PipelineSceneData {
public:
    // The bloom stage indexes up to six iterations; the effect needs passes 0 to 7 for that.
    static constexpr uint32_t BLOOM_ITERATIONS = 6;
    static constexpr uint32_t BLOOM_MIN_PASSES = BLOOM_ITERATIONS + 2;

    DeferredPipelineSceneData();
    ~DeferredPipelineSceneData() override;

    void activate(gfx::Device* device) override;
    // Takes the built-in passes again (after a macro change); the materials stay.
    void updatePipelineSceneData() override;

    Material* getLightingMaterial() const { return _lightingMaterial.get(); }
    scene::Pass* getLightingPass() const { return _lightingPass; }
    gfx::Shader* getLightingShader() const { return _lightingShader; }
    Material* getBloomMaterial() const { return _bloomMaterial.get(); }
    scene::Pass* getPrefilterPass() const { return _prefilterPass; }
    gfx::Shader* getPrefilterShader() const { return _prefilterShader; }
    scene::Pass* getCombinePass() const { return _combinePass; }
    gfx::Shader* getCombineShader() const { return _combineShader; }
    const std::vector<scene::Pass*>& getUpsamplePasses() const { return _upsamplePasses; }
    gfx::Shader* getUpsampleShader() const { return _upsampleShader; }
    const std::vector<scene::Pass*>& getDownsamplePasses() const { return _downsamplePasses; }
    gfx::Shader* getDownsampleShader() const { return _downsampleShader; }
    Material* getPostProcessMaterial() const { return _postProcessMaterial.get(); }
    scene::Pass* getPostProcessPass() const { return _postProcessPass; }
    gfx::Shader* getPostProcessShader() const { return _postProcessShader; }
    int32_t getAntiAliasing() const { return _antiAliasing; }
    void setAntiAliasing(int32_t value) { _antiAliasing = value; }

private:
    void initPipelinePassInfo();
    void updateBloomPass();
    void updatePostProcessPass();
    void updateDeferredPasses();

    IntrusivePtr<Material> _postProcessMaterial;
    gfx::Shader* _postProcessShader{nullptr};
    scene::Pass* _postProcessPass{nullptr};
    IntrusivePtr<Material> _lightingMaterial;
    gfx::Shader* _lightingShader{nullptr};
    scene::Pass* _lightingPass{nullptr};
    IntrusivePtr<Material> _bloomMaterial;
    scene::Pass* _prefilterPass{nullptr};
    gfx::Shader* _prefilterShader{nullptr};
    scene::Pass* _combinePass{nullptr};
    gfx::Shader* _combineShader{nullptr};
    std::vector<scene::Pass*> _upsamplePasses;
    gfx::Shader* _upsampleShader{nullptr};
    std::vector<scene::Pass*> _downsamplePasses;
    gfx::Shader* _downsampleShader{nullptr};
    int32_t _antiAliasing{0};
    // A built-in effect that is too short is reported once, not at every macro change.
    bool _bloomShortReported{false};
    bool _lightingEmptyReported{false};
    bool _postProcessEmptyReported{false};
};

} // namespace ks::pipeline
