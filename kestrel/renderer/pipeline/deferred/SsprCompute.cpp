/*
 * Stores the device and work-group size only when compute shaders are supported; otherwise the
 * members keep their values, initially null and zero.
 */
#include "kestrel/renderer/pipeline/deferred/SsprCompute.h"

#include "kestrel/renderer/gfx-base/GFXDevice.h"

namespace ks::pipeline {

void SsprCompute::initialize(gfx::Device* device, uint32_t groupSizeX, uint32_t groupSizeY) {
    if (!device || !device->hasFeature(gfx::Feature::COMPUTE_SHADER)) return;
    _device = device;
    _groupSizeX = groupSizeX;
    _groupSizeY = groupSizeY;
}

} // namespace ks::pipeline
