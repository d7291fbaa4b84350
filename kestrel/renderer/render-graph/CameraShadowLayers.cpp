/*
 * Freezes the shadow layers of a camera and light pair, and picks culling frusta from the frozen
 * copies. getCameraShadowLayers fills the native pipeline's cache from the scene's live CSMLayers;
 * getShadowCullingFrustum only reads that cache, so for shadow maps the first must have run for
 * the same pair. Planar shadows bypass the cache.
 */
#include "kestrel/renderer/render-graph/CameraShadowLayers.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Shadows.h"

#include <algorithm>
#include <typeinfo>

namespace ks::render {

namespace {

constexpr uint32_t MAX_SHADOW_CASCADES = 4;

NativePipeline& nativeOf(PipelineRuntime* pipeline) {
    // A reference cast throws std::bad_cast for another pipeline class (and for null).
    return dynamic_cast<NativePipeline&>(*pipeline);
}

// Copies what cascades and the special layer have in common. The split range and atlas are filled
// in by the caller for cascades only, so the special layer's split distances stay 0.
void copyTransform(const pipeline::ShadowTransformInfo& from, ShadowLayerCopy& to) {
    to.matShadowView = from.getMatShadowView();
    to.matShadowProj = from.getMatShadowProj();
    to.matShadowViewProj = from.getMatShadowViewProj();
    to.validFrustum = from.getValidFrustum();
    to.splitFrustum = from.getSplitFrustum();
    to.lightViewFrustum = from.getLightViewFrustum();
    to.castLightViewBoundingBox = from.getCastLightViewBoundingBox();
    to.shadowCameraFar = from.getShadowCameraFar();
}

} // namespace

const CameraShadowLayers* getCameraShadowLayers(PipelineRuntime* pipeline,
                                                const scene::Camera* camera,
                                                const scene::DirectionalLight* light) {
    // Comes before the null checks, so a wrong pipeline class throws even when the light is null.
    NativePipeline& native = nativeOf(pipeline);
    if (light == nullptr || light->getNode() == nullptr) return nullptr;
    pipeline::PipelineSceneData* sceneData = native.getPipelineSceneData();
    const scene::Shadows* shadows = sceneData != nullptr ? sceneData->getShadows() : nullptr;
    if (shadows == nullptr || !shadows->isEnabled() ||
        shadows->getType() == scene::Shadows::TYPE_PLANAR) {
        return nullptr;
    }

    auto& cache = native.shadowLayersCache();
    const NativePipeline::ShadowLayersKey key{camera, light};
    auto it = cache.lower_bound(key);
    // lower_bound gives the first key not less than this one: either the pair itself, or the place
    // where emplace_hint below inserts it.
    if (it != cache.end() && it->first == key) return &it->second;

    pipeline::CSMLayers* live = sceneData->getCSMLayers();
    // Leaves before the insertion, so no empty entry is cached and a later call tries again.
    if (live == nullptr) return nullptr;
    it = cache.emplace_hint(it, key, CameraShadowLayers{});
    CameraShadowLayers& value = it->second;
    // The live layers are recomputed for this camera, so they are copied right after, before an
    // update for another camera can replace them.
    live->update(sceneData, camera);
    for (uint32_t i = 0; i != MAX_SHADOW_CASCADES; ++i) {
        const pipeline::CSMLayerInfo* layer = live->getLayer(i);
        // A missing layer keeps its default copy, and the others stay at their own index.
        if (layer == nullptr) continue;
        ShadowLayerCopy& copy = value.layers[i];
        copyTransform(*layer, copy);
        copy.splitCameraNear = layer->getSplitCameraNear();
        copy.splitCameraFar = layer->getSplitCameraFar();
        copy.csmAtlas = layer->getCSMAtlas();
    }
    if (const pipeline::ShadowTransformInfo* special = live->getSpecialLayer()) {
        copyTransform(*special, value.specialLayer);
    }
    value.shadowDistance = light->getShadowDistance();
    return &value;
}

const geometry::Frustum* getShadowCullingFrustum(PipelineRuntime* pipeline,
                                                 const scene::Camera* camera,
                                                 const scene::DirectionalLight* light,
                                                 uint32_t level) {
    NativePipeline& native = nativeOf(pipeline);
    const pipeline::PipelineSceneData* sceneData = native.getPipelineSceneData();
    const scene::Shadows* shadows = sceneData != nullptr ? sceneData->getShadows() : nullptr;
    if (shadows != nullptr && shadows->getType() == scene::Shadows::TYPE_PLANAR) {
        // Decided before the level check, so under planar shadows a level of 7 still gives the
        // camera's frustum.
        return camera != nullptr ? camera->getFrustum() : nullptr;
    }
    KS_FAIL_IF(level >= MAX_SHADOW_CASCADES, nullptr,
               "shadow level %u refused: a light has at most %u levels", level,
               MAX_SHADOW_CASCADES);
    const auto& cache = native.shadowLayersCache();
    const auto it = cache.find(NativePipeline::ShadowLayersKey{camera, light});
    if (it == cache.end() || light == nullptr) return nullptr;
    // With a fixed area or a single cascade the level is ignored: level 3 still gives the special
    // layer. With four cascades and no fixed area, level 2 gives layers[2].
    if (light->isShadowFixedArea() || light->getCSMLevel() == 1) {
        return &it->second.specialLayer.validFrustum;
    }
    return &it->second.layers[level].validFrustum;
}

} // namespace ks::render
