/*
 * Decides which level of each LOD group a camera sees and turns that into a set of cameras per
 * model, which culling then looks up. Added groups wait in a pending list until updateLodState
 * records their levels and models; later decisions use that record, not the group's current lists.
 * A model missing from the visibility map is not under control and is never culled, whereas one
 * with an empty set is culled for every camera. The maps hold raw pointers and own nothing.
 */
#include "kestrel/scene/LodStateCache.h"

#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/LODGroup.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"

#include <algorithm>

namespace ks::scene {

namespace {

// A group without a node has no layer: no camera covers it.
bool covers(const Camera* camera, const LODGroup* group) {
    const Node* node = group->getNode();
    // Every layer bit of the node must be in the camera's mask: layer 0b11 against visibility 0b01
    // leaves 0b10, so the camera does not cover the group.
    return node && (node->getLayer() & ~camera->getVisibility()) == 0;
}

bool nodeChanged(const Node* node) { return node && node->getChangedFlags() != 0; }

bool isActiveModel(const Model* model) {
    const Node* node = model->getNode();
    return node && node->isActive();
}

} // namespace

LodStateCache::LodStateCache(RenderScene* scene) : _renderScene(scene) {}

LodStateCache::~LodStateCache() = default;

bool LodStateCache::hasCameraEntry(const Camera* camera) const {
    return _lodInfosByCamera.count(camera) != 0;
}

void LodStateCache::addCamera(Camera* camera) {
    if (!camera || !_renderScene || hasCameraEntry(camera)) return;
    for (const IntrusivePtr<LODGroup>& group : _renderScene->getLODGroups()) {
        if (covers(camera, group.get())) {
            // The lookup itself creates the empty entry. One covered group is enough, because the
            // entry serves all groups; their LODInfo records are filled in during updates.
            _lodInfosByCamera[camera];
            return;
        }
    }
}

void LodStateCache::removeCamera(Camera* camera) { _lodInfosByCamera.erase(camera); }

void LodStateCache::addLodGroup(LODGroup* group) {
    if (!group) return;
    // Queued even without a render scene, since recording the levels is left to updateLodState.
    _newAddedLodGroups.push_back(group);
    if (!_renderScene) return;
    for (const IntrusivePtr<Camera>& camera : _renderScene->getCameras()) {
        // Catches cameras that covered no earlier group and were therefore given no entry by
        // addCamera.
        if (!hasCameraEntry(camera.get()) && covers(camera.get(), group)) {
            _lodInfosByCamera[camera.get()];
        }
    }
}

void LodStateCache::removeLodGroup(LODGroup* group) {
    if (!group) return;
    for (const IntrusivePtr<LODData>& lod : group->getLodDataArray()) {
        if (!lod) continue;
        for (const IntrusivePtr<Model>& model : lod->getModels()) {
            _visibleCamerasByModel.erase(model.get());
        }
    }
    for (auto& [camera, infos] : _lodInfosByCamera) infos.erase(group);
    _levelModelsByGroup.erase(group);
    // A group that goes before its first update must not be recorded by that update.
    _newAddedLodGroups.erase(
        std::remove(_newAddedLodGroups.begin(), _newAddedLodGroups.end(), group),
        _newAddedLodGroups.end());
}

void LodStateCache::removeModel(Model* model) { _visibleCamerasByModel.erase(model); }

bool LodStateCache::isLodModelCulled(const Camera* camera, const Model* model) const {
    // Culling asks for every model of the scene; most scenes have no level-of-detail group.
    if (_visibleCamerasByModel.empty()) return false;
    const auto it = _visibleCamerasByModel.find(model);
    if (it == _visibleCamerasByModel.end()) return false;
    // The model is under control here, so a camera outside its set, including one without an
    // entry, does not draw it.
    return it->second.count(camera) == 0;
}

void LodStateCache::clearCache() {
    _levelModelsByGroup.clear();
    _visibleCamerasByModel.clear();
    _lodInfosByCamera.clear();
    _newAddedLodGroups.clear();
}

const LodStateCache::ModelList* LodStateCache::levelModels(const LODGroup* group,
                                                           int32_t level) const {
    // Callers pass the -1 of "no level visible" straight in; it must be caught before the cast
    // would turn it into 255.
    if (level < 0) return nullptr;
    const auto groupIt = _levelModelsByGroup.find(group);
    if (groupIt == _levelModelsByGroup.end()) return nullptr;
    const auto levelIt = groupIt->second.find(static_cast<uint8_t>(level));
    return levelIt == groupIt->second.end() ? nullptr : &levelIt->second;
}

void LodStateCache::clearVisibleSets(const LODGroup* group) {
    const auto groupIt = _levelModelsByGroup.find(group);
    if (groupIt == _levelModelsByGroup.end()) return;
    for (const auto& [level, models] : groupIt->second) {
        // Empties the sets but keeps the keys: the models stay under control and are culled until
        // a camera is inserted again.
        for (const Model* model : models) _visibleCamerasByModel[model].clear();
    }
}

void LodStateCache::clearVisibleSets(const LODGroup* group, int8_t level) {
    // A level without recorded models counts as empty.
    if (const ModelList* models = levelModels(group, level)) {
        for (const Model* model : *models) _visibleCamerasByModel[model].clear();
    }
}

void LodStateCache::recordPendingGroups() {
    for (LODGroup* group : _newAddedLodGroups) {
        LevelModels& levels = _levelModelsByGroup[group];
        const uint32_t count = group->getLodCount() % 256;
        for (uint32_t i = 0; i < count; ++i) {
            const IntrusivePtr<LODData>& lod = group->getLodDataArray()[i];
            ModelList& recorded = levels[static_cast<uint8_t>(i)];
            if (!lod) continue;
            for (const IntrusivePtr<Model>& model : lod->getModels()) {
                recorded.push_back(model.get());
                // Creates an empty set, which puts the model under control: it is culled from now
                // on until one of its levels is chosen.
                _visibleCamerasByModel[model.get()];
            }
        }
    }
    _newAddedLodGroups.clear();
}

void LodStateCache::updateLodState() {
    if (!_renderScene) return;
    // Comes first so that a group added since the last update gets its levels decided in this same
    // pass.
    recordPendingGroups();
    for (const IntrusivePtr<LODGroup>& group : _renderScene->getLODGroups()) {
        // A group without a node is covered by no camera: nothing to decide for it.
        if (!group || !group->isEnabled() || !group->getNode()) continue;
        if (group->getLockedLODLevels().empty()) {
            updateUnlockedGroup(group.get());
        } else {
            updateLockedGroup(group.get());
        }
    }
}

// Works in three steps: choose a level per camera, empty the sets that may be out of date, then
// insert every camera again at its current level. Stopping between the last two would leave models
// hidden.
void LodStateCache::updateUnlockedGroup(LODGroup* group) {
    bool changed = false;
    const bool groupMoved = nodeChanged(group->getNode());
    for (auto& [camera, infos] : _lodInfosByCamera) {
        // A new pair of camera and group starts with transformDirty set, so it is evaluated once
        // even if neither node has moved.
        LODInfo& info = infos[group];
        if (!groupMoved && !nodeChanged(camera->getNode()) && !info.transformDirty) continue;
        info.transformDirty = false;
        const int8_t level = group->getVisibleLODLevel(camera);
        if (level != info.visibleLevel) {
            info.lastVisibleLevel = info.visibleLevel;
            info.visibleLevel = level;
            changed = true;
        }
    }
    // This path runs with an empty lock list, so a raised flag means the group was just unlocked.
    // Its sets still hold the locked result and must all go, even if no camera's level changed.
    if (group->isLockLevelChanged()) {
        group->resetLockChangeFlag();
        clearVisibleSets(group);
    } else {
        if (!changed) return;
        for (auto& [camera, infos] : _lodInfosByCamera) {
            const LODInfo& info = infos[group];
            // lastVisibleLevel stays after the frame of the change, so a camera that went from 0
            // to 1 earlier may clear level 0 again here. The loop below restores the cameras that
            // still see it.
            if (info.visibleLevel != info.lastVisibleLevel && info.lastVisibleLevel >= 0) {
                clearVisibleSets(group, info.lastVisibleLevel);
            }
        }
    }
    // Clearing a level removed all cameras from its models, not just the one that moved on, so all
    // of them are inserted again.
    for (auto& [camera, infos] : _lodInfosByCamera) {
        const LODInfo& info = infos[group];
        const ModelList* models = levelModels(group, info.visibleLevel);
        if (!models) continue;
        for (const Model* model : *models) {
            // An inactive model is left out of the set and so stays culled.
            if (isActiveModel(model)) _visibleCamerasByModel[model].insert(camera);
        }
    }
}

void LodStateCache::updateLockedGroup(LODGroup* group) {
    if (nodeChanged(group->getNode())) {
        // No level is chosen while locked. The mark makes updateUnlockedGroup catch up on this
        // movement after unlocking, even if the node rests by then.
        for (auto& [camera, infos] : _lodInfosByCamera) infos[group].transformDirty = true;
    }
    if (!group->isLockLevelChanged()) return;
    group->resetLockChangeFlag();
    clearVisibleSets(group);
    // Locked levels show together and for every camera with an entry: a lock on {0, 2} shows both.
    // A level with no recorded models is passed over.
    for (const uint8_t level : group->getLockedLODLevels()) {
        const ModelList* models = levelModels(group, level);
        if (!models) continue;
        for (const Model* model : *models) {
            if (!isActiveModel(model)) continue;
            for (const auto& [camera, infos] : _lodInfosByCamera) {
                _visibleCamerasByModel[model].insert(camera);
            }
        }
    }
}

} // namespace ks::scene
