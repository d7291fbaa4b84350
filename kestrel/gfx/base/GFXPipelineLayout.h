#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <vector>

namespace ks::gfx {

class PipelineLayout : public GFXObject, public RefCounted {
public:
    PipelineLayout();
    ~PipelineLayout() override;

    void initialize(const PipelineLayoutInfo& info);
    void destroy();

    const std::vector<DescriptorSetLayout*>& getSetLayouts() const { return _setLayouts; }

protected:
    virtual void doInit(const PipelineLayoutInfo& info) = 0;
    virtual void doDestroy() = 0;

    std::vector<DescriptorSetLayout*> _setLayouts; // index = set number

private:
    // What the fields above name, held until destroy: the backends read them whoever else lets
    // go, and they are released after the derived destructor has recorded its own end.
    std::vector<IntrusivePtr<RefCounted>> _held;
};

} // namespace ks::gfx
