/*
 * Turns a blend mode into source and destination factors and caches one material instance per
 * pair. A request first empties a cache marked dirty, then returns the stored instance or builds
 * one with its blend state and shader defines. The cache holds the reference; callers borrow the
 * pointer, which is good until the next clear.
 */
#include "kestrel/editor-support/spine-glue/BlendMaterials.h"

#include "kestrel/assets/Material.h"
#include "kestrel/editor-support/spine/BlendMode.h"
#include "kestrel/renderer/core/MaterialInstance.h"

#include <vector>

namespace spine {

namespace {

// Blend factors of the graphics layer.
constexpr uint16_t FACTOR_ONE = 1;
constexpr uint16_t FACTOR_SRC_ALPHA = 2;
constexpr uint16_t FACTOR_ONE_MINUS_SRC_ALPHA = 4;
constexpr uint16_t FACTOR_DST_COLOR = 7;
constexpr uint16_t FACTOR_ONE_MINUS_SRC_COLOR = 8;

} // namespace

BlendFactors blendFactorsFor(int32_t blendMode, bool premultipliedAlpha) {
    // Starts from the normal pair, (1, 4) when premultiplied and (2, 4) when not; a listed mode
    // then replaces one side. Additive without premultiplied alpha ends as (2, 1), and other modes
    // keep the pair.
    BlendFactors blend{premultipliedAlpha ? FACTOR_ONE : FACTOR_SRC_ALPHA,
                       FACTOR_ONE_MINUS_SRC_ALPHA};
    switch (blendMode) {
    case BlendMode_Additive: blend.dst = FACTOR_ONE; break;
    case BlendMode_Multiply: blend.src = FACTOR_DST_COLOR; break;
    case BlendMode_Screen: blend.dst = FACTOR_ONE_MINUS_SRC_COLOR; break;
    default: break;
    }
    return blend;
}

void BlendMaterialCache::clear() {
    for (auto& [key, instance] : _instances) {
        // Destroy comes first, because the release may free the instance.
        instance->destroy();
        instance->release();
    }
    _instances.clear();
}

ks::MaterialInstance* BlendMaterialCache::request(ks::Material* parent, BlendFactors blend,
                                                  bool useTint, bool batchEnabled) {
    if (_dirty) {
        clear();
        _dirty = false;
    }
    // Source goes in the high half and destination in the low: (2, 4) gives 0x00020004. Parent,
    // tint and batching are not in the key, so a change in them shows only after the cache is
    // emptied.
    const uint32_t key = uint32_t(blend.src) << 16 | blend.dst;
    if (auto found = _instances.find(key); found != _instances.end()) return found->second;

    ks::IMaterialInstanceInfo info;
    info.parent = parent;
    info.subModelIdx = 0;
    auto* instance = new ks::MaterialInstance(info);
    instance->addRef();

    ks::BlendTargetInfo target;
    target.blendSrc = static_cast<ks::gfx::BlendFactor>(blend.src);
    target.blendSrcAlpha = static_cast<ks::gfx::BlendFactor>(blend.src);
    target.blendDst = static_cast<ks::gfx::BlendFactor>(blend.dst);
    target.blendDstAlpha = static_cast<ks::gfx::BlendFactor>(blend.dst);
    target.blendEq = static_cast<ks::gfx::BlendOp>(0);
    target.blendAlphaEq = static_cast<ks::gfx::BlendOp>(0);
    ks::BlendStateInfo blendState;
    blendState.blendColor = ks::gfx::Color{1, 1, 1, 1};
    blendState.targets = std::vector<ks::BlendTargetInfo>{target};
    ks::IPassStates states;
    states.blendState = blendState;
    instance->overridePipelineStates(states, -1);

    ks::MacroRecord defines;
    defines["TWO_COLORED"] = useTint;
    defines["USE_LOCAL"] = !batchEnabled;
    instance->recompileShaders(defines, -1);

    _instances[key] = instance;
    return instance;
}

} // namespace spine
