/*
 * Answers how many bytes a shader type takes and grows a blend state's target list on demand.
 */
#include "kestrel/gfx/base/GFXDef-common.h"

#include "kestrel/foundation/Log.h"

#include <iterator>

namespace ks::gfx {

namespace {

// Type sizes indexed by Type; matrices tightly packed.
constexpr uint32_t TYPE_SIZES[] = {
    0,                                  // UNKNOWN
    4,  8,  12, 16,                     // BOOL..BOOL4
    4,  8,  12, 16,                     // INT..INT4
    4,  8,  12, 16,                     // UINT..UINT4
    4,  8,  12, 16,                     // FLOAT..FLOAT4
    16, 24, 32, 24, 36, 48, 32, 48, 64, // MAT2..MAT4
    4,  4,  4,  4,  4,  4,              // SAMPLER1D..SAMPLER_CUBE
    0,                                  // SAMPLER
    0,  0,  0,  0,  0,  0,              // TEXTURE1D..TEXTURE_CUBE
    0,  0,  0,  0,  0,  0,              // IMAGE1D..IMAGE_CUBE
    0,                                  // SUBPASS_INPUT
};
// A Type added without its size, or the reverse, stops the build; the order of the rows is not
// checked.
static_assert(std::size(TYPE_SIZES) == toNumber(Type::COUNT));

} // namespace

// Opaque kinds such as textures and images give 0, and so does a number past the table.
uint32_t getTypeSize(Type type) {
    const uint32_t index = toNumber(type);
    return index < std::size(TYPE_SIZES) ? TYPE_SIZES[index] : 0;
}

void BlendState::setTarget(uint32_t index, const BlendTarget& target) {
    KS_FAIL_IF(index >= MAX_BLEND_TARGETS, , "BlendState::setTarget: index %u is not below %u",
               index, MAX_BLEND_TARGETS);
    // Grows and never shrinks: setting index 3 on a one-target list makes four, with 1 and 2 at
    // their defaults.
    if (index >= targets.size()) targets.resize(index + 1);
    targets[index] = target;
}

} // namespace ks::gfx
