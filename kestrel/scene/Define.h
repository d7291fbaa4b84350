#pragma once

#include "kestrel/assets/EffectAsset.h"

#include <string>

namespace ks::scene {

// A shader macro that a model lays over a pass's defines when it asks for a variant.
struct IMacroPatch {
    std::string name;
    MacroValue value;
};

} // namespace ks::scene
