/*
 * Turns the scene draws of a render graph into sorted draw lists and records them into command
 * buffers. Building runs in stages: draws asking for the same thing are given one shared index,
 * models are culled by frustum, some lists are narrowed to a light's bounds, and the remaining
 * passes are split into opaque, blended and instanced draws. Each stage reads the lists of the one
 * before through these indices, so their order is fixed. The lists live in pools that clear()
 * empties but keeps, and it has to run between two builds. Instance data is uploaded separately,
 * ahead of the draws that use it.
 */
#include "kestrel/renderer/render-graph/executor/FrameCulling.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/renderer/pipeline/common/DrawSort.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/pipeline/common/SceneCulling.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace ks::render {

namespace {

// Stands for "no index" in several roles: no light-culled list, no dynamic light offset and no
// default phase.
constexpr uint32_t NONE = 0xFFFFFFFFU;
constexpr uint32_t SKYBOX_CLEAR_FLAG = 0x8;
constexpr uint32_t PROBE_LAYERS = 0x13E00000U;
constexpr uint32_t CUBE_PROBE = 0;
constexpr uint32_t INSTANCED_SCHEME = 1;
// Adding and removing the patch both go by this name, so the two stay in step.
constexpr std::string_view RGBE_PATCH = "KS_USE_RGBE_OUTPUT";

const scene::RenderScene* sceneOf(const SceneDraw& draw) {
    return static_cast<const scene::RenderScene*>(draw.scene.get());
}
const scene::Camera* cameraOf(const SceneDraw& draw) {
    return static_cast<const scene::Camera*>(draw.camera.get());
}

// Passes if the node's layer bits all lie within the mask, or else if the model's own flags share
// a bit with it. With visibility 0110, layer 0100 passes at once, while layer 1001 depends on the
// flags. A layer of 0 passes too.
bool visibleTo(const scene::Model& model, uint32_t visibility) {
    const Node* node = model.getNode();
    if (node != nullptr && (node->getLayer() & ~visibility) == 0) return true;
    return (model.getVisFlags() & visibility) != 0;
}

// Shadow culling keeps casters only. The node check also matters to cullSceneModels(), which later
// reads the node's layer without testing it again.
bool passesBaseTest(const scene::Model& model, bool shadowFlag) {
    return model.isEnabled() && model.getNode() != nullptr && (!shadowFlag || model.isCastShadow());
}

// A pass without blend targets is not blended.
bool isBlended(const scene::Pass& pass) {
    const auto& targets = pass.getBlendState().targets;
    return std::any_of(targets.begin(), targets.end(),
                       [](const gfx::BlendTarget& t) { return t.blend != 0; });
}

// Distance from the camera along its forward direction, not the straight-line distance. With the
// camera at the origin looking down (0, 0, -1), a centre at (3, 0, -10) gives 10. Models behind
// the camera get a negative value, and without a node or camera the depth is 0.
float viewDepth(const scene::Model& model, const scene::Camera* camera) {
    Node* node = model.getNode();
    if (node == nullptr || camera == nullptr) return 0.0F;
    Vec3 center;
    if (const geometry::AABB* bounds = model.getWorldBounds()) {
        center = bounds->center;
    } else {
        // Without bounds the position of the model's transform stands in for the centre, or the
        // node's if there is no transform.
        Node* transform = model.getTransform() != nullptr ? model.getTransform() : node;
        center = transform->getWorldPosition();
    }
    Vec3 offset;
    Vec3::subtract(center, camera->getPosition(), offset);
    return Vec3::dot(offset, camera->getForward());
}

bool hasPhase(const scene::SubModel& subModel, uint32_t phase) {
    const auto& passes = subModel.getPasses();
    if (!passes) return false;
    return std::any_of(passes->begin(), passes->end(),
                       [phase](const auto& p) { return p && p->getPhaseID() == phase; });
}

// Binds set 2 with at most one source of dynamic offsets. A light offset takes precedence, and the
// instance buffer's own offsets are then ignored.
void bindLocalSet(gfx::CommandBuffer* commandBuffer, gfx::DescriptorSet* set, uint32_t lightOffset,
                  const std::vector<uint32_t>* ownOffsets) {
    if (lightOffset != NONE) {
        commandBuffer->bindDescriptorSet(2, set, 1, &lightOffset);
    } else if (ownOffsets != nullptr && !ownOffsets->empty()) {
        commandBuffer->bindDescriptorSet(2, set, static_cast<uint32_t>(ownOffsets->size()),
                                         ownOffsets->data());
    } else {
        commandBuffer->bindDescriptorSet(2, set, 0, nullptr);
    }
}

// The light-bounds test of one model's world bounds.
bool insideLightBounds(const scene::Light& light, const geometry::AABB& bounds) {
    // The type decides which class the light is cast to. Directional lights reach the default and
    // give false, but findOrAddLightCullingQuery() makes no query for them.
    switch (light.getType()) {
    case scene::LightType::SPHERE:
        return geometry::intersectsAabbAabb(
                   bounds, static_cast<const scene::SphereLight&>(light).getAABB()) != 0;
    case scene::LightType::POINT:
        return geometry::intersectsAabbAabb(
                   bounds, static_cast<const scene::PointLight&>(light).getAABB()) != 0;
    case scene::LightType::SPOT: {
        const auto& spot = static_cast<const scene::SpotLight&>(light);
        // The box test comes first and rejects most distant models before the costlier frustum
        // test. Both have to pass, as the box also covers space outside the cone.
        return geometry::intersectsAabbAabb(bounds, spot.getAABB()) != 0 &&
               geometry::intersectsAabbFrustum(bounds, spot.getFrustum()) != 0;
    }
    case scene::LightType::RANGED_DIRECTIONAL: {
        Node* node = light.getNode();
        if (node == nullptr) return false;
        // The light's box is this fixed box carried along by the node's world matrix, so the
        // node's position and scale decide which models are in range.
        const geometry::AABB unit(0.0F, 0.0F, 0.0F, 0.5F, 0.5F, 0.5F);
        geometry::AABB box;
        unit.transform(node->getWorldMatrix(), &box);
        return geometry::intersectsAabbAabb(bounds, box) != 0;
    }
    default: return false;
    }
}

} // namespace

// ---- queries ---------------------------------------------------------------------------------

uint32_t FrameCulling::findOrAddCullingQuery(const SceneDraw& sceneData) {
    // Queries are kept per scene and found by camera, probe, light, level and the shadow and probe
    // flags. Draws that agree in all of these share one culled list, so the scene is walked once
    // for them.
    auto& queries = cullingQueries[sceneOf(sceneData)];
    const FrustumQueryKey key{cameraOf(sceneData),           sceneData.light.probe,
                              sceneData.light.light.get(),   sceneData.light.level,
                              (sceneData.flags & 0x8U) != 0, (sceneData.flags & 0x2000U) != 0};
    const auto it = queries.find(key);
    if (it != queries.end()) return it->second;
    const uint32_t index = numCullingQueries++;
    // The pool outlives clear(), while the counter restarts at 0. With three lists left from
    // before, the first three new queries reuse them and the fourth adds one.
    if (index == culledLists.size()) culledLists.emplace_back();
    queries.emplace(key, index);
    return index;
}

uint32_t FrameCulling::findOrAddLightCullingQuery(const SceneDraw& sceneData,
                                                  uint32_t culledIndex) {
    const scene::Light* light = sceneData.shadingLight.get();
    // Light culling applies only to draws that ask for it and have a shading light with limited
    // reach. For others NONE tells fillQueues() to use the frustum-culled list directly.
    if ((sceneData.cullingFlags & 0x4U) == 0 || light == nullptr ||
        light->getType() == scene::LightType::DIRECTIONAL || !lightCullingEnabled) {
        return NONE;
    }
    auto& queries = lightCullingQueries[sceneOf(sceneData)];
    // The culled index is part of the key because the light test narrows one particular list: the
    // same light over two different lists needs two results.
    const LightQueryKey key{culledIndex, cameraOf(sceneData), sceneData.light.probe, light};
    const auto it = queries.find(key);
    if (it != queries.end()) return it->second;
    const uint32_t index = numLightCullingQueries++;
    if (index == lightCulledLists.size()) lightCulledLists.emplace_back();
    queries.emplace(key, index);
    return index;
}

uint32_t FrameCulling::findOrAddDrawQueue(const DrawQueueKey& key, uint32_t sceneFlags,
                                          const scene::Camera* camera) {
    const auto it = drawQueueIndex.find(key);
    if (it != drawQueueIndex.end()) {
        // Draws sharing a queue add up what they want in it: one with 0x1 and one with 0x4 leave
        // 0x5. The shadow and probe bits need no merging, because they belong to the culling
        // query, so an equal key already means they are equal. The same holds for the camera.
        drawQueues.at(it->second).cullingFlags |= sceneFlags & 0x7U;
        return it->second;
    }
    const uint32_t index = numDrawQueues++;
    if (index == drawQueues.size()) drawQueues.emplace_back();
    auto& queue = drawQueues[index];
    queue.camera = camera;
    queue.cullingFlags = sceneFlags & 0x200FU;
    drawQueueIndex.emplace(key, index);
    return index;
}

// ---- culling ---------------------------------------------------------------------------------

void cullSceneModels(const scene::Shadows* shadows, const scene::Model* skyboxModel,
                     const scene::RenderScene& scene, const scene::Camera& camera,
                     const geometry::Frustum& frustum, bool shadowFlag, bool probeFlag,
                     const scene::ReflectionProbe* probe, ksstd::pmr::vector<const void*>& models) {
    // Results are appended to models, in scene order apart from the skybox and the octree's
    // findings. The walk used depends on the request: octree, plain frustum or reflection probe.
    const uint32_t visibility = camera.getVisibility();
    // The skybox model goes in front without a frustum or visibility test, if the camera clears
    // with it and this is not a shadow query.
    if (skyboxModel != nullptr && !shadowFlag && (camera.getClearFlag() & SKYBOX_CLEAR_FLAG) != 0) {
        models.push_back(skyboxModel);
    }
    const scene::Octree* octree = scene.getOctree();
    if (octree != nullptr && octree->isEnabled() && probe == nullptr) {
        // Marks where the scene's models begin, so that the LOD filter below does not touch the
        // skybox in front of them.
        const size_t first = models.size();
        // Unbounded models first: the octree holds only bounded ones.
        for (const auto& held : scene.getModels()) {
            const scene::Model& model = *held;
            if (passesBaseTest(model, shadowFlag) && model.getWorldBounds() == nullptr &&
                visibleTo(model, visibility)) {
                models.push_back(&model);
            }
        }
        // Kept per thread to reuse its memory between calls, hence the clear() before each query.
        static thread_local std::vector<scene::Model*> found;
        found.clear();
        octree->queryVisibility(camera, frustum, shadowFlag, found);
        models.insert(models.end(), found.begin(), found.end());
        // Neither the unbounded models nor the octree's results have been checked for LOD in this
        // branch, so both are filtered here together. The order of those kept does not change.
        const auto kept = std::remove_if(
            models.begin() + static_cast<ptrdiff_t>(first), models.end(), [&](const void* m) {
                return scene.isCulledByLod(&camera, static_cast<const scene::Model*>(m));
            });
        models.erase(kept, models.end());
        return;
    }
    // For planar shadows the light matrix is handed to the culling, so that bounds are tested
    // where the shadow falls and not where the model stands.
    const bool planarShadow =
        shadowFlag && shadows != nullptr && shadows->getType() == scene::Shadows::TYPE_PLANAR;
    if (!probeFlag && probe == nullptr) {
        // A camera's or a light's frustum: the classic pipeline's walk, which gives the same
        // models in the same order as the loop below would.
        const size_t first = models.size();
        // Makes room for the case that each model passes, lets the walk write in place, then cuts
        // the list at the returned end. With 1 entry present and 100 models it grows to 101; if 30
        // pass, it shrinks to 31. The pointer is taken after resizing, since resizing may move the
        // data.
        models.resize(first + scene.getModels().size());
        const void** end = pipeline::cullVisibleModels(
            scene, camera, frustum, shadowFlag, planarShadow ? &shadows->getMatLight() : nullptr,
            models.data() + first);
        models.resize(static_cast<size_t>(end - models.data()));
        return;
    }
    for (const auto& held : scene.getModels()) {
        const scene::Model& model = *held;
        if (!passesBaseTest(model, shadowFlag) || scene.isCulledByLod(&camera, &model)) continue;
        // A cube probe captures what lies around it, so models are tested against its bounding box
        // and not a frustum. Other probes go by layers alone.
        if (!probeFlag || (probe != nullptr && probe->getProbeType() == CUBE_PROBE)) {
            if (!visibleTo(model, visibility)) continue;
            const geometry::AABB* bounds = model.getWorldBounds();
            if (bounds == nullptr) {
                models.push_back(&model);
            } else if (probe != nullptr) {
                const geometry::AABB* box = probe->getBoundingBox();
                // A probe without a box keeps none of the models that have bounds; those without
                // bounds were accepted just above.
                if (box != nullptr && geometry::intersectsAabbAabb(*bounds, *box) != 0) {
                    models.push_back(&model);
                }
            } else {
                geometry::AABB box = *bounds;
                if (planarShadow) bounds->transform(shadows->getMatLight(), &box);
                if (geometry::intersectsAabbFrustum(box, frustum) != 0) models.push_back(&model);
            }
        } else {
            const Node* node = model.getNode();
            // Kept when the node is on none of the probe layers, or when the model's flags have a
            // bit outside them. Neither bounds nor the camera's visibility play a part here.
            if ((node->getLayer() & PROBE_LAYERS) == 0 ||
                (model.getVisFlags() & ~PROBE_LAYERS) != 0) {
                models.push_back(&model);
            }
        }
    }
}

namespace {

void gatherSceneQueries(FrameCulling& culling, const RenderGraph& renderGraph) {
    // Walks the vertices by index, so queries and queues are numbered in the order the graph lists
    // their draws.
    for (uint32_t v = 0; v != renderGraph.numVertices(); ++v) {
        const auto& vertex = renderGraph.vertices[v];
        if (vertex.tag != 10) continue;
        const auto& sceneData = renderGraph.kinds.get<SceneDraw>(vertex);
        // A scene without a camera has no frustum to cull with: it gets no entry and draws
        // nothing.
        if (sceneData.scene == nullptr || sceneData.camera == nullptr) continue;
        // Outside a queue there is no phase to fill; the recording says so when it meets it.
        const auto& parents = renderGraph.objects[v].parents;
        if (parents.empty() || renderGraph.vertices.at(parents.front()).tag != 9) continue;
        const auto& queue =
            renderGraph.kinds.get<RenderQueue>(renderGraph.vertices[parents.front()]);
        // The three lookups build on each other: the light query needs the culled index, and the
        // queue key needs both. Two draws end up in one queue if they agree in both and in their
        // phase.
        const uint32_t culledIndex = culling.findOrAddCullingQuery(sceneData);
        const uint32_t lightIndex = culling.findOrAddLightCullingQuery(sceneData, culledIndex);
        const uint32_t queueIndex =
            culling.findOrAddDrawQueue(DrawQueueKey{culledIndex, lightIndex, queue.phaseID},
                                       sceneData.flags, cameraOf(sceneData));
        // Filed under the vertex, so that its lists can be found again from the graph later on.
        culling.sceneQueries.emplace(v, SceneQuery{culledIndex, lightIndex, queueIndex});
    }
}

void cullAllFrustums(FrameCulling& culling, NativePipeline& pipeline) {
    const pipeline::PipelineSceneData* sceneData = pipeline.getPipelineSceneData();
    const scene::Skybox* skybox = sceneData != nullptr ? sceneData->getSkybox() : nullptr;
    // A disabled skybox counts as none, so cullSceneModels() does not have to check it.
    const scene::Model* skyboxModel =
        skybox != nullptr && skybox->isEnabled() ? skybox->getModel() : nullptr;
    const scene::Shadows* shadows = sceneData != nullptr ? sceneData->getShadows() : nullptr;
    for (const auto& [scene, queries] : culling.cullingQueries) {
        for (const auto& [key, index] : queries) {
            auto& list = culling.culledLists.at(index);
            const scene::Camera* camera = key.camera;
            // The frustum comes from the probe if there is one, else from the light, else from the
            // camera. A probe also replaces the camera, so visibility and LOD are then judged from
            // its point of view.
            const geometry::Frustum* frustum = nullptr;
            const scene::ReflectionProbe* probe = nullptr;
            if (key.probe != nullptr) {
                camera = key.probe->getCamera();
                frustum = camera != nullptr ? camera->getFrustum() : nullptr;
                probe = key.probe;
            } else if (key.light != nullptr) {
                // Lights of other types leave the frustum null, which gives an empty list below.
                if (key.light->getType() == scene::LightType::SPOT) {
                    frustum = &static_cast<const scene::SpotLight*>(key.light)->getFrustum();
                } else if (key.light->getType() == scene::LightType::DIRECTIONAL) {
                    frustum = getShadowCullingFrustum(
                        &pipeline, key.camera,
                        static_cast<const scene::DirectionalLight*>(key.light), key.level);
                }
            } else {
                // The camera is not null here, because gatherSceneQueries() leaves out draws
                // without one.
                frustum = camera->getFrustum();
            }
            // The list simply stays empty. Its index remains valid, so the later stages need no
            // special case.
            if (frustum == nullptr || camera == nullptr) continue;
            cullSceneModels(shadows, skyboxModel, *scene, *camera, *frustum, key.castShadow,
                            key.probeFlag, probe, list);
        }
    }
}

void cullAllLightBounds(FrameCulling& culling) {
    for (const auto& [scene, queries] : culling.lightCullingQueries) {
        for (const auto& [key, index] : queries) {
            const auto& source = culling.culledLists.at(key.culledIndex);
            auto& target = culling.lightCulledLists.at(index).objects;
            for (const void* m : source) {
                const auto* bounds = static_cast<const scene::Model*>(m)->getWorldBounds();
                // A model without bounds cannot be ruled out and is kept. Order is preserved from
                // the frustum-culled list.
                if (bounds == nullptr || insideLightBounds(*key.shadingLight, *bounds)) {
                    target.push_back(m);
                }
            }
        }
    }
}

void fillQueues(FrameCulling& culling, const LayoutGraph& layoutGraph) {
    for (const auto& [key, queueIndex] : culling.drawQueueIndex) {
        auto& queue = culling.drawQueues.at(queueIndex);
        // These are the combined flags of the draws that share this queue, so it is filled with
        // what any of them needs. record() later picks by the flags it is given.
        const uint32_t flags = queue.cullingFlags;
        if ((flags & 0x200FU) == 0) continue;
        const auto& models = key.lightCulledIndex != NONE
                                 ? culling.lightCulledLists.at(key.lightCulledIndex).objects
                                 : culling.culledLists.at(key.culledIndex);
        for (const void* m : models) {
            const auto& model = *static_cast<const scene::Model*>(m);
            // Runs before the submodels are visited, because the loop below looks in probeModels
            // to choose the phase.
            if ((flags & 0x2000U) != 0) {
                applyRgbeOutputPatch(queue.probeModels, layoutGraph, model, key.phaseLayoutID);
            }
            uint32_t phase = key.phaseLayoutID;
            const auto& subModels = model.getSubModels();
            for (uint32_t i = 0; i != subModels.size(); ++i) {
                scene::SubModel* subModel = subModels[i].get();
                // A submodel is on this list because it has a pass in the "default" phase but none
                // in the probe's, so the default phase is the one to match.
                if (std::find(queue.probeModels.begin(), queue.probeModels.end(), subModel) !=
                    queue.probeModels.end()) {
                    phase = defaultPhaseId(layoutGraph);
                }
                const auto& passes = subModel->getPasses();
                if (!passes) continue;
                for (uint32_t j = 0; j != passes->size(); ++j) {
                    const scene::Pass* pass = (*passes)[j].get();
                    if (pass == nullptr || pass->getPhaseID() != phase) continue;
                    const bool blended = isBlended(*pass);
                    // Blended passes need 0x4 and opaque ones 0x1 or 0x2. With flags of 0x3 a
                    // blended pass is left out, with 0x4 an opaque one.
                    if (blended ? (flags & 0x4U) == 0 : (flags & 0x3U) == 0) continue;
                    // Instanced passes are gathered by pass and not by depth, so they get no draw
                    // entry and take no part in the depth sort.
                    if (pass->getBatchingScheme() == INSTANCED_SCHEME) {
                        (blended ? queue.blendInstancing : queue.opaqueInstancing)
                            .add(pass, subModel, j);
                        continue;
                    }
                    const float depth = viewDepth(model, queue.camera);
                    appendDrawEntry(blended ? queue.blendDraws : queue.opaqueDraws, model, i, j,
                                    depth);
                }
            }
        }
        // Comes once the queue is complete, since it also collects the instancing batches that
        // record() goes through.
        queue.sort();
    }
}

} // namespace

// Expects a cleared state: the stages append to their lists, and leftovers from an earlier build
// would be drawn again.
void FrameCulling::buildQueues(const RenderGraph& renderGraph, const LayoutGraph& layoutGraph,
                               NativePipeline& pipeline) {
    gatherSceneQueries(*this, renderGraph);
    cullAllFrustums(*this, pipeline);
    cullAllLightBounds(*this);
    fillQueues(*this, layoutGraph);
}

void FrameCulling::clear() {
    cullingQueries.clear();
    lightCullingQueries.clear();
    // The lists are emptied one by one instead of dropping the pool, so their memory serves the
    // next build. This works together with the counters set to 0 below, which hand out the same
    // slots again.
    for (auto& list : culledLists) list.clear();
    for (auto& list : lightCulledLists) {
        list.objects.clear();
        list.lightOffset = NONE;
    }
    for (auto& queue : drawQueues) {
        queue.opaqueDraws.clear();
        queue.blendDraws.clear();
        // These are the submodels that carry the output patch. removeRgbeOutputPatch() needs the
        // list, so it has to run before this point.
        queue.probeModels.clear();
        queue.opaqueInstancing.clear();
        queue.blendInstancing.clear();
        queue.camera = nullptr;
        queue.cullingFlags = 0;
        queue.lightIndex = NONE;
    }
    drawQueueIndex.clear();
    sceneQueries.clear();
    // The counters and the index maps have to be reset together: an old map entry would point at a
    // list now given to another query.
    numCullingQueries = 0;
    numLightCullingQueries = 0;
    numDrawQueues = 0;
}

// ---- draw lists ------------------------------------------------------------------------------

void appendDrawEntry(ksstd::pmr::vector<DrawEntry>& drawList, const scene::Model& model,
                     uint32_t subModelIndex, uint32_t passIndex, float depth) {
    const scene::SubModel* subModel = model.getSubModels().at(subModelIndex).get();
    const scene::Pass* pass = subModel->getPass(passIndex);
    // A missing pass counts as priority 0. The sort key joins this with the submodel's priority
    // and the pass index.
    const uint32_t passPriority = pass != nullptr ? pass->getPriority() : 0;
    DrawEntry entry;
    entry.subModel = subModel;
    entry.modelPriority = model.getPriority();
    entry.sortKey = pipeline::drawSortKey(passPriority, subModel->getPriority(), passIndex);
    entry.depth = depth;
    // The low 32 bits of the shader's address, used for ordering draws and never to reach the
    // shader. 0x7F1234567890 becomes 0x34567890. Two shaders could share a value, which affects
    // the order alone.
    entry.shaderId = static_cast<uint32_t>(
        reinterpret_cast<uintptr_t>(subModel->getShader(passIndex)) & 0xFFFFFFFFU);
    entry.passIndex = passIndex;
    drawList.push_back(entry);
}

namespace {

pipeline::DrawSortFields sortFieldsOf(const DrawEntry& entry) {
    return {entry.modelPriority, entry.sortKey, entry.depth, entry.shaderId};
}

// The one draw sort and order, with the render graph's exact depth comparison (DepthTie).
template <bool Transparent>
void sortDrawList(ksstd::pmr::vector<DrawEntry>& draws) {
    pipeline::sortDraws<pipeline::DepthTie::EXACT>(
        draws.data(), draws.data() + draws.size(), static_cast<DrawEntry*>(nullptr),
        [](const DrawEntry& a, const DrawEntry& b) {
            return pipeline::drawBefore<Transparent, pipeline::DepthTie::EXACT>(sortFieldsOf(a),
                                                                                sortFieldsOf(b));
        });
}

} // namespace

// Opaque and blended lists use the same fields and differ only in the comparison chosen by the
// template flag.
void sortOpaqueDraws(ksstd::pmr::vector<DrawEntry>& draws) { sortDrawList<false>(draws); }

void sortBlendDraws(ksstd::pmr::vector<DrawEntry>& draws) { sortDrawList<true>(draws); }

void recordDrawList(const ksstd::pmr::vector<DrawEntry>& draws, gfx::CommandBuffer* commandBuffer,
                    gfx::RenderPass* renderPass, uint32_t subpassIndex, uint32_t lightOffset) {
    // Follows the sorted order exactly and binds the full state for each entry, apart from set 0,
    // which has to be bound beforehand.
    for (const DrawEntry& entry : draws) {
        const scene::SubModel* subModel = entry.subModel;
        gfx::InputAssembler* ia = subModel->getInputAssembler();
        const scene::Pass* pass = subModel->getPass(entry.passIndex);
        gfx::Shader* shader = subModel->getShader(entry.passIndex);
        gfx::PipelineState* pso = pipeline::PipelineStateManager::getOrCreatePipelineState(
            pass, shader, ia, renderPass, subpassIndex);
        // Binding a null state would leave the previous draw's in place.
        if (pso == nullptr) continue;
        commandBuffer->bindPipelineState(pso);
        commandBuffer->bindDescriptorSet(1, pass->getDescriptorSet(), 0, nullptr);
        // Plain draws have no offsets of their own, so without a light offset the set is bound
        // with none.
        bindLocalSet(commandBuffer, subModel->getDescriptorSet(), lightOffset, nullptr);
        commandBuffer->bindInputAssembler(ia);
        commandBuffer->draw(ia->getDrawInfo());
    }
}

// Call it once per fill: collectBatches() appends to its list, so a second call without a clear()
// would record the instanced batches twice.
void DrawQueue::sort() {
    sortOpaqueDraws(opaqueDraws);
    sortBlendDraws(blendDraws);
    opaqueInstancing.collectBatches();
    blendInstancing.collectBatches();
}

void DrawQueue::record(gfx::CommandBuffer* commandBuffer, gfx::RenderPass* renderPass,
                       uint32_t subpassIndex, uint32_t sceneFlags) const {
    // The caller's flags decide and not the queue's merged ones, so a draw that wants blended
    // objects does not also record the opaque ones a neighbour asked for. Opaque draws go first,
    // leaving blended ones on top. lightIndex is handed on as the dynamic offset of set 2, with
    // NONE for no light.
    if ((sceneFlags & 0x3U) != 0) {
        recordDrawList(opaqueDraws, commandBuffer, renderPass, subpassIndex, lightIndex);
        opaqueInstancing.record(commandBuffer, renderPass, subpassIndex, lightIndex);
    }
    if ((sceneFlags & 0x4U) != 0) {
        recordDrawList(blendDraws, commandBuffer, renderPass, subpassIndex, lightIndex);
        blendInstancing.record(commandBuffer, renderPass, subpassIndex, lightIndex);
    }
}

// ---- instancing ------------------------------------------------------------------------------

void InstancingQueue::add(const scene::Pass* pass, scene::SubModel* subModel, uint32_t passIdx) {
    // One buffer is kept per pass, so submodels that share a pass are merged and can be drawn
    // together.
    const auto it = passIndex.find(pass);
    if (it != passIndex.end()) {
        ownedBuffers.at(it->second)->merge(subModel, passIdx);
        return;
    }
    const auto index = static_cast<uint32_t>(passIndex.size());
    // Buffers are reused as the culling lists are: a new one is made only if the index goes beyond
    // those already owned.
    if (index == ownedBuffers.size()) {
        ownedBuffers.emplace_back(new pipeline::InstancedBuffer(nullptr));
    }
    passIndex.emplace(pass, index);
    auto& buffer = *ownedBuffers[index];
    // Set even on a reused buffer, which may have served a different pass before the last clear().
    buffer.setPass(pass);
    buffer.merge(subModel, passIdx);
}

void InstancingQueue::clear() {
    // Only the raw pointers and the pass lookup are dropped. The buffers stay owned and are
    // emptied, ready for the next passes.
    instancedBuffers.clear();
    passIndex.clear();
    for (auto& buffer : ownedBuffers) buffer->clear();
}

void InstancingQueue::collectBatches() {
    // Holds plain pointers to the owned buffers for record(). They stay good until clear(), which
    // keeps the buffers but empties this list.
    instancedBuffers.reserve(passIndex.size());
    for (const auto& [pass, index] : passIndex)
        instancedBuffers.push_back(ownedBuffers[index].get());
}

void InstancingQueue::upload(gfx::CommandBuffer* commandBuffer) {
    // Goes by passIndex and so does not depend on collectBatches(). The upload has to come before
    // the draws in the command buffer, as they read the instance data it writes.
    for (const auto& [pass, index] : passIndex) {
        auto& buffer = *ownedBuffers.at(index);
        if (buffer.hasPendingModels()) buffer.uploadBuffers(commandBuffer);
    }
}

void InstancingQueue::record(gfx::CommandBuffer* commandBuffer, gfx::RenderPass* renderPass,
                             uint32_t subpassIndex, uint32_t lightOffset) const {
    for (const pipeline::InstancedBuffer* buffer : instancedBuffers) {
        if (!buffer->hasPendingModels()) continue;
        const scene::Pass* pass = buffer->getPass();
        commandBuffer->bindDescriptorSet(1, pass->getDescriptorSet(), 0, nullptr);
        // Remembers the state bound for this buffer, so neighbours with the same one do not bind
        // it again: items with states A, A, B bind twice. It starts as null for each buffer.
        gfx::PipelineState* last = nullptr;
        for (const auto& item : buffer->getInstances()) {
            if (item.drawInfo.instanceCount == 0) continue;
            gfx::PipelineState* pso = pipeline::PipelineStateManager::getOrCreatePipelineState(
                pass, item.shader, item.ia.get(), renderPass, subpassIndex);
            if (pso == nullptr) continue; // as a draw entry without one
            if (pso != last) {
                commandBuffer->bindPipelineState(pso);
                last = pso;
            }
            // The buffer's own dynamic offsets take effect only when there is no light offset.
            bindLocalSet(commandBuffer, item.descriptorSet, lightOffset, &buffer->dynamicOffsets());
            commandBuffer->bindInputAssembler(item.ia.get());
            commandBuffer->draw(item.ia->getDrawInfo());
        }
    }
}

// ---- reflection-probe output -----------------------------------------------------------------

uint32_t defaultPhaseId(const LayoutGraph& layoutGraph) {
    // Looks for the phase "default" below the pass "default". Without that pass the answer is
    // NONE.
    const uint32_t pass = locate(kNullVertex, "default", layoutGraph);
    if (pass == kNullVertex) return NONE;
    return locate(pass, "default", layoutGraph);
}

void applyRgbeOutputPatch(ksstd::pmr::vector<const scene::SubModel*>& probeModels,
                          const LayoutGraph& layoutGraph, const scene::Model& model,
                          uint32_t probePhaseId) {
    for (const auto& held : model.getSubModels()) {
        scene::SubModel& subModel = *held;
        const auto& passes = subModel.getPasses();
        if (!passes || passes->empty() || !passes->front()) continue;
        // Only the first target is read; a pass without targets counts as not blended.
        const auto& targets = passes->front()->getBlendState().targets;
        // Blended submodels are passed over, so neither the patch nor the change of phase applies
        // to them.
        if (!targets.empty() && targets.front().blend != 0) continue;
        // A submodel with its own pass for the probe phase needs no patch. Only one that has to
        // make do with its default phase goes on.
        if (hasPhase(subModel, probePhaseId)) continue;
        probePhaseId = defaultPhaseId(layoutGraph);
        if (!hasPhase(subModel, probePhaseId)) continue;
        // The patches are copied, extended and handed back as a whole, so those already set on the
        // submodel survive.
        std::vector<scene::IMacroPatch> patches = subModel.getPatches();
        patches.push_back(scene::IMacroPatch{std::string(RGBE_PATCH), true});
        subModel.onMacroPatchesStateChanged(patches);
        // This list is the record of what was patched: fillQueues() reads it to choose the phase,
        // and removeRgbeOutputPatch() to undo the change.
        probeModels.push_back(&subModel);
    }
}

void removeRgbeOutputPatch(const ksstd::pmr::vector<const scene::SubModel*>& probeModels) {
    for (const scene::SubModel* listed : probeModels) {
        // The list stores const pointers, but applyRgbeOutputPatch() took them from submodels it
        // could modify, so casting the const away is valid.
        auto* subModel = const_cast<scene::SubModel*>(listed);
        std::vector<scene::IMacroPatch> patches = subModel->getPatches();
        const auto it = std::find_if(patches.begin(), patches.end(),
                                     [](const auto& p) { return p.name == RGBE_PATCH; });
        // Takes away one patch of that name per listing, matching the one added for it. Other
        // patches stay as they are, and a submodel without it keeps its list unchanged.
        if (it != patches.end()) patches.erase(it);
        subModel->onMacroPatchesStateChanged(patches);
    }
}

} // namespace ks::render
