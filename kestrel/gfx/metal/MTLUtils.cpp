/*
 * Maps the engine's graphics enums and structs onto Metal's through switches, small lookup tables
 * and, where the numbering agrees, plain casts. The tables are constant and no state is kept
 * between calls, so the functions can be called in any order. Unmapped values yield a fallback
 * rather than stopping the program, and some of those cases also write a log line. Device limits
 * are reached in steps: the highest supported feature set gives a GPU family index, and that index
 * is what the limit functions take. For texture uploads, the format substitution and the pixel
 * expansion cover the same two three-channel formats and have to stay paired.
 */
#include "kestrel/gfx/metal/MTLUtils.h"

#include "kestrel/foundation/Log.h"
#include "platform-shims/metal/MTLDevice.h"

#include <array>
#include <cstdlib>
#include <cstring>

#define KS_METAL_UNIT "kestrel/renderer/gfx-metal/MTLUtils"
#include "kestrel/gfx/metal/detail/UnitName.h"

namespace ks::gfx::MTLUtils {

namespace {

// Metal pixel format of every Format, indexed by the enum; 0 where Metal has none.
constexpr std::array<uint32_t, FORMAT_COUNT> PIXEL_FORMATS = {
    0,   1,   0,   0,                                                     // UNKNOWN, A8, L8, LA8
    10,  12,  13,  0,   25,  0,   0,   55,  53,  54,                      // R8 ... R32I
    30,  32,  33,  34,  65,  63,  64,  0,   0,   0,                       // RG8 ... RG32I
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,                  // RGB8 ... RGB32I
    70,  80,  71,  72,  73,  74,  115, 113, 114, 125, 123, 124,           // RGBA8 ... RGBA32I
    0,   92,  0,   0,   0,   91,  93,                                     // R5G6B5 ... RGB9E5
    252, 260,                                                             // DEPTH, DEPTH_STENCIL
    0,   0,   0,   0,   0,   0,   0,   0,                                 // BC1 ... BC3_SRGB
    0,   0,   0,   0,   0,   0,   0,   0,                                 // BC4 ... BC7_SRGB
    0,   180, 181, 182, 183, 178, 179,                                    // ETC_RGB8, ETC2
    170, 172, 174, 176,                                                   // EAC
    160, 164, 162, 166, 0,   0,                                           // PVRTC, PVRTC2
    204, 205, 206, 207, 208, 210, 211, 212, 213, 214, 215, 216, 217, 218, // ASTC LDR
    186, 187, 188, 189, 190, 192, 193, 194, 195, 196, 197, 198, 199, 200, // ASTC sRGB
};
// The table is positional, so one entry too few or too many in a row shifts everything after it,
// and a short list would still compile with zeros at the end. These assertions pin entries in
// different rows, the last one near the end of the table, so that such a shift breaks the build
// instead of giving wrong formats.
static_assert(PIXEL_FORMATS[toNumber(Format::BGRA8)] == 80);
static_assert(PIXEL_FORMATS[toNumber(Format::DEPTH_STENCIL)] == 260);
static_assert(PIXEL_FORMATS[toNumber(Format::ETC2_RGB8)] == 180);
static_assert(PIXEL_FORMATS[toNumber(Format::ASTC_RGBA_8X5)] == 210);
static_assert(PIXEL_FORMATS[toNumber(Format::ASTC_SRGBA_12X12)] == 200);

// Indexed by the feature set number, whose order interleaves families and versions. It must stay
// in step with FAMILY_OF_FEATURE_SET: entry 11 here is GPUFamily4_v1, and entry 11 there is 3.
constexpr const char* FEATURE_SET_NAMES[16] = {
    "MTLFeatureSet_iOS_GPUFamily1_v1", "MTLFeatureSet_iOS_GPUFamily2_v1",
    "MTLFeatureSet_iOS_GPUFamily1_v2", "MTLFeatureSet_iOS_GPUFamily2_v2",
    "MTLFeatureSet_iOS_GPUFamily3_v1", "MTLFeatureSet_iOS_GPUFamily1_v3",
    "MTLFeatureSet_iOS_GPUFamily2_v3", "MTLFeatureSet_iOS_GPUFamily3_v2",
    "MTLFeatureSet_iOS_GPUFamily1_v4", "MTLFeatureSet_iOS_GPUFamily2_v4",
    "MTLFeatureSet_iOS_GPUFamily3_v3", "MTLFeatureSet_iOS_GPUFamily4_v1",
    "MTLFeatureSet_iOS_GPUFamily1_v5", "MTLFeatureSet_iOS_GPUFamily2_v5",
    "MTLFeatureSet_iOS_GPUFamily3_v4", "MTLFeatureSet_iOS_GPUFamily4_v2",
};

// Zero-based family for each feature set number, so the value is one less than the family in the
// name: number 4 is GPUFamily3_v1 and gives 2.
constexpr uint32_t FAMILY_OF_FEATURE_SET[16] = {0, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 0, 1, 2, 3};

// A normalised and a plain vertex format.
struct VertexPair {
    // The pairs below are written as `{normalized, plain}` and filled by position. Both members
    // have the same type, so swapping them would compile and silently exchange the two variants in
    // every `pick` call.
    mtl::VertexFormat normalized;
    mtl::VertexFormat plain;
};

} // namespace

// The bounds check comes before the table read, so an out-of-range enum value is logged and gives
// 0 just like a format Metal lacks. Three-channel formats need rgbaFormatFor first: RGB8 gives 0
// here, while its replacement RGBA8 gives 70.
mtl::PixelFormat mtlPixelFormat(Format format) {
    const uint32_t index = toNumber(format);
    const uint32_t value = index < FORMAT_COUNT ? PIXEL_FORMATS[index] : 0;
    if (value == 0) KS_LOG_ERROR_POS("Invalid pixel format %u", index);
    return static_cast<mtl::PixelFormat>(value);
}

// `normalized` only matters for the 8-bit, 16-bit and packed 10-bit formats; the float and 32-bit
// integer cases ignore it. RG8, for example, gives 7 when normalized and 1 when not, while R32F
// gives 28 either way.
mtl::VertexFormat mtlVertexFormat(Format format, bool normalized) {
    const auto pick = [normalized](VertexPair pair) {
        return normalized ? pair.normalized : pair.plain;
    };
    switch (format) {
    case Format::R32F: return 28;
    case Format::RG32F: return 29;
    case Format::RGB32F: return 30;
    case Format::RGBA32F: return 31;
    case Format::R32UI: return 36;
    case Format::RG32UI: return 37;
    case Format::RGB32UI: return 38;
    case Format::RGBA32UI: return 39;
    case Format::R32I: return 32;
    case Format::RG32I: return 33;
    case Format::RGB32I: return 34;
    case Format::RGBA32I: return 35;
    case Format::RG16F: return 25;
    case Format::RGB16F: return 26;
    case Format::RGBA16F: return 27;
    case Format::RG8: return pick({7, 1});
    case Format::RGB8: return pick({8, 2});
    case Format::RGBA8: return pick({9, 3});
    case Format::RG8I: return pick({10, 4});
    case Format::RGB8I: return pick({11, 5});
    case Format::RGBA8I: return pick({12, 6});
    case Format::RG16UI: return pick({19, 13});
    case Format::RGB16UI: return pick({20, 14});
    case Format::RGBA16UI: return pick({21, 15});
    case Format::RG16I: return pick({22, 16});
    case Format::RGB16I: return pick({23, 17});
    case Format::RGBA16I: return pick({24, 18});
    // BGRA8 has a mapping only in its normalized form. The plain form is logged and reported as
    // invalid.
    case Format::BGRA8:
        if (normalized) return 42;
        KS_LOG_ERROR_POS("Invalid metal vertex format %u", toNumber(format));
        return mtl::VertexFormatInvalid;
    // The packed formats are likewise accepted only as normalized, but here the plain form returns
    // the invalid format without a log line.
    case Format::RGB10A2: return normalized ? 40 : mtl::VertexFormatInvalid;
    case Format::RGB10A2UI: return normalized ? 41 : mtl::VertexFormatInvalid;
    default:
        KS_LOG_ERROR_POS("Invalid vertex format %u", toNumber(format));
        return mtl::VertexFormatInvalid;
    }
}

// The two enums number their factors differently, so the value goes through a table: engine factor
// 2 becomes Metal's 4. The limit of 10 is the last index of FACTORS, and both must grow together
// if a factor is added.
mtl::BlendFactor mtlBlendFactor(BlendFactor factor) {
    constexpr uint32_t FACTORS[11] = {0, 1, 4, 8, 5, 9, 2, 6, 3, 7, 10};
    const uint32_t index = toNumber(factor);
    if (index > 10) {
        KS_LOG_ERROR_POS("Unsupported blend factor %u", index);
        return mtl::BlendFactor::Zero;
    }
    return static_cast<mtl::BlendFactor>(FACTORS[index]);
}

// Relies on both enums using the same numbers from 0 to 4, so reordering BlendOp would change
// blending without any compile error. Larger values become 0, which is Add in Metal, and are not
// logged.
mtl::BlendOperation mtlBlendOperation(BlendOp op) {
    const uint32_t index = toNumber(op);
    return static_cast<mtl::BlendOperation>(index <= 4 ? index : 0);
}

// Metal puts red in the highest of the four bits and alpha in the lowest, so each channel is
// tested and set separately instead of casting the mask. R together with A gives 8 + 1 = 9.
mtl::ColorWriteMask mtlColorWriteMask(ColorMask mask) {
    const uint32_t bits = toNumber(mask);
    mtl::ColorWriteMask result = 0;
    if (bits & toNumber(ColorMask::R)) result |= 8;
    if (bits & toNumber(ColorMask::G)) result |= 4;
    if (bits & toNumber(ColorMask::B)) result |= 2;
    if (bits & toNumber(ColorMask::A)) result |= 1;
    return result;
}

mtl::CullMode mtlCullMode(CullMode mode) {
    switch (mode) {
    case CullMode::NONE: return mtl::CullMode::None;
    case CullMode::BACK: return mtl::CullMode::Back;
    default: return mtl::CullMode::Front;
    }
}

mtl::Winding mtlWinding(bool isFrontFaceCCW) {
    return isFrontFaceCCW ? mtl::Winding::CounterClockwise : mtl::Winding::Clockwise;
}

// Metal can fill triangles or draw their edges but has no point mode, so POINT falls back to lines
// with a warning on each call.
mtl::TriangleFillMode mtlTriangleFillMode(PolygonMode mode) {
    switch (mode) {
    case PolygonMode::LINE: return mtl::TriangleFillMode::Lines;
    case PolygonMode::POINT:
        KS_LOG_WARNING("Metal doesn't support PolygonMode::POINT, translate to PolygonMode::LINE.");
        return mtl::TriangleFillMode::Lines;
    default: return mtl::TriangleFillMode::Fill;
    }
}

// With Clamp, fragments outside the near and far planes are kept and their depth is limited to the
// range; with Clip they are discarded.
mtl::DepthClipMode mtlDepthClipMode(bool isDepthClip) {
    return isDepthClip ? mtl::DepthClipMode::Clip : mtl::DepthClipMode::Clamp;
}

// A direct cast that depends on both enums sharing the numbers 0 to 7. Anything above becomes 0,
// which in Metal is the function that never passes.
mtl::CompareFunction mtlCompareFunction(ComparisonFunc func) {
    const uint32_t value = toNumber(func);
    return static_cast<mtl::CompareFunction>(value <= 7 ? value : 0);
}

// Only the first two operations trade places between the enums (0 becomes 1, 1 becomes 0); 2 to 7
// keep their number. An out-of-range value gives 1, which is Zero in Metal, not Keep.
mtl::StencilOperation mtlStencilOperation(StencilOp op) {
    constexpr uint32_t OPERATIONS[8] = {1, 0, 2, 3, 4, 5, 6, 7};
    const uint32_t index = toNumber(op);
    return static_cast<mtl::StencilOperation>(index <= 7 ? OPERATIONS[index] : 1);
}

mtl::PrimitiveType mtlPrimitiveType(PrimitiveMode mode) {
    switch (mode) {
    case PrimitiveMode::POINT_LIST: return mtl::PrimitiveType::Point;
    case PrimitiveMode::LINE_LIST: return mtl::PrimitiveType::Line;
    case PrimitiveMode::LINE_STRIP: return mtl::PrimitiveType::LineStrip;
    // The substitute takes vertices in pairs: four vertices draw the segments 0-1 and 2-3, not a
    // closed outline of four edges.
    case PrimitiveMode::LINE_LOOP:
        KS_LOG_ERROR_POS(
            "Metal doesn't support PrimitiveMode::LINE_LOOP. Translate to "
            "PrimitiveMode::LINE_LIST.");
        return mtl::PrimitiveType::Line;
    case PrimitiveMode::TRIANGLE_STRIP: return mtl::PrimitiveType::TriangleStrip;
    default: return mtl::PrimitiveType::Triangle;
    }
}

// The tests are independent and add their bits to Unknown, which is 0 in Metal, so a texture with
// several uses gets the union of their rights.
mtl::TextureUsage mtlTextureUsage(TextureUsageBit usage) {
    if (usage == TextureUsageBit::NONE) return mtl::TextureUsageUnknown;
    mtl::TextureUsage result = mtl::TextureUsageUnknown;
    if (hasFlag(usage, TextureUsageBit::TRANSFER_SRC | TextureUsageBit::SAMPLED |
                           TextureUsageBit::INPUT_ATTACHMENT)) {
        result |= mtl::TextureUsageShaderRead;
    }
    if (hasFlag(usage, TextureUsageBit::TRANSFER_DST | TextureUsageBit::STORAGE)) {
        result |= mtl::TextureUsageShaderWrite;
    }
    if (hasFlag(usage,
                TextureUsageBit::COLOR_ATTACHMENT | TextureUsageBit::DEPTH_STENCIL_ATTACHMENT)) {
        // Attachments are granted shader writes as well as rendering, so passes can write them
        // from a shader without separate STORAGE usage.
        result |= mtl::TextureUsageRenderTarget | mtl::TextureUsageShaderWrite;
    }
    return result;
}

mtl::TextureType mtlTextureType(TextureType type) {
    switch (type) {
    case TextureType::TEX2D: return mtl::TextureType::Type2D;
    case TextureType::TEX3D: return mtl::TextureType::Type3D;
    case TextureType::CUBE: return mtl::TextureType::TypeCube;
    case TextureType::TEX1D_ARRAY: return mtl::TextureType::Type1DArray;
    case TextureType::TEX2D_ARRAY: return mtl::TextureType::Type2DArray;
    default: return mtl::TextureType::Type1D;
    }
}

// The enum's numeric value is used as the sample count itself, so its enumerators must keep the
// real counts.
uint64_t mtlSampleCount(SampleCount count) { return toNumber(count); }

mtl::SamplerAddressMode mtlSamplerAddressMode(Address mode) {
    switch (mode) {
    case Address::WRAP: return mtl::SamplerAddressMode::Repeat;
    case Address::MIRROR: return mtl::SamplerAddressMode::MirrorRepeat;
    default: return mtl::SamplerAddressMode::ClampToEdge;
    }
}

mtl::SamplerMinMagFilter mtlSamplerMinMagFilter(Filter filter) {
    return filter == Filter::LINEAR || filter == Filter::ANISOTROPIC
               ? mtl::SamplerMinMagFilter::Linear
               : mtl::SamplerMinMagFilter::Nearest;
}

// Unlike the min/mag filter, which falls back to Nearest, an unlisted filter here turns mipmapping
// off, so only the base level is sampled.
mtl::SamplerMipFilter mtlSamplerMipFilter(Filter filter) {
    switch (filter) {
    case Filter::POINT: return mtl::SamplerMipFilter::Nearest;
    case Filter::LINEAR:
    case Filter::ANISOTROPIC: return mtl::SamplerMipFilter::Linear;
    default: return mtl::SamplerMipFilter::NotMipmapped;
    }
}

// DontCare leaves the attachment's contents undefined at the start of the pass, so an attachment
// whose old pixels matter must ask for LOAD explicitly.
mtl::LoadAction mtlLoadAction(LoadOp op) {
    switch (op) {
    case LoadOp::LOAD: return mtl::LoadAction::Load;
    case LoadOp::CLEAR: return mtl::LoadAction::Clear;
    default: return mtl::LoadAction::DontCare;
    }
}

mtl::StoreAction mtlStoreAction(StoreOp op) {
    return op == StoreOp::STORE ? mtl::StoreAction::Store : mtl::StoreAction::DontCare;
}

mtl::MultisampleDepthResolveFilter mtlDepthResolveFilter(ResolveMode mode) {
    switch (mode) {
    case ResolveMode::MIN: return mtl::MultisampleDepthResolveFilter::Min;
    case ResolveMode::MAX: return mtl::MultisampleDepthResolveFilter::Max;
    default: return mtl::MultisampleDepthResolveFilter::Sample0;
    }
}

// Every mode except SAMPLE_ZERO takes the stencil from the sample the depth resolve selected. With
// MIN or MAX, depth and stencil therefore come from the same sample of the pixel.
mtl::MultisampleStencilResolveFilter mtlStencilResolveFilter(ResolveMode mode) {
    return mode == ResolveMode::SAMPLE_ZERO
               ? mtl::MultisampleStencilResolveFilter::Sample0
               : mtl::MultisampleStencilResolveFilter::DepthResolvedSample;
}

// Private storage cannot be reached by the CPU, so it is chosen only when DEVICE is set and HOST
// is not. DEVICE with HOST, HOST alone and no flags at all give shared storage.
mtl::ResourceOptions mtlResourceStorageMode(MemoryUsageBit usage) {
    const bool deviceOnly =
        hasFlag(usage, MemoryUsageBit::DEVICE) && !hasFlag(usage, MemoryUsageBit::HOST);
    return deviceOnly ? mtl::ResourceStorageModePrivate : mtl::ResourceStorageModeShared;
}

mtl::ClearColor mtlClearColor(const Color& color) {
    return {double(color.x), double(color.y), double(color.z), double(color.w)};
}

mtl::Viewport mtlViewport(const Viewport& viewport) {
    return {double(viewport.left),   double(viewport.top),      double(viewport.width),
            double(viewport.height), double(viewport.minDepth), double(viewport.maxDepth)};
}

mtl::ScissorRect mtlScissorRect(const Rect& rect) {
    // x and y are signed: a negative origin wraps as the platform's unsigned field would.
    return {static_cast<uint64_t>(static_cast<int64_t>(rect.x)),
            static_cast<uint64_t>(static_cast<int64_t>(rect.y)), uint64_t{rect.width},
            uint64_t{rect.height}};
}

bool isFramebufferFetchSupported() { return true; }

// Must list the same formats as expandToRGBA. If only one of them changed, the texture's pixel
// size would no longer match the uploaded data.
Format rgbaFormatFor(Format format) {
    if (format == Format::RGB8) return Format::RGBA8;
    if (format == Format::RGB32F) return Format::RGBA32F;
    return format;
}

// Comparing the result with `pixels` tells the caller whether there is a buffer to free: they are
// equal when the format needs no expansion and also when the allocation failed.
const uint8_t* expandToRGBA(const uint8_t* pixels, uint32_t pixelCount, Format format) {
    if (format == Format::RGB32F) {
        // The count is widened to size_t before multiplying, because 32-bit arithmetic would wrap
        // to 0 at 2^28 pixels of 16 bytes.
        auto* out = static_cast<uint8_t*>(std::malloc(size_t{pixelCount} * 16));
        if (out == nullptr) {
            KS_LOG_WARNING("Failed to alloc memory in convertRGB32FToRGBA32F().");
            return pixels;
        }
        constexpr float ONE = 1.0F;
        for (size_t i = 0; i < pixelCount; ++i) {
            // Pixel 1 is read from bytes 12 to 23 and written to 16 to 27, with its alpha in 28 to
            // 31. Copying bytes means neither buffer has to be read or written through a float
            // pointer, so the source needs no float alignment.
            std::memcpy(out + i * 16, pixels + i * 12, 12);
            std::memcpy(out + i * 16 + 12, &ONE, 4);
        }
        return out;
    }
    if (format == Format::RGB8) {
        auto* out = static_cast<uint8_t*>(std::malloc(size_t{pixelCount} * 4));
        if (out == nullptr) {
            KS_LOG_WARNING("Failed to alloc memory in convertRGB8ToRGBA8().");
            return pixels;
        }
        for (size_t i = 0; i < pixelCount; ++i) {
            std::memcpy(out + i * 4, pixels + i * 3, 3);
            // 255 is full opacity for an 8-bit channel. For pixel 1, source bytes 3 to 5 go to 4
            // to 6 and this writes byte 7.
            out[i * 4 + 3] = 255;
        }
        return out;
    }
    return pixels;
}

uint32_t bytesPerRow(Format format, uint32_t width) {
    // One row of blocks, the same pitch uploads use (ETC2 rows round up, PVRTC keeps its size).
    return formatSize(format, width, 1, 1);
}

// Classifies by the Metal value, not the engine enum, so the ranges below refer to the numbers in
// PIXEL_FORMATS. ASTC_SRGBA_12X12 maps to 200, falls in 186 to 218 and is refused; BGRA8 maps to
// 80 and is accepted. A format without a Metal equivalent is refused without the log line
// mtlPixelFormat would write.
bool canGenerateMipmaps(Format format) {
    const uint32_t index = toNumber(format);
    const uint32_t value = index < FORMAT_COUNT ? PIXEL_FORMATS[index] : 0;
    if (value == 0) return false;
    const bool astc = value >= 186 && value <= 218;
    const bool pvrtc = value >= 160 && value <= 167;
    const bool etcEac = value >= 170 && value <= 183;
    return !(astc || pvrtc || etcEac || value == 240 || value == 241);
}

uint64_t highestFeatureSet(const mtl::Device& device) {
    // Counts down so that the first supported number is the highest. The loop ends at 1 because
    // the counter is unsigned: a condition of `>= 0` would always hold, and 0 would wrap to a huge
    // number.
    for (uint64_t featureSet = 15; featureSet >= 1; --featureSet) {
        if (device.supportsFeatureSet(featureSet)) return featureSet;
    }
    device.supportsFeatureSet(0); // asked for completeness; 0 whatever the answer
    return 0;
}

// Unknown feature sets count as index 0, which leads to the lowest limits in the functions below.
uint32_t gpuFamilyIndex(uint64_t featureSet) {
    return featureSet < 16 ? FAMILY_OF_FEATURE_SET[featureSet] : 0;
}

const char* featureSetName(uint64_t featureSet) {
    return featureSet < 16 ? FEATURE_SET_NAMES[featureSet] : "Invalid metal feature set";
}

uint32_t maxVertexAttributes(uint32_t /*family*/) { return 31; }

// The argument is the zero-based index, not the family number in the feature set's name: feature
// set 11, GPUFamily4_v1, has index 3 and gets 96.
uint32_t maxTextureUnits(uint32_t family) {
    if (family == 3 || family == 4) return 96;
    if (family >= 5 && family <= 7) return 128;
    return 31;
}

uint32_t maxSamplerUnits(uint32_t /*family*/) { return 16; }

uint32_t maxBufferBindingIndex(uint32_t /*family*/) { return 31; }

// Index 2, the third family, is the first to get 16384. An index above 7 drops back to the smaller
// limit.
uint32_t maxTextureSize(uint32_t family) { return family >= 2 && family <= 7 ? 16384 : 8192; }

uint32_t maxCubeMapTextureSize(uint32_t family) { return maxTextureSize(family); }

// Only index 0 is held to four colour targets within the 0 to 7 range.
uint32_t maxColorRenderTargets(uint32_t family) { return family >= 1 && family <= 7 ? 8 : 4; }

uint32_t minBufferOffsetAlignment(uint32_t /*family*/) { return 256; }

uint32_t maxThreadsPerGroup(uint32_t family) { return family >= 3 && family <= 7 ? 1024 : 512; }

// The one limit here that shrinks for later families: 14 at indexes 6 and 7, 31 elsewhere.
uint32_t maxUniformBufferBindings(uint32_t family) { return family == 6 || family == 7 ? 14 : 31; }

// True from index 2 upwards, with no upper bound, unlike the size limits above. Feature set 3 has
// index 1 and gives false; feature set 4 has index 2 and gives true.
bool isIndirectDrawSupported(uint32_t family) { return family > 1; }

bool isSamplerCompareSupported(uint32_t family) { return family > 1; }

} // namespace ks::gfx::MTLUtils

#include "kestrel/gfx/metal/detail/UnitNameEnd.h"
