#pragma once

#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"

#include <cstdint>

namespace ks::gfx {

// Main-thread face of a backend object: getters answer from this object, backend calls run
// on the render thread.
class DescriptorSetLayoutAgent final : public DescriptorSetLayout {
public:
    // Takes ownership of the backend object.
    explicit DescriptorSetLayoutAgent(DescriptorSetLayout* actor);
    ~DescriptorSetLayoutAgent() override;

    DescriptorSetLayout* getActor() const { return _actor; }

protected:
    // Records the actor's initialisation with a full copy of the record, every agent in it
    // replaced by its actor; the caller may free its record as soon as this returns.
    void doInit(const DescriptorSetLayoutInfo& info) override;
    void doDestroy() override;

private:
    DescriptorSetLayout* _actor{nullptr};
};

} // namespace ks::gfx
