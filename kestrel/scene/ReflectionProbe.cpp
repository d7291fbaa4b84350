#include "kestrel/scene/ReflectionProbe.h"

#include "kestrel/assets/TextureCube.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/ReflectionProbeManager.h"

#include <algorithm>
#include <vector>

namespace ks::scene {

ReflectionProbe::ReflectionProbe(uint32_t id) : _probeId(id) {}

ReflectionProbe::~ReflectionProbe() {
    // Registered twice is allowed: leave no entry behind.
    ReflectionProbeManager* manager = ReflectionProbeManager::getInstance();
    const std::vector<ReflectionProbe*>& probes = manager->getAllProbes();
    while (std::find(probes.begin(), probes.end(), this) != probes.end()) {
        manager->unRegisterProbe(this);
    }
}

void ReflectionProbe::setCubeMap(TextureCube* cube) { _cubemap = cube; }

void ReflectionProbe::setNode(Node* node) { _node = node; }

void ReflectionProbe::setBoundingBox(geometry::AABB* box) { _boundingBox = box; }

void ReflectionProbe::setCamera(Camera* camera) { _camera = camera; }

bool ReflectionProbe::isRGBE() const { return _cubemap ? _cubemap->isRGBE : true; }

} // namespace ks::scene
