#pragma once

#include <cstdint>
#include <vector>

namespace ks::scene {

class ReflectionProbe;

// The process-wide list of enabled reflection probes that models and pipelines look up; it
// does not own them. Main thread only.
class ReflectionProbeManager final {
public:
    // Made on first use and kept for the life of the process.
    static ReflectionProbeManager* getInstance();

    // Appends; the same probe may be registered twice.
    void registerProbe(ReflectionProbe* probe);
    // Erases the first entry of the probe; an absent one changes nothing.
    void unRegisterProbe(ReflectionProbe* probe);
    // Erases every entry of the probe: what a probe going away needs.
    void unRegisterAll(ReflectionProbe* probe);
    // The first probe of that id, else null.
    ReflectionProbe* getReflectionProbeById(int32_t id) const;
    // Sorts the list by probe id and answers the largest; -1 for an empty list.
    int32_t getMaxProbeId();

    const std::vector<ReflectionProbe*>& getAllProbes() const { return _probes; }

private:
    ReflectionProbeManager() = default;

    std::vector<ReflectionProbe*> _probes;
};

} // namespace ks::scene
