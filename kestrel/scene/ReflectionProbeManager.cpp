/*
 * Keeps bare pointers to the enabled probes in one vector; a probe's destructor takes its entries
 * out, which keeps the pointers valid.
 */
#include "kestrel/scene/ReflectionProbeManager.h"

#include "kestrel/scene/ReflectionProbe.h"

#include <algorithm>

namespace ks::scene {

ReflectionProbeManager* ReflectionProbeManager::getInstance() {
    // Never deleted, so a probe that dies during process exit can still unregister.
    static ReflectionProbeManager* instance = new ReflectionProbeManager();
    return instance;
}

void ReflectionProbeManager::registerProbe(ReflectionProbe* probe) { _probes.push_back(probe); }

void ReflectionProbeManager::unRegisterProbe(ReflectionProbe* probe) {
    const auto it = std::find(_probes.begin(), _probes.end(), probe);
    if (it != _probes.end()) _probes.erase(it);
}

void ReflectionProbeManager::unRegisterAll(ReflectionProbe* probe) {
    _probes.erase(std::remove(_probes.begin(), _probes.end(), probe), _probes.end());
}

ReflectionProbe* ReflectionProbeManager::getReflectionProbeById(int32_t id) const {
    for (ReflectionProbe* probe : _probes) {
        // Compared in 64 bits: in 32 bits an id of -1 would turn unsigned and match probe
        // 4294967295.
        if (int64_t(probe->getProbeId()) == int64_t(id)) return probe;
    }
    return nullptr;
}

int32_t ReflectionProbeManager::getMaxProbeId() {
    if (_probes.empty()) return -1;
    // Stable, so probes sharing an id keep their order and getReflectionProbeById still finds the
    // same one.
    std::stable_sort(_probes.begin(), _probes.end(),
                     [](const ReflectionProbe* a, const ReflectionProbe* b) {
                         return a->getProbeId() < b->getProbeId();
                     });
    return int32_t(_probes.back()->getProbeId());
}

} // namespace ks::scene
