#pragma once

#include "kestrel/renderer/gfx-base/GFXDescriptorSet.h"

namespace ks::gfx {

// The Metal descriptorSet: keeps its base state; the Metal side comes with the resources.
class KSMTLDescriptorSet final : public DescriptorSet {
public:
    void update() override {}
    void forceUpdate() override {}

protected:
    void doInit(const DescriptorSetInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
