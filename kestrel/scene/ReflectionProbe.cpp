#include "kestrel/scene/ReflectionProbe.h"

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

} // namespace ks::scene
