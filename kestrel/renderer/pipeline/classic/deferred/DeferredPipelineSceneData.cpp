/*
 * Creates the built-in lighting, bloom and post-process materials on activation and takes from
 * them the raw pass and shader pointers that the deferred stages draw with. The materials own the
 * passes, so the pointers hold only as long as the materials keep them. updatePipelineSceneData()
 * repeats the taking without rebuilding a material. An effect with too few passes leaves null
 * pointers or empty lists and is logged once, so users of the getters must expect null.
 */
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipelineSceneData.h"

#include "kestrel/assets/Material.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/scene/Pass.h"

#include <string>

namespace ks::pipeline {

namespace {

// A new built-in material of the effect, every pass compiled.
IntrusivePtr<Material> makeBuiltinMaterial(const char* uuid, const char* effect,
                                           std::optional<MacroRecord> defines = std::nullopt) {
    IntrusivePtr<Material> material(new Material());
    material->_uuid = uuid;
    IMaterialInfo info;
    info.effectName = effect;
    // Without defines, info keeps its default-constructed ones; only the post-process material
    // passes some.
    if (defines) info.defines = *defines;
    material->initialize(info);
    if (const auto& passes = material->getPasses()) {
        for (const auto& pass : *passes) {
            if (pass) pass->tryCompile();
        }
    }
    return material;
}

// A null material and a material without passes both count as 0, so callers need a single
// comparison.
size_t passCount(const Material* material) {
    const auto& passes = material ? material->getPasses() : nullptr;
    return passes ? passes->size() : 0;
}

// Pass `index` of the material, compiled without telling its listeners; null past the end.
scene::Pass* takePass(const Material* material, size_t index) {
    // This bound also catches a null material, whose count is 0; the dereference below relies on
    // that.
    if (index >= passCount(material)) return nullptr;
    scene::Pass* pass = (*material->getPasses())[index].get();
    if (!pass) return nullptr;
    pass->beginChangeStatesSilently();
    pass->tryCompile();
    pass->endChangeStatesSilently();
    return pass;
}

// A null pass gives a null shader, so a missing pass clears its shader too.
gfx::Shader* variantOf(scene::Pass* pass) { return pass ? pass->getShaderVariant() : nullptr; }

} // namespace

DeferredPipelineSceneData::DeferredPipelineSceneData() = default;

// The pass lists hold plain pointers into the materials, so they are emptied before the materials
// are released.
DeferredPipelineSceneData::~DeferredPipelineSceneData() {
    _upsamplePasses.clear();
    _downsamplePasses.clear();
    _postProcessMaterial = nullptr;
    _lightingMaterial = nullptr;
    _bloomMaterial = nullptr;
}

void DeferredPipelineSceneData::activate(gfx::Device* device) {
    PipelineSceneData::activate(device);
    initPipelinePassInfo();
}

// Makes new materials on every activation. The anti-aliasing value is copied into the defines
// here, so setAntiAliasing() has to come before activation to reach them.
void DeferredPipelineSceneData::initPipelinePassInfo() {
    _lightingMaterial =
        makeBuiltinMaterial("builtin-deferred-material", "pipeline/deferred-lighting");
    _bloomMaterial = makeBuiltinMaterial("builtin-bloom-material", "pipeline/bloom");
    _postProcessMaterial =
        makeBuiltinMaterial("builtin-post-process-material", "pipeline/post-process",
                            MacroRecord{{"ANTIALIAS_TYPE", _antiAliasing}});
    updateBloomPass();
    updatePostProcessPass();
    updateDeferredPasses();
}

void DeferredPipelineSceneData::updatePipelineSceneData() {
    updateBloomPass();
    updatePostProcessPass();
    updateDeferredPasses();
}

void DeferredPipelineSceneData::updateBloomPass() {
    if (!_bloomMaterial) return;
    // Everything is reset before the count is checked, so a short effect leaves nulls and empty
    // lists instead of pointers from an earlier call.
    _prefilterPass = nullptr;
    _prefilterShader = nullptr;
    _combinePass = nullptr;
    _combineShader = nullptr;
    _upsampleShader = nullptr;
    _downsampleShader = nullptr;
    _upsamplePasses.clear();
    _downsamplePasses.clear();
    // Iteration i reads passes i + 1 and i + 2: a shorter effect would be indexed past its end.
    const size_t count = passCount(_bloomMaterial.get());
    // The last iteration, i = 5, reads passes 6 and 7, which makes 8 the smallest usable count.
    // The flag keeps repeated updates from logging again.
    if (count < BLOOM_MIN_PASSES) {
        if (!_bloomShortReported) {
            _bloomShortReported = true;
            KS_LOG_ERROR(
                "DeferredPipelineSceneData: effect \"pipeline/bloom\" has %zu passes, "
                "bloom needs %u; no bloom pass is taken",
                count, BLOOM_MIN_PASSES);
        }
        return;
    }
    _prefilterPass = takePass(_bloomMaterial.get(), 0);
    _prefilterShader = variantOf(_prefilterPass);
    for (uint32_t i = 0; i < BLOOM_ITERATIONS; ++i) {
        scene::Pass* down = takePass(_bloomMaterial.get(), i + 1);
        scene::Pass* up = takePass(_bloomMaterial.get(), i + 2);
        // Both lists get one entry per iteration, so they have equal length and the same index
        // means the same iteration in each.
        _upsamplePasses.push_back(up);
        _downsamplePasses.push_back(down);
    }
    _combinePass = takePass(_bloomMaterial.get(), 3);
    _combineShader = variantOf(_combinePass);
    _upsampleShader = variantOf(takePass(_bloomMaterial.get(), 2));
    _downsampleShader = variantOf(takePass(_bloomMaterial.get(), 1));
}

// Without the material, thus before activation, nothing is touched. An effect without passes sets
// pass and shader to null and logs once.
void DeferredPipelineSceneData::updatePostProcessPass() {
    if (!_postProcessMaterial) return;
    _postProcessPass = takePass(_postProcessMaterial.get(), 0);
    _postProcessShader = variantOf(_postProcessPass);
    if (!_postProcessPass && !_postProcessEmptyReported) {
        _postProcessEmptyReported = true;
        KS_LOG_ERROR("DeferredPipelineSceneData: effect \"pipeline/post-process\" has no pass");
    }
}

void DeferredPipelineSceneData::updateDeferredPasses() {
    if (!_lightingMaterial) return;
    // The macro is set ahead of takePass(), so the lighting pass is compiled after the change.
    // Without a pipeline instance this step is skipped and the pass is still taken.
    if (RenderPipeline* pipeline = RenderPipeline::getInstance()) {
        pipeline->setValue("KS_RECEIVE_SHADOW", 1);
    }
    _lightingPass = takePass(_lightingMaterial.get(), 0);
    _lightingShader = variantOf(_lightingPass);
    if (!_lightingPass && !_lightingEmptyReported) {
        _lightingEmptyReported = true;
        KS_LOG_ERROR(
            "DeferredPipelineSceneData: effect \"pipeline/deferred-lighting\" has no pass");
    }
}

} // namespace ks::pipeline
