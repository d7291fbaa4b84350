/*
 * Measures how large a node appears to a camera and picks the first level of detail whose
 * threshold that size reaches. getVisibleLODLevel asks getScreenUsagePercentage once and compares
 * the ratio with the levels in array order, so a level can only be picked if its threshold is
 * lower than those before it. Locking stores level numbers and raises a flag, which stays up until
 * resetLockChangeFlag lowers it.
 */
#include "kestrel/scene/LODGroup.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"

#include <algorithm>
#include <cmath>

namespace ks::scene {

namespace {
constexpr uint32_t PROJECTION_PERSPECTIVE = 1;
} // namespace

LODData::LODData() = default;

LODData::~LODData() = default;

void LODData::setModels(const std::vector<IntrusivePtr<Model>>& models) { _models = models; }

void LODData::addModel(Model* model) { _models.emplace_back(model); }

void LODData::eraseModel(Model* model) {
    const auto it =
        std::find_if(_models.begin(), _models.end(),
                     [model](const IntrusivePtr<Model>& m) { return m.get() == model; });
    if (it != _models.end()) _models.erase(it);
}

void LODData::clearModels() { _models.clear(); }

LODGroup::LODGroup() = default;

LODGroup::~LODGroup() = default;

void LODGroup::attachToScene(RenderScene* scene) { _scene = scene; }

void LODGroup::setNode(Node* node) { _node = node; }

float LODGroup::getScreenUsagePercentage(const Camera* camera) const {
    if (!_node || !camera) return 0.0F;
    const Vec3& s = _node->getScale();
    // The largest absolute axis counts, so mirroring does not shrink the group: a scale of (-3, 1,
    // 2) gives 3.
    const float scale = std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)});
    // Element 5 is the y term on the diagonal of the projection; its absolute value ignores a
    // flipped y axis.
    const float size = _objectSize * scale * std::fabs(camera->getMatProj().m[5]);
    // Without perspective, distance has no effect. Clip space is 2 high, so half the projected
    // size is the share of the view height.
    if (camera->getProjectionType() != PROJECTION_PERSPECTIVE) return size * 0.5F;
    Vec3 center;
    Vec3::transformMat4(_localBoundaryCenter, _node->getWorldMatrix(), center);
    Node* cameraNode = camera->getNode();
    const Vec3 eye = cameraNode ? cameraNode->getWorldPosition() : Vec3();
    // Truncated to whole units; a distance under one gives an infinite ratio.
    const double distance = std::trunc(static_cast<double>(Vec3::distance(center, eye)));
    // Size 10 at distance 20.7 is taken at 20 and gives 10 / 40 = 0.25.
    return static_cast<float>(static_cast<double>(size) / (2.0 * distance));
}

int8_t LODGroup::getVisibleLODLevel(const Camera* camera) const {
    const float ratio = getScreenUsagePercentage(camera);
    // The cap keeps the largest result at 127, the top of int8_t, so no index can turn into a
    // negative number.
    const size_t count = std::min<size_t>(_lodDataArray.size(), 128);
    for (size_t i = 0; i < count; ++i) {
        // A script may leave a level empty: it never qualifies.
        const LODData* lod = _lodDataArray[i].get();
        if (lod != nullptr && ratio >= lod->getScreenUsagePercentage()) {
            return static_cast<int8_t>(i);
        }
    }
    return -1;
}

void LODGroup::insertLOD(uint8_t index, LODData* lod) {
    // Index 5 on a list of two appends at position 2, so the level may land below the index asked
    // for.
    if (index < _lodDataArray.size()) {
        _lodDataArray.emplace(_lodDataArray.begin() + index, lod);
    } else {
        _lodDataArray.emplace_back(lod);
    }
}

void LODGroup::updateLOD(uint8_t index, LODData* lod) {
    if (index >= _lodDataArray.size()) {
        KS_LOG_WARNING("LODGroup updateLOD error, index out of range.");
        return;
    }
    _lodDataArray[index] = lod;
}

void LODGroup::eraseLOD(uint8_t index) {
    if (index >= _lodDataArray.size()) {
        KS_LOG_WARNING("LODGroup eraseLOD error, index out of range.");
        return;
    }
    _lodDataArray.erase(_lodDataArray.begin() + index);
}

void LODGroup::clearLODs() { _lodDataArray.clear(); }

void LODGroup::lockLODLevels(const std::vector<int32_t>& levels) {
    bool changed = levels.size() != _lockedLODLevels.size();
    for (size_t i = 0; !changed && i < levels.size(); ++i) {
        changed = levels[i] != static_cast<int32_t>(_lockedLODLevels[i]);
    }
    // The flag is only raised here: locking to the same list again does not take back a change
    // that is still unread.
    if (changed) _isLockLevelChanged = true;
    _lockedLODLevels.clear();
    for (const int32_t level : levels) _lockedLODLevels.push_back(static_cast<uint8_t>(level));
}

} // namespace ks::scene
