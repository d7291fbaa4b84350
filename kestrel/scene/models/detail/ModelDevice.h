#pragma once

#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/scene/Model.h"

namespace ks::scene::detail {

// The device of the root a skinned model was made under; made without one, the process device.
inline gfx::Device* modelDevice(const Model& model) {
    return model.getDevice() != nullptr ? model.getDevice() : gfx::Device::getInstance();
}

} // namespace ks::scene::detail
