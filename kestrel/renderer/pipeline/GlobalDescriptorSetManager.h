#pragma once

#include <cstdint>

namespace ks::gfx {
class DescriptorSetLayout;
} // namespace ks::gfx

namespace ks::pipeline {

// The classic pipeline's global descriptor sets (set 0). So far only the set descriptions.
class GlobalDSManager final {
public:
    GlobalDSManager() = default;

    // The set-0 layout; null until the manager is activated on a device.
    gfx::DescriptorSetLayout* getDescriptorSetLayout() const { return _descriptorSetLayout; }

    // Fills the process-wide descriptions of the global set (0) and the local set (2) from the
    // built-in tables; the application calls it before every init. A second run changes nothing.
    static void setDescriptorSetLayout();

    // How many times the description was filled in this process.
    static uint32_t getLayoutFillCount();

private:
    gfx::DescriptorSetLayout* _descriptorSetLayout{nullptr};
};

} // namespace ks::pipeline
