#pragma once

#include <cstdint>

namespace ks::pipeline {

// The classic pipeline's global descriptor sets (set 0).
class GlobalDSManager final {
public:
    GlobalDSManager() = delete;

    // Fills the process-wide description of set 0 (its uniform blocks and samplers) and the
    // binding table; the application calls it before every init. The bindings themselves come
    // with the classic pipeline.
    static void setDescriptorSetLayout();

    // How many times the description was filled in this process.
    static uint32_t getLayoutFillCount();
};

} // namespace ks::pipeline
