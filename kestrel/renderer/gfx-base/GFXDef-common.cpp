/*
 * Answers size and block questions about pixel formats and shader types from constant tables
 * indexed by enum number. formatSize draws the format helpers together: it takes the row from
 * getFormatInfo, and for compressed formats turns pixels into blocks with formatAlignment and
 * blocks into bytes with compressedBlockBytes. Rows and range checks depend on enum order, so a
 * new format has to fit the enum, the table and the switches alike. BlendState::setTarget stands
 * apart and grows a blend state's target list on demand.
 */
#include "kestrel/renderer/gfx-base/GFXDef-common.h"

#include "kestrel/foundation/Log.h"

#include <iterator>

namespace ks::gfx {

// name, size, count, type, hasAlpha, hasDepth, hasStencil, isCompressed
constinit const FormatInfo FORMAT_INFOS[FORMAT_COUNT] = {
    {"UNKNOWN", 0, 0, FormatType::NONE, false, false, false, false},
    {"A8", 1, 1, FormatType::UNORM, true, false, false, false},
    {"L8", 1, 1, FormatType::UNORM, false, false, false, false},
    {"LA8", 1, 2, FormatType::UNORM, false, false, false, false},
    {"R8", 1, 1, FormatType::UNORM, false, false, false, false},
    {"R8SN", 1, 1, FormatType::SNORM, false, false, false, false},
    {"R8UI", 1, 1, FormatType::UINT, false, false, false, false},
    {"R8I", 1, 1, FormatType::INT, false, false, false, false},
    {"R16F", 2, 1, FormatType::FLOAT, false, false, false, false},
    {"R16UI", 2, 1, FormatType::UINT, false, false, false, false},
    {"R16I", 2, 1, FormatType::INT, false, false, false, false},
    {"R32F", 4, 1, FormatType::FLOAT, false, false, false, false},
    {"R32UI", 4, 1, FormatType::UINT, false, false, false, false},
    {"R32I", 4, 1, FormatType::INT, false, false, false, false},
    {"RG8", 2, 2, FormatType::UNORM, false, false, false, false},
    {"RG8SN", 2, 2, FormatType::SNORM, false, false, false, false},
    {"RG8UI", 2, 2, FormatType::UINT, false, false, false, false},
    {"RG8I", 2, 2, FormatType::INT, false, false, false, false},
    {"RG16F", 4, 2, FormatType::FLOAT, false, false, false, false},
    {"RG16UI", 4, 2, FormatType::UINT, false, false, false, false},
    {"RG16I", 4, 2, FormatType::INT, false, false, false, false},
    {"RG32F", 8, 2, FormatType::FLOAT, false, false, false, false},
    {"RG32UI", 8, 2, FormatType::UINT, false, false, false, false},
    {"RG32I", 8, 2, FormatType::INT, false, false, false, false},
    {"RGB8", 3, 3, FormatType::UNORM, false, false, false, false},
    {"SRGB8", 3, 3, FormatType::UNORM, false, false, false, false},
    {"RGB8SN", 3, 3, FormatType::SNORM, false, false, false, false},
    {"RGB8UI", 3, 3, FormatType::UINT, false, false, false, false},
    {"RGB8I", 3, 3, FormatType::INT, false, false, false, false},
    {"RGB16F", 6, 3, FormatType::FLOAT, false, false, false, false},
    {"RGB16UI", 6, 3, FormatType::UINT, false, false, false, false},
    {"RGB16I", 6, 3, FormatType::INT, false, false, false, false},
    {"RGB32F", 12, 3, FormatType::FLOAT, false, false, false, false},
    {"RGB32UI", 12, 3, FormatType::UINT, false, false, false, false},
    {"RGB32I", 12, 3, FormatType::INT, false, false, false, false},
    {"RGBA8", 4, 4, FormatType::UNORM, true, false, false, false},
    {"BGRA8", 4, 4, FormatType::UNORM, true, false, false, false},
    {"SRGB8_A8", 4, 4, FormatType::UNORM, true, false, false, false},
    {"RGBA8SN", 4, 4, FormatType::SNORM, true, false, false, false},
    {"RGBA8UI", 4, 4, FormatType::UINT, true, false, false, false},
    {"RGBA8I", 4, 4, FormatType::INT, true, false, false, false},
    {"RGBA16F", 8, 4, FormatType::FLOAT, true, false, false, false},
    {"RGBA16UI", 8, 4, FormatType::UINT, true, false, false, false},
    {"RGBA16I", 8, 4, FormatType::INT, true, false, false, false},
    {"RGBA32F", 16, 4, FormatType::FLOAT, true, false, false, false},
    {"RGBA32UI", 16, 4, FormatType::UINT, true, false, false, false},
    {"RGBA32I", 16, 4, FormatType::INT, true, false, false, false},
    {"R5G6B5", 2, 3, FormatType::UNORM, false, false, false, false},
    {"R11G11B10F", 4, 3, FormatType::FLOAT, false, false, false, false},
    {"RGB5A1", 2, 4, FormatType::UNORM, true, false, false, false},
    {"RGBA4", 2, 4, FormatType::UNORM, true, false, false, false},
    {"RGB10A2", 4, 4, FormatType::UNORM, true, false, false, false},
    {"RGB10A2UI", 4, 4, FormatType::UINT, true, false, false, false},
    {"RGB9E5", 4, 4, FormatType::FLOAT, true, false, false, false},
    {"DEPTH", 4, 1, FormatType::FLOAT, false, true, false, false},
    {"DEPTH_STENCIL", 5, 2, FormatType::FLOAT, false, true, true, false},
    {"BC1", 1, 3, FormatType::UNORM, false, false, false, true},
    {"BC1_ALPHA", 1, 4, FormatType::UNORM, true, false, false, true},
    {"BC1_SRGB", 1, 3, FormatType::UNORM, false, false, false, true},
    {"BC1_SRGB_ALPHA", 1, 4, FormatType::UNORM, true, false, false, true},
    {"BC2", 1, 4, FormatType::UNORM, true, false, false, true},
    {"BC2_SRGB", 1, 4, FormatType::UNORM, true, false, false, true},
    {"BC3", 1, 4, FormatType::UNORM, true, false, false, true},
    {"BC3_SRGB", 1, 4, FormatType::UNORM, true, false, false, true},
    {"BC4", 1, 1, FormatType::UNORM, false, false, false, true},
    {"BC4_SNORM", 1, 1, FormatType::SNORM, false, false, false, true},
    {"BC5", 1, 2, FormatType::UNORM, false, false, false, true},
    {"BC5_SNORM", 1, 2, FormatType::SNORM, false, false, false, true},
    {"BC6H_UF16", 1, 3, FormatType::UFLOAT, false, false, false, true},
    {"BC6H_SF16", 1, 3, FormatType::FLOAT, false, false, false, true},
    {"BC7", 1, 4, FormatType::UNORM, true, false, false, true},
    {"BC7_SRGB", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ETC_RGB8", 1, 3, FormatType::UNORM, false, false, false, true},
    {"ETC2_RGB8", 1, 3, FormatType::UNORM, false, false, false, true},
    {"ETC2_SRGB8", 1, 3, FormatType::UNORM, false, false, false, true},
    {"ETC2_RGB8_A1", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ETC2_SRGB8_A1", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ETC2_RGBA8", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ETC2_SRGB8_A8", 1, 4, FormatType::UNORM, true, false, false, true},
    {"EAC_R11", 1, 1, FormatType::UNORM, false, false, false, true},
    {"EAC_R11SN", 1, 1, FormatType::SNORM, false, false, false, true},
    {"EAC_RG11", 2, 2, FormatType::UNORM, false, false, false, true},
    {"EAC_RG11SN", 2, 2, FormatType::SNORM, false, false, false, true},
    {"PVRTC_RGB2", 2, 3, FormatType::UNORM, false, false, false, true},
    {"PVRTC_RGBA2", 2, 4, FormatType::UNORM, true, false, false, true},
    {"PVRTC_RGB4", 2, 3, FormatType::UNORM, false, false, false, true},
    {"PVRTC_RGBA4", 2, 4, FormatType::UNORM, true, false, false, true},
    {"PVRTC2_2BPP", 2, 4, FormatType::UNORM, true, false, false, true},
    {"PVRTC2_4BPP", 2, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_4X4", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_5X4", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_5X5", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_6X5", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_6X6", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_8X5", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_8X6", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_8X8", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_10X5", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_10X6", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_10X8", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_10X10", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_12X10", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_RGBA_12X12", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_4X4", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_5X4", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_5X5", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_6X5", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_6X6", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_8X5", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_8X6", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_8X8", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_10X5", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_10X6", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_10X8", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_10X10", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_12X10", 1, 4, FormatType::UNORM, true, false, false, true},
    {"ASTC_SRGBA_12X12", 1, 4, FormatType::UNORM, true, false, false, true},
};

// The enum number is the row number, so FORMAT_INFOS must list its rows in the order of Format. A
// number at or past FORMAT_COUNT falls back to row 0, UNKNOWN, with size 0 and all flags false.
// The reference is therefore valid for any input, and it points at static data that the caller
// does not own.
const FormatInfo& getFormatInfo(Format format) {
    const uint32_t index = toNumber(format);
    return FORMAT_INFOS[index < FORMAT_COUNT ? index : 0];
}

namespace {

// Bytes per compressed block: BC4, EAC R11 and the ETC/PVRTC RGB blocks are 64 bits, the
// two-channel and alpha blocks 128.
uint32_t compressedBlockBytes(Format format) {
    // Alpha alone does not decide the size: the BC1, ETC2 A1 and PVRTC formats with alpha are
    // listed at 8 bytes too, while three-channel BC6H takes the default. Call this for compressed
    // formats only, since a plain one such as RGBA8 would also get 16.
    switch (format) {
    case Format::BC1:
    case Format::BC1_ALPHA:
    case Format::BC1_SRGB:
    case Format::BC1_SRGB_ALPHA:
    case Format::BC4:
    case Format::BC4_SNORM:
    case Format::ETC_RGB8:
    case Format::ETC2_RGB8:
    case Format::ETC2_SRGB8:
    case Format::ETC2_RGB8_A1:
    case Format::ETC2_SRGB8_A1:
    case Format::EAC_R11:
    case Format::EAC_R11SN:
    case Format::PVRTC_RGB2:
    case Format::PVRTC_RGBA2:
    case Format::PVRTC_RGB4:
    case Format::PVRTC_RGBA4:
    case Format::PVRTC2_2BPP:
    case Format::PVRTC2_4BPP:
        return 8;
    // ASTC blocks land here whatever their footprint: 16 bytes over 4x4 pixels is 8 bits a pixel,
    // over 8x8 only 2.
    default:
        return 16;
    }
}

// Type sizes indexed by Type; matrices tightly packed.
constexpr uint32_t TYPE_SIZES[] = {
    0,                                          // UNKNOWN
    4, 8, 12, 16,                               // BOOL..BOOL4
    4, 8, 12, 16,                               // INT..INT4
    4, 8, 12, 16,                               // UINT..UINT4
    4, 8, 12, 16,                               // FLOAT..FLOAT4
    16, 24, 32, 24, 36, 48, 32, 48, 64,         // MAT2..MAT4
    4, 4, 4, 4, 4, 4,                           // SAMPLER1D..SAMPLER_CUBE
    0,                                          // SAMPLER
    0, 0, 0, 0, 0, 0,                           // TEXTURE1D..TEXTURE_CUBE
    0, 0, 0, 0, 0, 0,                           // IMAGE1D..IMAGE_CUBE
    0,                                          // SUBPASS_INPUT
};
// Ties only the number of entries to the enum. Sizes in the wrong order still compile, so a new
// size must go at the same position as its enumerator.
static_assert(std::size(TYPE_SIZES) == toNumber(Type::COUNT));

} // namespace

// Gives the block footprint in pixels, width first. Uncompressed formats get {1, 1}, so rounding
// an extent to the result leaves it unchanged for them.
FormatAlignment formatAlignment(Format format) {
    switch (format) {
    // 2-bit PVRTC blocks are 8 pixels wide and 4 high: 32 pixels at 2 bits make 64 bits, matching
    // the 8 bytes in compressedBlockBytes. They need their own case because the range test below
    // would otherwise give them {4, 4}.
    case Format::PVRTC_RGB2:
    case Format::PVRTC_RGBA2:
    case Format::PVRTC2_2BPP:
        return {8, 4};
    case Format::ASTC_RGBA_4X4:
    case Format::ASTC_SRGBA_4X4:
        return {4, 4};
    case Format::ASTC_RGBA_5X4:
    case Format::ASTC_SRGBA_5X4:
        return {5, 4};
    case Format::ASTC_RGBA_5X5:
    case Format::ASTC_SRGBA_5X5:
        return {5, 5};
    case Format::ASTC_RGBA_6X5:
    case Format::ASTC_SRGBA_6X5:
        return {6, 5};
    case Format::ASTC_RGBA_6X6:
    case Format::ASTC_SRGBA_6X6:
        return {6, 6};
    case Format::ASTC_RGBA_8X5:
    case Format::ASTC_SRGBA_8X5:
        return {8, 5};
    case Format::ASTC_RGBA_8X6:
    case Format::ASTC_SRGBA_8X6:
        return {8, 6};
    case Format::ASTC_RGBA_8X8:
    case Format::ASTC_SRGBA_8X8:
        return {8, 8};
    case Format::ASTC_RGBA_10X5:
    case Format::ASTC_SRGBA_10X5:
        return {10, 5};
    case Format::ASTC_RGBA_10X6:
    case Format::ASTC_SRGBA_10X6:
        return {10, 6};
    case Format::ASTC_RGBA_10X8:
    case Format::ASTC_SRGBA_10X8:
        return {10, 8};
    case Format::ASTC_RGBA_10X10:
    case Format::ASTC_SRGBA_10X10:
        return {10, 10};
    case Format::ASTC_RGBA_12X10:
    case Format::ASTC_SRGBA_12X10:
        return {12, 10};
    case Format::ASTC_RGBA_12X12:
    case Format::ASTC_SRGBA_12X12:
        return {12, 12};
    default:
        break;
    }
    // Relies on BC1 through PVRTC2_4BPP being contiguous in the enum. ASTC formats have their own
    // cases above; one added without a case would reach {1, 1} and be sized at a whole block per
    // pixel.
    const uint32_t value = toNumber(format);
    // BC, ETC, EAC and the 4-bit PVRTC formats.
    if (value >= toNumber(Format::BC1) && value <= toNumber(Format::PVRTC2_4BPP)) return {4, 4};
    return {1, 1};
}

// Returns the bytes of a single tightly packed image, without row padding or a mip chain. Depth
// multiplies whole slices for compressed formats too, so blocks are treated as flat.
uint32_t formatSize(Format format, uint32_t width, uint32_t height, uint32_t depth) {
    const FormatInfo& info = getFormatInfo(format);
    // Here size means bytes per pixel: RGBA8 at 64 x 32 x 1 gives 64 * 32 * 4 = 8192. Unknown and
    // out-of-range formats also leave here, with 0 from their row's size. For compressed formats
    // the row's size plays no part in the result.
    if (!info.isCompressed) return width * height * depth * info.size;
    const uint32_t value = toNumber(format);
    // Compressed formats outside this range have no footprint or block size in the helpers, so
    // they give 0 instead of a figure built from the helpers' defaults.
    if (value < toNumber(Format::BC1) || value > toNumber(Format::ASTC_SRGBA_12X12)) return 0;
    // An empty image has no blocks (the ceil below would wrap).
    if (width == 0 || height == 0) return 0;
    const FormatAlignment block = formatAlignment(format);
    // Rounds up, so a partly covered block counts as a whole one. With ASTC 6x6, width 12 gives 11
    // / 6 + 1 = 2 blocks and width 13 gives 12 / 6 + 1 = 3.
    const uint32_t blocksX = (width - 1) / block.width + 1;
    const uint32_t blocksY = (height - 1) / block.height + 1;
    // Going on with 13 x 6 x 1 in ASTC 6x6: 3 * 1 blocks of 16 bytes make 48. A 1 x 1 BC1 image
    // still takes a full block of 8 bytes, and depth 0 gives 0.
    return blocksX * blocksY * depth * compressedBlockBytes(format);
}

// Matrices carry no padding, so a 3x3 float matrix counts as 36 bytes, not the 48 it takes under
// std140. Samplers with a dimension give 4, while plain SAMPLER, textures, images and subpass
// inputs give 0.
uint32_t getTypeSize(Type type) {
    const uint32_t index = toNumber(type);
    // An out-of-range number gives 0, the same answer as UNKNOWN, so a caller cannot tell the two
    // apart.
    return index < std::size(TYPE_SIZES) ? TYPE_SIZES[index] : 0;
}

void BlendState::setTarget(uint32_t index, const BlendTarget& target) {
    // Comes before the resize, which takes its length straight from index.
    KS_FAIL_IF(index >= MAX_BLEND_TARGETS, , "BlendState::setTarget: index %u is not below %u",
               index, MAX_BLEND_TARGETS);
    // Targets may be set in any order, and skipped slots hold default blend targets: with one
    // target present, setting index 2 makes three and leaves slot 1 at its defaults. The list
    // never shrinks here.
    if (index >= targets.size()) targets.resize(index + 1);
    targets[index] = target;
}

} // namespace ks::gfx
