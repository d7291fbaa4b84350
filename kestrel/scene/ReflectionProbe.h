#pragma once

#include <cstdint>

namespace ks::scene {

// Captures the surroundings of a point or a plane for model reflections. So far its id and its
// place in the probe list: a probe leaves the list when it is deleted, so the list never keeps
// a dangling pointer. Main thread only.
class ReflectionProbe {
public:
    explicit ReflectionProbe(uint32_t id);
    ~ReflectionProbe();
    ReflectionProbe(const ReflectionProbe&) = delete;
    ReflectionProbe& operator=(const ReflectionProbe&) = delete;

    uint32_t getProbeId() const { return _probeId; }

private:
    uint32_t _probeId{0};
};

} // namespace ks::scene
