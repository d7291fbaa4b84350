#pragma once

#include <cstdint>

namespace ks::gfx {
class Device;
} // namespace ks::gfx

namespace ks::pipeline {

// The compute resources of the screen-space planar reflections, owned by the lighting stage.
// So far it keeps the device and the work-group size; the reflection and denoise steps come
// with the reflections themselves. Main thread only.
class SsprCompute final {
public:
    SsprCompute() = default;
    ~SsprCompute() = default;
    SsprCompute(const SsprCompute&) = delete;
    SsprCompute& operator=(const SsprCompute&) = delete;

    // Nothing on a device without compute shaders (feature 4).
    void initialize(gfx::Device* device, uint32_t groupSizeX, uint32_t groupSizeY);

    gfx::Device* getDevice() const { return _device; }
    uint32_t getGroupSizeX() const { return _groupSizeX; }
    uint32_t getGroupSizeY() const { return _groupSizeY; }

private:
    gfx::Device* _device{nullptr};
    uint32_t _groupSizeX{0};
    uint32_t _groupSizeY{0};
};

} // namespace ks::pipeline
