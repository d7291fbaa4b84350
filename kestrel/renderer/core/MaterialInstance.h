#pragma once

#include "kestrel/assets/Material.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/WeakLink.h"

#include <cstdint>
#include <functional>

namespace ks {

struct IMaterialInstanceInfo {
    Material* parent{nullptr};
    int32_t subModelIdx{0};
};

// A private copy of a material for one owner: it may recompile its passes with extra macros and
// override their pipeline states; its owner hears of every change through the rebuild callback.
// Main thread only.
class MaterialInstance final : public Material {
public:
    using RebuildPSOCallback = std::function<void(int32_t subModelIdx, Material* material)>;

    explicit MaterialInstance(const IMaterialInstanceInfo& info);
    ~MaterialInstance() override;

    // Releases the passes; an instance is not queued for deferred destruction.
    bool destroy() override;
    using Material::overridePipelineStates;
    using Material::recompileShaders;
    void recompileShaders(const MacroRecord& overrides, int32_t passIdx) override;
    void overridePipelineStates(const IPassStates& overrides, int32_t passIdx) override;
    Material* getParent() const override { return _parent.get(); }
    PassList createPasses() override;

    // Recomputes the hash and, unless told not to, calls the rebuild callback.
    void onPassStateChange(bool dontNotify);
    void setRebuildPSOCallback(RebuildPSOCallback callback) {
        _rebuildPSOCallback = std::move(callback);
    }
    // The pass instances naming this instance as their owner.
    WeakLinks& weakLinks() { return _weakLinks; }

private:
    IntrusivePtr<Material> _parent;
    int32_t _subModelIdx{0};
    RebuildPSOCallback _rebuildPSOCallback;
    WeakLinks _weakLinks;
};

} // namespace ks
