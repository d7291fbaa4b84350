#pragma once

#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <string>

namespace ks::pipeline {

// Binding of "denoiseTex" in the local set ("ks_reflectionStorage").
inline constexpr uint32_t SSPR_DENOISE_TEX_BINDING = 14;

// The GLSL texts of the planar reflection programs. API 2 (GLES 3) gets the form without set or
// binding qualifiers, which maps depth from [0, 1] to [-1, 1] before unprojecting; API 1 (GLES 2)
// an empty text; every other API the form with explicit set and binding qualifiers. No text has a
// version line: the device puts its own in front. `envmap` (0 or 1) is "KS_USE_ENVMAP".
std::string ssprReflectSource(gfx::API api, uint32_t envmap, uint32_t groupSizeX,
                              uint32_t groupSizeY);
std::string ssprDenoiseSource(gfx::API api, uint32_t envmap, uint32_t groupSizeX,
                              uint32_t groupSizeY,
                              uint32_t denoiseBinding = SSPR_DENOISE_TEX_BINDING);

} // namespace ks::pipeline
