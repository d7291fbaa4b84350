#pragma once

// The "pipeline/planar-shadow" effect that planar shadows draw with, as our tests build it: one
// technique of one pass on program "planar-shadow", whose only define is the boolean
// USE_INSTANCING.

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/core/ProgramLib.h"

#include <optional>

namespace kstest {

inline ks::IShaderInfo planarShadowProgram() {
    ks::IShaderInfo s;
    s.name = "planar-shadow";
    s.hash = 4242;
    s.glsl4 = {"planar-shadow-vs", "planar-shadow-fs", std::nullopt};
    s.defines.push_back({"USE_INSTANCING", "boolean", {}, {}, {}, {}, {}});
    return s;
}

// Registers the effect under its name and its program with the classic library; the caller
// removes it from the effect registry (ks::EffectAsset::remove) when done.
inline ks::IntrusivePtr<ks::EffectAsset> registerPlanarShadowEffect(ks::ProgramLib& library) {
    ks::IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
    effect->setName("pipeline/planar-shadow");
    effect->shaders = {planarShadowProgram()};
    effect->techniques.resize(1);
    effect->techniques[0].passes.resize(1);
    effect->techniques[0].passes[0].program = "planar-shadow";
    ks::EffectAsset::registerAsset(effect);
    library.registerEffect(effect);
    return effect;
}

} // namespace kstest
