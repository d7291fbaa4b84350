/*
 * Accepts any descriptor set layout description and does no backend work for it.
 */
#pragma once

#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"

namespace ks::gfx {

class EmptyDescriptorSetLayout final : public DescriptorSetLayout {
protected:
    void doInit(const DescriptorSetLayoutInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
