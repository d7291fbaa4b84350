#pragma once

namespace ks {
class EffectAsset;
}

namespace ks::render {

// Gives every pass that names a propertyIndex and has no properties a copy of the properties of
// the pass at that index in the same technique, when that pass has them. Passes are visited in
// order, so a pass filled earlier in the walk can serve a later one.
void addEffectDefaultProperties(EffectAsset* effect);

} // namespace ks::render
