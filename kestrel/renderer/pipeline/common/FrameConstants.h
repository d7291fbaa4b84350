#pragma once

#include <array>
#include <cstdint>

namespace ks::pipeline {

// Which writer asks for the per-frame constants: the two pipelines differ in two values (see
// computeFrameConstants).
enum class FrameConstantsWriter : uint8_t { CLASSIC_GLOBAL_BLOCK, RENDER_GRAPH_PASS };

// "ks_time", "ks_screenSize", "ks_nativeSize" and "ks_debug_view_mode" of one frame drawn at
// width x height, from the render root's times, frame count and debug view (zeros without a
// root). The classic global block and every render-graph pass take them from here.
struct FrameConstants {
    std::array<float, 4> time{};
    std::array<float, 4> screenSize{};
    std::array<float, 4> nativeSize{};
    std::array<float, 4> debugViewMode{};
};
FrameConstants computeFrameConstants(uint32_t width, uint32_t height, FrameConstantsWriter writer);

} // namespace ks::pipeline
