#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/scene/Pass.h"

#include <optional>

namespace ks {

class MaterialInstance;

// A pass of a material instance: starts from its parent pass's current description, uniform
// values and textures, never batches with GPU instancing, and tells its material instance when
// its states or shaders change. Main thread only.
class PassInstance final : public scene::Pass {
public:
    PassInstance(scene::Pass* parent, MaterialInstance* owner);
    ~PassInstance() override;

    scene::Pass* getParent() const { return _parent.get(); }

    void overridePipelineStates(const IPassInfoFull& original,
                                const IPassStates& overrides) override;
    using scene::Pass::tryCompile;
    // Merges the overrides; equal macros compile and notify nothing.
    bool tryCompile(const std::optional<MacroRecord>& defineOverrides) override;
    void beginChangeStatesSilently() override { _dontNotify = true; }
    void endChangeStatesSilently() override { _dontNotify = false; }
    void syncBatchingScheme() override;

private:
    IntrusivePtr<scene::Pass> _parent;
    // Owns this pass; a script may keep the pass longer, so the instance clears it when it goes.
    WeakLink<MaterialInstance> _owner;
    bool _dontNotify{false};
};

} // namespace ks
