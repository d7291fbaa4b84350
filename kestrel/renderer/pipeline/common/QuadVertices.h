#pragma once

#include <array>

namespace ks {
struct Rect;
namespace gfx {
class Device;
} // namespace gfx
} // namespace ks

namespace ks::pipeline {

// The full-screen quad over a rectangle in texture coordinates: four (x, y, u, v) vertices,
// bottom-left, bottom-right, top-left, top-right. The device's screen-space Y sign decides
// which row samples the rectangle's top.
void computeQuadVertices(const gfx::Device* device, const Rect& rect,
                         std::array<float, 16>& vertices);

} // namespace ks::pipeline
