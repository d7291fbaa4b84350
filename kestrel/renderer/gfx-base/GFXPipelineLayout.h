/*
 * Base class for pipeline layouts: the public initialize and destroy drive the doInit and
 * doDestroy hooks that a subclass implements, and the list of set layouts is shared with that
 * subclass.
 */
#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/renderer/gfx-base/GFXObject.h"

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

    std::vector<DescriptorSetLayout*> _setLayouts; // not owned; index = set number
};

} // namespace ks::gfx
