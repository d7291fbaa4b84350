#include "kestrel/renderer/core/ProgramUtils.h"

#include "kestrel/assets/EffectAsset.h"

namespace ks::render {

void addEffectDefaultProperties(EffectAsset* effect) {
    if (!effect) return;
    for (ITechniqueInfo& technique : effect->techniques) {
        std::vector<IPassInfoFull>& passes = technique.passes;
        for (IPassInfoFull& pass : passes) {
            if (!pass.propertyIndex || pass.properties) continue;
            // The index comes from the effect file: anything outside the technique is ignored.
            const int32_t index = *pass.propertyIndex;
            if (index < 0 || static_cast<size_t>(index) >= passes.size()) continue;
            const IPassInfoFull& source = passes[static_cast<size_t>(index)];
            if (source.properties) pass.properties = source.properties;
        }
    }
}

} // namespace ks::render
