#pragma once

#include <cstdint>

namespace ks::scene {

// Where one uniform block sits inside a pass's root block, as scripts describe it: its first
// float, its length in floats and its offset in floats from the root block's start.
struct IBlockRef {
    float* data{nullptr};
    uint64_t count{0};
    uint64_t offset{0};
};

} // namespace ks::scene
