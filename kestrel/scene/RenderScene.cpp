/*
 * Holds the cameras, lights, LOD groups and models of one scene by counted reference and brings
 * them up to date once per update call. update runs the lights first, then the models over a
 * snapshot of their list, then the LOD state, which the cache made in initialize keeps. activate
 * takes the culling octree from the current pipeline; models enter and leave that tree as they are
 * added, moved and removed. Removal while a walk is running is allowed, since it marks the model's
 * entry in every open walk.
 */
#include "kestrel/scene/RenderScene.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/LODGroup.h"
#include "kestrel/scene/LodStateCache.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"

#include <algorithm>

namespace ks::scene {

namespace {

template <typename T>
auto findIn(std::vector<IntrusivePtr<T>>& list, const T* item) {
    return std::find_if(list.begin(), list.end(),
                        [item](const IntrusivePtr<T>& held) { return held.get() == item; });
}

// Out of whichever tree holds the model, enabled or not: a tree must never keep a model its
// scene let go of.
void leaveOctree(Model* model) {
    if (OctreeNode* node = model->getOctreeNode()) node->remove(model);
}

template <typename T>
void detachAll(std::vector<IntrusivePtr<T>>& lights) {
    // Detached while the list still holds them, because its reference may be the last one.
    for (const IntrusivePtr<T>& light : lights) light->detachFromScene();
    lights.clear();
}

} // namespace

RenderScene::RenderScene() = default;

RenderScene::~RenderScene() {
    // Everything attached to the scene, listed or not, forgets it before the lists let go.
    _weakLinks.clear();
    _octree = nullptr;
}

bool RenderScene::initialize(const IRenderSceneInfo& info) {
    KS_CHECK_MAIN_THREAD("RenderScene::initialize");
    _name = info.name;
    // Cameras and LOD groups are passed to the cache as they are added, so those added before this
    // call are unknown to it.
    _lodStateCache = new LodStateCache(this);
    return true;
}

void RenderScene::activate() {
    render::RenderSettings* settings = render::RenderSettings::current();
    render::PipelineRuntime* pipeline = settings ? settings->getPipeline() : nullptr;
    pipeline::PipelineSceneData* sceneData = pipeline ? pipeline->getPipelineSceneData() : nullptr;
    Octree* octree = sceneData ? sceneData->getOctree() : nullptr;
    // Must run while _octree still names the old tree, as detachOctree finds the models to take
    // out by it.
    if (octree != _octree) detachOctree();
    _octree = octree;
    // Models added while the tree was off, or while the scene had another tree, join it now:
    // culling with the tree finds bounded models only through it.
    if (!hasEnabledOctree()) return;
    for (const IntrusivePtr<Model>& model : _models) {
        // A model already in this tree is not inserted a second time.
        const OctreeNode* node = model->getOctreeNode();
        if (!node || node->getOwner() != _octree) _octree->insert(model.get());
    }
    // Every model is in the tree now, so followOctree need not go over them again.
    _octreeFollowed = _octree->getEnabledCount();
}

void RenderScene::followOctree() {
    // While the tree is off the recorded count stays as it was, so the difference shows at the
    // first update after the tree is back on.
    if (!hasEnabledOctree() || _octree->getEnabledCount() == _octreeFollowed) return;
    // While the tree was off, models were added without it and moved without it.
    for (const IntrusivePtr<Model>& model : _models) _octree->update(model.get());
    _octreeFollowed = _octree->getEnabledCount();
}

void RenderScene::detachOctree() {
    if (_octree) {
        for (const IntrusivePtr<Model>& model : _models) {
            const OctreeNode* node = model->getOctreeNode();
            // A model that sits in some other tree is left there.
            if (node && node->getOwner() == _octree) leaveOctree(model.get());
        }
    }
    _octree = nullptr;
    _octreeFollowed = 0;
}

void RenderScene::update(uint32_t stamp) {
    KS_CHECK_MAIN_THREAD("RenderScene::update");
    // A model's script may let the root drop this scene.
    const IntrusivePtr<RenderScene> keep(this);
    if (_mainLight) _mainLight->update();
    // These loops run over the live lists, so a light's update must not add or remove lights of
    // the same kind.
    for (const IntrusivePtr<SphereLight>& light : _sphereLights) light->update();
    for (const IntrusivePtr<SpotLight>& light : _spotLights) light->update();
    for (const IntrusivePtr<PointLight>& light : _pointLights) light->update();
    for (const IntrusivePtr<RangedDirectionalLight>& light : _rangedDirLights) light->update();

    // Before the walk, so that the changes made during it go to a tree that already knows all the
    // models.
    followOctree();
    std::vector<WalkedModel> nested;
    // The outermost update reuses the buffer of _walked from frame to frame; an update started
    // from inside a model's script gets a local one and leaves the outer walk's entries alone.
    std::vector<WalkedModel>& walk = _walks.empty() ? _walked : nested;
    walk.clear();
    walk.reserve(_models.size());
    // A snapshot with counted references: a model removed by a script stays alive until the walk
    // ends, and one added by a script waits for the next update. If A's script removes B from A,
    // B, C, the walk still has three entries, skips B and reaches C exactly once.
    for (const IntrusivePtr<Model>& model : _models) walk.push_back({model, false});
    _walks.push_back(&walk);
    // By index and with the flag read after every call: a script may remove any model of the
    // walk, and a nested update may grow the outer walk's buffer.
    for (size_t i = 0; i < walk.size(); ++i) {
        Model* model = walk[i].model.get();
        if (walk[i].removed || !model->isEnabled()) continue;
        model->updateTransform(stamp);
        if (walk[i].removed) continue;
        model->updateUBOs(stamp);
        if (walk[i].removed) continue;
        // The flag is consumed even without an enabled octree, so a later enable starts clean.
        if (model->getScene() && model->isWorldBoundsChanged()) {
            model->setWorldBoundsChanged(false);
            updateOctree(model);
        }
    }
    _walks.pop_back();
    walk.clear(); // the models removed during the walk may go now

    // After the models, so that the LOD state is worked out from this frame's transforms.
    if (_lodStateCache) _lodStateCache->updateLodState();
}

void RenderScene::skipInWalks(const Model* model) {
    for (std::vector<WalkedModel>* walk : _walks) {
        for (WalkedModel& entry : *walk) {
            // Stops at the first entry still open in each walk: a model added twice has two
            // entries, and one removeModel call takes out one of them.
            if (!entry.removed && entry.model.get() == model) {
                entry.removed = true;
                break;
            }
        }
    }
}

void RenderScene::skipAllInWalks() {
    for (std::vector<WalkedModel>* walk : _walks) {
        for (WalkedModel& entry : *walk) entry.removed = true;
    }
}

void RenderScene::destroy() {
    KS_CHECK_MAIN_THREAD("RenderScene::destroy");
    // Cameras and models are destroyed along with the scene's lists, while lights and LOD groups
    // are just detached. The LOD cache is cleared last because the removals before it still go
    // through it.
    removeCameras();
    detachAll(_sphereLights);
    detachAll(_spotLights);
    detachAll(_pointLights);
    for (const IntrusivePtr<LODGroup>& group : _lodGroups) {
        if (_lodStateCache) _lodStateCache->removeLodGroup(group.get());
        group->detachFromScene();
    }
    _lodGroups.clear();
    removeModels();
    if (_lodStateCache) _lodStateCache->clearCache();
}

void RenderScene::addCamera(Camera* camera) {
    if (camera == nullptr) return; // nothing to attach
    camera->attachToScene(this);
    _cameras.emplace_back(camera);
    if (_lodStateCache) _lodStateCache->addCamera(camera);
}

// An unknown camera is ignored without a warning. Null is never found, since addCamera lets none
// in.
void RenderScene::removeCamera(Camera* camera) {
    const auto it = findIn(_cameras, camera);
    if (it == _cameras.end()) return;
    if (_lodStateCache) _lodStateCache->removeCamera(camera);
    camera->detachFromScene();
    // Last, because this may free the camera that the two calls above still use.
    _cameras.erase(it);
}

void RenderScene::removeCameras() {
    for (const IntrusivePtr<Camera>& camera : _cameras) {
        if (_lodStateCache) _lodStateCache->removeCamera(camera.get());
        // Unlike removeCamera, which leaves the camera usable, this also destroys it.
        camera->detachFromScene();
        camera->destroy();
    }
    _cameras.clear();
}

void RenderScene::setMainLight(DirectionalLight* light) {
    // The main light is held apart from _directionalLights: setting it does not list it, and null
    // leaves the scene without one.
    _mainLight = light;
    if (_mainLight) _mainLight->activate();
}

void RenderScene::unsetMainLight(DirectionalLight* light) {
    // A light that is not the main one changes nothing.
    if (_mainLight.get() != light) return;
    if (_directionalLights.empty()) {
        _mainLight = nullptr;
        return;
    }
    // The directional light added last takes over. A light still listed can be picked again here,
    // so it has to go through removeDirectionalLight first for another to follow it.
    _mainLight = _directionalLights.back();
    _mainLight->activate();
    if (Node* node = _mainLight->getNode()) {
        // The new main light must be picked up as if it had turned this frame.
        node->setChangedFlags(node->getChangedFlags() | uint32_t(TransformBit::ROTATION));
    }
}

void RenderScene::addDirectionalLight(DirectionalLight* light) {
    if (light == nullptr) return;
    light->attachToScene(this);
    _directionalLights.emplace_back(light);
}

void RenderScene::removeDirectionalLight(DirectionalLight* light) {
    const auto it = findIn(_directionalLights, light);
    if (it == _directionalLights.end()) return;
    // _mainLight is not looked at: a main light removed here stays the main light until
    // unsetMainLight.
    light->detachFromScene();
    _directionalLights.erase(it);
}

void RenderScene::addSphereLight(SphereLight* light) {
    if (light == nullptr) return;
    light->attachToScene(this);
    _sphereLights.emplace_back(light);
}

void RenderScene::removeSphereLight(SphereLight* light) {
    const auto it = findIn(_sphereLights, light);
    if (it == _sphereLights.end()) {
        KS_LOG_WARNING("Try to remove invalid sphere light.");
        return;
    }
    // Detached before the erase, which may drop the last reference.
    light->detachFromScene();
    _sphereLights.erase(it);
}

void RenderScene::removeSphereLights() { detachAll(_sphereLights); }

void RenderScene::addSpotLight(SpotLight* light) {
    if (light == nullptr) return;
    light->attachToScene(this);
    _spotLights.emplace_back(light);
}

void RenderScene::removeSpotLight(SpotLight* light) {
    const auto it = findIn(_spotLights, light);
    if (it == _spotLights.end()) {
        KS_LOG_WARNING("Try to remove invalid spot light.");
        return;
    }
    light->detachFromScene();
    _spotLights.erase(it);
}

void RenderScene::removeSpotLights() { detachAll(_spotLights); }

void RenderScene::addPointLight(PointLight* light) {
    if (light) _pointLights.emplace_back(light);
}

void RenderScene::removePointLight(PointLight* light) {
    const auto it = findIn(_pointLights, light);
    if (it == _pointLights.end()) {
        KS_LOG_WARNING("Try to remove invalid point light.");
        return;
    }
    _pointLights.erase(it);
}

void RenderScene::removePointLights() { detachAll(_pointLights); }

void RenderScene::addRangedDirLight(RangedDirectionalLight* light) {
    if (light) _rangedDirLights.emplace_back(light);
}

void RenderScene::removeRangedDirLight(RangedDirectionalLight* light) {
    const auto it = findIn(_rangedDirLights, light);
    if (it == _rangedDirLights.end()) {
        KS_LOG_WARNING("Try to remove invalid ranged directional light.");
        return;
    }
    _rangedDirLights.erase(it);
}

void RenderScene::removeRangedDirLights() { detachAll(_rangedDirLights); }

bool RenderScene::hasEnabledOctree() const { return _octree && _octree->isEnabled(); }

RenderScene::ModelKinds RenderScene::countModelKinds() const {
    const uint64_t epoch = Model::getCullingEpoch();
    const bool keeping = Pass::frameCachesEnabled();
    // The kept counts hold while the culling epoch is the same and no model was added or removed,
    // since those calls clear _modelKindsCounted.
    if (keeping && _modelKindsCounted && _modelKindsEpoch == epoch) return _modelKinds;
    // Both kinds are counted in one pass, so the two getters share one result. Disabled models
    // count as well.
    ModelKinds counted;
    for (const IntrusivePtr<Model>& model : _models) {
        if (!model->getWorldBounds()) ++counted.unbounded;
        if (model->isCastShadow()) ++counted.shadowCasters;
    }
    // With the frame caches off nothing is stored, and the next call counts afresh.
    if (!keeping) return counted;
    _modelKinds = counted;
    _modelKindsEpoch = epoch;
    _modelKindsCounted = true;
    return counted;
}

uint32_t RenderScene::getUnboundedModelCount() const { return countModelKinds().unbounded; }

uint32_t RenderScene::getShadowCasterCount() const { return countModelKinds().shadowCasters; }

// Duplicates are not checked: a model added twice is listed twice and needs two removals.
void RenderScene::addModel(Model* model) {
    KS_CHECK_MAIN_THREAD("RenderScene::addModel");
    if (model == nullptr) return;
    _modelKindsCounted = false;
    // The model has its scene before the tree receives it.
    model->setScene(this);
    model->setLocalDataUpdated(true);
    _models.emplace_back(model);
    if (hasEnabledOctree()) _octree->insert(model);
}

void RenderScene::removeModel(Model* model) {
    KS_CHECK_MAIN_THREAD("RenderScene::removeModel");
    const auto it = findIn(_models, model);
    if (it == _models.end()) {
        KS_LOG_WARNING("Try to remove invalid model.");
        return;
    }
    // The tree and the LOD cache let go while _models still holds the model; the erase comes after
    // every use of the pointer.
    leaveOctree(model);
    if (_lodStateCache) _lodStateCache->removeModel(model);
    model->setScene(nullptr);
    skipInWalks(model);
    _models.erase(it);
    _modelKindsCounted = false;
}

void RenderScene::removeModels() {
    // Marked before the first model is touched, so a walk in progress calls none of them once it
    // resumes.
    skipAllInWalks();
    for (const IntrusivePtr<Model>& model : _models) {
        leaveOctree(model.get());
        if (_lodStateCache) _lodStateCache->removeModel(model.get());
        model->setScene(nullptr);
        // removeModel leaves the model alive for other holders; here it is destroyed.
        model->destroy();
    }
    _models.clear();
    _modelKindsCounted = false;
}

void RenderScene::updateOctree(Model* model) {
    // With the tree off the change is not lost: followOctree updates all the models once it is on
    // again.
    if (model && hasEnabledOctree()) _octree->update(model);
}

void RenderScene::addLODGroup(LODGroup* group) {
    if (group == nullptr) return;
    group->attachToScene(this);
    _lodGroups.emplace_back(group);
    if (_lodStateCache) _lodStateCache->addLodGroup(group);
}

void RenderScene::removeLODGroup(LODGroup* group) {
    const auto it = findIn(_lodGroups, group);
    if (it == _lodGroups.end()) {
        KS_LOG_WARNING("Try to remove invalid LODGroup.");
        return;
    }
    // The cache drops the group while it is still attached to the scene, the reverse of the order
    // in addLODGroup.
    if (_lodStateCache) _lodStateCache->removeLodGroup(group);
    group->detachFromScene();
    _lodGroups.erase(it);
}

bool RenderScene::isCulledByLod(const Camera* camera, const Model* model) const {
    // With a null camera or model, or before initialize has made the cache, the answer is false,
    // so nothing is culled.
    return camera && model && _lodStateCache && _lodStateCache->isLodModelCulled(camera, model);
}

void RenderScene::onGlobalPipelineStateChanged() {
    // Disabled models are told too, so they are not out of date when enabled later.
    for (const IntrusivePtr<Model>& model : _models) model->onGlobalPipelineStateChanged();
}

} // namespace ks::scene
