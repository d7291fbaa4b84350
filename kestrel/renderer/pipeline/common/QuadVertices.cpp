/*
 * Writes a quad whose corners stay at -1 and 1, so only the texture coordinates vary with the
 * rectangle and device.
 */
#include "kestrel/renderer/pipeline/common/QuadVertices.h"

#include "kestrel/foundation/math/Rect.h"
#include "kestrel/gfx/base/GFXDevice.h"

namespace ks::pipeline {

void computeQuadVertices(const gfx::Device* device, const Rect& rect,
                         std::array<float, 16>& vertices) {
    const float minX = rect.x;
    const float maxX = rect.x + rect.width;
    const float minY = rect.y;
    const float maxY = rect.y + rect.height;
    const bool yUp = device->getCapabilities().screenSpaceSignY > 0.0F;
    // For y 0.25 and height 0.5, a positive sign gives the bottom row v 0.25 and the top 0.75;
    // zero or negative swaps them.
    const float bottomV = yUp ? minY : maxY;
    const float topV = yUp ? maxY : minY;
    vertices = {-1.0F, -1.0F, minX, bottomV, 1.0F, -1.0F, maxX, bottomV,
                -1.0F, 1.0F,  minX, topV,    1.0F, 1.0F,  maxX, topV};
}

} // namespace ks::pipeline
