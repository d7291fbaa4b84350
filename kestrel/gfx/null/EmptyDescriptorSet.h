/*
 * Stands in for a descriptor set with updates, forced or not, that do no work.
 */
#pragma once

#include "kestrel/gfx/base/GFXDescriptorSet.h"

namespace ks::gfx {

class EmptyDescriptorSet final : public DescriptorSet {
public:
    void update() override {}
    void forceUpdate() override {}

protected:
    void doInit(const DescriptorSetInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
