#pragma once

#include "kestrel/renderer/gfx-base/GFXDescriptorSetLayout.h"

namespace ks::gfx {

// The Metal descriptorSetLayout: keeps its base state; the Metal side comes with the resources.
class KSMTLDescriptorSetLayout final : public DescriptorSetLayout {
protected:
    void doInit(const DescriptorSetLayoutInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
