#pragma once

#include "kestrel/assets/EffectAsset.h"

#include <string>

namespace ks::scene {

// A shader macro that a model lays over a pass's defines when it asks for a variant.
struct IMacroPatch {
    std::string name;
    MacroValue value;

    // The order patch lists are sorted in: by name alone, byte-wise, a prefix first.
    static bool compare(const IMacroPatch& a, const IMacroPatch& b) { return a.name < b.name; }

    // Same name and same value (same alternative, same contents).
    bool operator==(const IMacroPatch& other) const = default;
};

} // namespace ks::scene
