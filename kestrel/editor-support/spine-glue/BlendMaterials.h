#pragma once

#include <cstdint>
#include <unordered_map>

namespace ks {
class Material;
class MaterialInstance;
} // namespace ks

namespace spine {

struct BlendFactors {
    uint16_t src{0};
    uint16_t dst{0};
};

// The blend factors a slot's blend mode draws with.
BlendFactors blendFactorsFor(int32_t blendMode, bool premultipliedAlpha);

// One material instance per blend, made from the skeleton's material on first use. A change of
// material, tint or batching invalidates them all: the next request makes them again.
class BlendMaterialCache {
public:
    BlendMaterialCache() = default;
    BlendMaterialCache(const BlendMaterialCache&) = delete;
    BlendMaterialCache& operator=(const BlendMaterialCache&) = delete;
    ~BlendMaterialCache() { clear(); }

    ks::MaterialInstance* request(ks::Material* parent, BlendFactors blend, bool useTint,
                                  bool batchEnabled);
    void invalidate() { _dirty = true; }
    void clear();

private:
    std::unordered_map<uint32_t, ks::MaterialInstance*> _instances;
    bool _dirty{false};
};

} // namespace spine
