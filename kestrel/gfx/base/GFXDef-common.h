/*
 * Defines the value vocabulary of the graphics layer: enums, flag sets, the pixel-format table
 * with its size arithmetic, and the plain records from which graphics objects are built. Callers
 * fill in a record, whose members start at usable or clearly empty defaults, and hand it to the
 * matching object. Several enums double as table indices or bit positions, so their numbers are
 * part of the contract. Object pointers inside records are raw and keep nothing alive. The barrier
 * records at the end have an exact memory layout because they are hashed whole.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ks::gfx {

// Forward declarations are enough because the records hold these classes by pointer, and this
// header need not include theirs.
class GFXObject;
class Device;
class Swapchain;
class Queue;
class QueryPool;
class CommandBuffer;
class Buffer;
class Texture;
class Sampler;
class Shader;
class InputAssembler;
class RenderPass;
class Framebuffer;
class DescriptorSetLayout;
class DescriptorSet;
class PipelineLayout;
class PipelineState;
class GeneralBarrier;
class TextureBarrier;
class BufferBarrier;

// Gives an enum's value in its underlying type, for indexing, shifting and bit work that a scoped
// enum does not allow by itself. Being constexpr, it also serves in the static_asserts below.
template <typename E>
constexpr std::underlying_type_t<E> toNumber(E value) {
    return static_cast<std::underlying_type_t<E>>(value);
}

// Flag sets keep any OR of their bits, including bits no member names (scripts send numbers).
#define KS_GFX_FLAG_OPS(T)                                                                \
    constexpr T operator|(T a, T b) { return T(toNumber(a) | toNumber(b)); }              \
    constexpr T operator&(T a, T b) { return T(toNumber(a) & toNumber(b)); }              \
    constexpr T operator^(T a, T b) { return T(toNumber(a) ^ toNumber(b)); }              \
    constexpr T operator~(T a) { return T(~toNumber(a)); }                                \
    constexpr T& operator|=(T& a, T b) { return a = a | b; }                              \
    constexpr T& operator&=(T& a, T b) { return a = a & b; }                              \
    constexpr T& operator^=(T& a, T b) { return a = a ^ b; }                              \
    constexpr bool hasFlag(T set, T bit) { return (toNumber(set) & toNumber(bit)) != 0; } \
    constexpr bool hasAllFlags(T set, T bits) {                                           \
        return (toNumber(set) & toNumber(bits)) == toNumber(bits);                        \
    }

// Marks "no binding" or "no attachment", since 0 is a valid index and cannot mean absence.
constexpr uint32_t INVALID_BINDING = 0xFFFFFFFFU;

// Each graphics object passes its own value to the GFXObject constructor. The numbers are written
// out so that inserting a kind does not shift the others.
enum class ObjectType : uint32_t {
    UNKNOWN = 0,
    SWAPCHAIN = 1,
    BUFFER = 2,
    TEXTURE = 3,
    RENDER_PASS = 4,
    FRAMEBUFFER = 5,
    SAMPLER = 6,
    SHADER = 7,
    DESCRIPTOR_SET_LAYOUT = 8,
    PIPELINE_LAYOUT = 9,
    PIPELINE_STATE = 10,
    DESCRIPTOR_SET = 11,
    INPUT_ASSEMBLER = 12,
    COMMAND_BUFFER = 13,
    QUEUE = 14,
    QUERY_POOL = 15,
    GENERAL_BARRIER = 16,
    TEXTURE_BARRIER = 17,
    BUFFER_BARRIER = 18,
};

// The value of a format is its row in FORMAT_INFOS, and the size helpers test ranges of values. A
// new format therefore needs its row at the same position, and a compressed one must stay within
// the compressed run.
enum class Format : uint32_t {
    UNKNOWN,
    A8,
    L8,
    LA8,
    R8,
    R8SN,
    R8UI,
    R8I,
    R16F,
    R16UI,
    R16I,
    R32F,
    R32UI,
    R32I,
    RG8,
    RG8SN,
    RG8UI,
    RG8I,
    RG16F,
    RG16UI,
    RG16I,
    RG32F,
    RG32UI,
    RG32I,
    RGB8,
    SRGB8,
    RGB8SN,
    RGB8UI,
    RGB8I,
    RGB16F,
    RGB16UI,
    RGB16I,
    RGB32F,
    RGB32UI,
    RGB32I,
    RGBA8,
    BGRA8,
    SRGB8_A8,
    RGBA8SN,
    RGBA8UI,
    RGBA8I,
    RGBA16F,
    RGBA16UI,
    RGBA16I,
    RGBA32F,
    RGBA32UI,
    RGBA32I,
    R5G6B5,
    R11G11B10F,
    RGB5A1,
    RGBA4,
    RGB10A2,
    RGB10A2UI,
    RGB9E5,
    DEPTH,
    DEPTH_STENCIL,
    // The compressed run starts here at 56 and continues without a gap to ASTC_SRGBA_12X12 at 116.
    // Formats up to PVRTC2_4BPP, 88, use 4x4 blocks unless formatAlignment names them separately.
    BC1,
    BC1_ALPHA,
    BC1_SRGB,
    BC1_SRGB_ALPHA,
    BC2,
    BC2_SRGB,
    BC3,
    BC3_SRGB,
    BC4,
    BC4_SNORM,
    BC5,
    BC5_SNORM,
    BC6H_UF16,
    BC6H_SF16,
    BC7,
    BC7_SRGB,
    ETC_RGB8,
    ETC2_RGB8,
    ETC2_SRGB8,
    ETC2_RGB8_A1,
    ETC2_SRGB8_A1,
    ETC2_RGBA8,
    ETC2_SRGB8_A8,
    EAC_R11,
    EAC_R11SN,
    EAC_RG11,
    EAC_RG11SN,
    PVRTC_RGB2,
    PVRTC_RGBA2,
    PVRTC_RGB4,
    PVRTC_RGBA4,
    PVRTC2_2BPP,
    PVRTC2_4BPP,
    ASTC_RGBA_4X4,
    ASTC_RGBA_5X4,
    ASTC_RGBA_5X5,
    ASTC_RGBA_6X5,
    ASTC_RGBA_6X6,
    ASTC_RGBA_8X5,
    ASTC_RGBA_8X6,
    ASTC_RGBA_8X8,
    ASTC_RGBA_10X5,
    ASTC_RGBA_10X6,
    ASTC_RGBA_10X8,
    ASTC_RGBA_10X10,
    ASTC_RGBA_12X10,
    ASTC_RGBA_12X12,
    ASTC_SRGBA_4X4,
    ASTC_SRGBA_5X4,
    ASTC_SRGBA_5X5,
    ASTC_SRGBA_6X5,
    ASTC_SRGBA_6X6,
    ASTC_SRGBA_8X5,
    ASTC_SRGBA_8X6,
    ASTC_SRGBA_8X8,
    ASTC_SRGBA_10X5,
    ASTC_SRGBA_10X6,
    ASTC_SRGBA_10X8,
    ASTC_SRGBA_10X10,
    ASTC_SRGBA_12X10,
    ASTC_SRGBA_12X12,
    // One past the last format, 117, which is also the length of the table.
    COUNT,
};
// Stops the build when an insertion or removal shifts the numbering.
static_assert(toNumber(Format::ASTC_SRGBA_12X12) == 116);
constexpr uint32_t FORMAT_COUNT = toNumber(Format::COUNT);

// How a format's channel values are to be read. The sRGB formats are listed as UNORM in the table,
// so the type alone does not reveal an sRGB encoding.
enum class FormatType : uint32_t {
    NONE = 0,
    UNORM = 1,
    SNORM = 2,
    UINT = 3,
    INT = 4,
    UFLOAT = 5,
    FLOAT = 6,
};

// The value indexes the size table behind getTypeSize, so the order here must match the order of
// the rows there.
enum class Type : uint32_t {
    UNKNOWN,
    BOOL,
    BOOL2,
    BOOL3,
    BOOL4,
    INT,
    INT2,
    INT3,
    INT4,
    UINT,
    UINT2,
    UINT3,
    UINT4,
    FLOAT,
    FLOAT2,
    FLOAT3,
    FLOAT4,
    // Matrix sizes are tightly packed: MAT2X3 counts 24 bytes and MAT3 36, with no padding of
    // columns to 16 bytes. Code that lays out uniform blocks by other rules must add its own
    // padding.
    MAT2,
    MAT2X3,
    MAT2X4,
    MAT3X2,
    MAT3,
    MAT3X4,
    MAT4X2,
    MAT4X3,
    MAT4,
    SAMPLER1D,
    SAMPLER1D_ARRAY,
    SAMPLER2D,
    SAMPLER2D_ARRAY,
    SAMPLER3D,
    SAMPLER_CUBE,
    SAMPLER,
    TEXTURE1D,
    TEXTURE1D_ARRAY,
    TEXTURE2D,
    TEXTURE2D_ARRAY,
    TEXTURE3D,
    TEXTURE_CUBE,
    IMAGE1D,
    IMAGE1D_ARRAY,
    IMAGE2D,
    IMAGE2D_ARRAY,
    IMAGE3D,
    IMAGE_CUBE,
    SUBPASS_INPUT,
    COUNT,
};
// Together with the size assert beside the table, this keeps the numbering and the rows in step.
static_assert(toNumber(Type::SUBPASS_INPUT) == 45);

enum class BufferUsageBit : uint32_t {
    NONE = 0,
    TRANSFER_SRC = 0x1,
    TRANSFER_DST = 0x2,
    INDEX = 0x4,
    VERTEX = 0x8,
    UNIFORM = 0x10,
    STORAGE = 0x20,
    INDIRECT = 0x40,
};
// The operators work on one enum type at a time, so mixing two flag sets does not compile. hasFlag
// given several bits is true when any of them is set, hasAllFlags when all are. With NONE they
// differ: hasFlag gives false and hasAllFlags gives true.
KS_GFX_FLAG_OPS(BufferUsageBit)

enum class BufferFlagBit : uint32_t {
    NONE = 0,
    // Asks for a host-side area that write can fill and flush can send. When the backend supplies
    // no staging address, Buffer allocates a zero-filled one itself.
    ENABLE_STAGING_WRITE = 0x1,
};
KS_GFX_FLAG_OPS(BufferFlagBit)

enum class MemoryUsageBit : uint32_t {
    NONE = 0,
    DEVICE = 0x1,
    // Host memory adds HOST_READ or HOST_WRITE to a buffer's access flags, depending on the
    // declared access.
    HOST = 0x2,
};
KS_GFX_FLAG_OPS(MemoryUsageBit)

enum class MemoryAccessBit : uint32_t {
    NONE = 0,
    // Despite its name, hasFlag with this bit is also true for READ_WRITE; compare with == to find
    // resources that are read and not written.
    READ_ONLY = 0x1,
    WRITE_ONLY = 0x2,
    READ_WRITE = 0x3,
};
KS_GFX_FLAG_OPS(MemoryAccessBit)

enum class TextureType : uint32_t {
    TEX1D = 0,
    TEX2D = 1,
    TEX3D = 2,
    CUBE = 3,
    TEX1D_ARRAY = 4,
    TEX2D_ARRAY = 5,
};

enum class TextureUsageBit : uint32_t {
    // For getAccessFlags, a texture with no usage at all is one being presented.
    NONE = 0,
    TRANSFER_SRC = 0x1,
    TRANSFER_DST = 0x2,
    SAMPLED = 0x4,
    STORAGE = 0x8,
    COLOR_ATTACHMENT = 0x10,
    DEPTH_STENCIL_ATTACHMENT = 0x20,
    // Valid only together with COLOR_ATTACHMENT or DEPTH_STENCIL_ATTACHMENT, and with read access;
    // getAccessFlags refuses it otherwise.
    INPUT_ATTACHMENT = 0x40,
    SHADING_RATE = 0x80,
};
KS_GFX_FLAG_OPS(TextureUsageBit)

enum class TextureFlagBit : uint32_t {
    NONE = 0,
    // The bits are not consecutive, so a new flag needs a check against the existing numbers, not
    // just the next line's position.
    GEN_MIPMAP = 0x1,
    LAZILY_ALLOCATED = 0x10,
    MUTABLE_VIEW_FORMAT = 0x40,
};
KS_GFX_FLAG_OPS(TextureFlagBit)

enum class SampleCount : uint32_t {
    // The value is the number of samples itself, so X8 converts to 8 and not to an exponent.
    X1 = 1,
    X2 = 2,
    X4 = 4,
    X8 = 8,
    X16 = 16,
    X32 = 32,
    X64 = 64,
};

enum class Filter : uint32_t {
    // As a mip filter this is the sampler default.
    NONE = 0,
    POINT = 1,
    LINEAR = 2,
    ANISOTROPIC = 3,
};

enum class Address : uint32_t {
    WRAP = 0,
    MIRROR = 1,
    CLAMP = 2,
    BORDER = 3,
};

enum class ComparisonFunc : uint32_t {
    NEVER = 0,
    LESS = 1,
    EQUAL = 2,
    LESS_EQUAL = 3,
    GREATER = 4,
    NOT_EQUAL = 5,
    GREATER_EQUAL = 6,
    ALWAYS = 7,
};

enum class StencilOp : uint32_t {
    // Zero is a real operation here, while the depth-stencil defaults use KEEP, which is 1.
    // Clearing a state's memory to zero therefore does not give the default state.
    ZERO = 0,
    KEEP = 1,
    REPLACE = 2,
    INCR = 3,
    DECR = 4,
    INVERT = 5,
    INCR_WRAP = 6,
    DECR_WRAP = 7,
};

// Carried through command buffers unchanged; no backend interprets it.
enum class StencilFace : uint32_t {
    FRONT = 0x1,
    BACK = 0x2,
    // Equal to FRONT | BACK, so hasFlag finds either face in it.
    ALL = 0x3,
};
KS_GFX_FLAG_OPS(StencilFace)

enum class BlendFactor : uint32_t {
    ZERO = 0,
    ONE = 1,
    SRC_ALPHA = 2,
    DST_ALPHA = 3,
    ONE_MINUS_SRC_ALPHA = 4,
    ONE_MINUS_DST_ALPHA = 5,
    SRC_COLOR = 6,
    DST_COLOR = 7,
    ONE_MINUS_SRC_COLOR = 8,
    ONE_MINUS_DST_COLOR = 9,
    SRC_ALPHA_SATURATE = 10,
};

enum class BlendOp : uint32_t {
    ADD = 0,
    SUB = 1,
    REV_SUB = 2,
    MIN = 3,
    MAX = 4,
};

enum class ColorMask : uint32_t {
    NONE = 0,
    R = 0x1,
    G = 0x2,
    B = 0x4,
    A = 0x8,
    // The four channel bits together, which is what a blend target starts with.
    ALL = 0xF,
};
KS_GFX_FLAG_OPS(ColorMask)

enum class CullMode : uint32_t {
    NONE = 0,
    FRONT = 1,
    BACK = 2,
};

enum class PolygonMode : uint32_t {
    FILL = 0,
    POINT = 1,
    LINE = 2,
};

// Stored in rasterizer states; no backend reads it.
enum class ShadeModel : uint32_t {
    GOURAUD = 0,
    FLAT = 1,
};

enum class PrimitiveMode : uint32_t {
    POINT_LIST = 0,
    LINE_LIST = 1,
    LINE_STRIP = 2,
    LINE_LOOP = 3,
    // The numbers jump from 3 to 7, so a table indexed by this enum needs gaps or a switch.
    TRIANGLE_LIST = 7,
    TRIANGLE_STRIP = 8,
};

// Stored in pipeline states and exposed to scripts; no backend reads the bits.
enum class DynamicStateFlagBit : uint32_t {
    NONE = 0,
    LINE_WIDTH = 0x1,
    DEPTH_BIAS = 0x2,
    BLEND_CONSTANTS = 0x4,
    DEPTH_BOUNDS = 0x8,
    STENCIL_WRITE_MASK = 0x10,
    STENCIL_COMPARE_MASK = 0x20,
};
KS_GFX_FLAG_OPS(DynamicStateFlagBit)

enum class ShaderStageFlagBit : uint32_t {
    NONE = 0,
    // The access-flag code shifts these bits straight into its key, so renumbering a stage also
    // means changing the key's stage bits.
    VERTEX = 0x1,
    CONTROL = 0x2,
    EVALUATION = 0x4,
    GEOMETRY = 0x8,
    FRAGMENT = 0x10,
    COMPUTE = 0x20,
    // The six stage bits together; used as a mask, it strips bits that no stage names.
    ALL = 0x3F,
};
KS_GFX_FLAG_OPS(ShaderStageFlagBit)

enum class DescriptorType : uint32_t {
    // One bit per kind, so code can test a descriptor against a group, for example
    // hasFlag(UNIFORM_BUFFER | DYNAMIC_UNIFORM_BUFFER, type).
    UNKNOWN = 0,
    UNIFORM_BUFFER = 0x1,
    DYNAMIC_UNIFORM_BUFFER = 0x2,
    STORAGE_BUFFER = 0x4,
    DYNAMIC_STORAGE_BUFFER = 0x8,
    SAMPLER_TEXTURE = 0x10,
    SAMPLER = 0x20,
    TEXTURE = 0x40,
    STORAGE_IMAGE = 0x80,
    INPUT_ATTACHMENT = 0x100,
};
KS_GFX_FLAG_OPS(DescriptorType)

enum class LoadOp : uint32_t {
    // Value 0 keeps the previous contents, yet attachments default to CLEAR, so preserving an
    // image between passes has to be asked for.
    LOAD = 0,
    CLEAR = 1,
    DISCARD = 2,
};

enum class StoreOp : uint32_t {
    STORE = 0,
    DISCARD = 1,
};

enum class ResolveMode : uint32_t {
    NONE = 0,
    SAMPLE_ZERO = 1,
    AVERAGE = 2,
    MIN = 3,
    MAX = 4,
};

// Values other than FULL are chosen by the render graph and pass through unchanged.
enum class BarrierType : uint32_t {
    FULL = 0,
    SPLIT_BEGIN = 1,
    SPLIT_END = 2,
};

enum class PipelineBindPoint : uint32_t {
    GRAPHICS = 0,
    COMPUTE = 1,
};

enum class QueueType : uint32_t {
    GRAPHICS = 0,
    COMPUTE = 1,
    TRANSFER = 2,
};

enum class QueryType : uint32_t {
    OCCLUSION = 0,
    PIPELINE_STATISTICS = 1,
    TIMESTAMP = 2,
};

enum class CommandBufferType : uint32_t {
    // Also what CommandBuffer::destroy resets the type to, through the number 0.
    PRIMARY = 0,
    SECONDARY = 1,
};

enum class SurfaceTransform : uint32_t {
    IDENTITY = 0,
    ROTATE_90 = 1,
    ROTATE_180 = 2,
    ROTATE_270 = 3,
};

enum class VsyncMode : uint32_t {
    OFF = 0,
    ON = 1,
    RELAXED = 2,
    MAILBOX = 3,
    HALF = 4,
};

enum class API : uint32_t {
    UNKNOWN = 0,
    // Keeps its explicit number; the values between UNKNOWN and this one are not named.
    METAL = 3,
};

enum class FormatFeatureBit : uint32_t {
    NONE = 0,
    RENDER_TARGET = 0x1,
    SAMPLED_TEXTURE = 0x2,
    LINEAR_FILTER = 0x4,
    STORAGE_TEXTURE = 0x8,
    VERTEX_ATTRIBUTE = 0x10,
};
KS_GFX_FLAG_OPS(FormatFeatureBit)

// Index into the device's feature array; only ELEMENT_INDEX_UINT is read by engine code.
enum class Feature : uint32_t {
    ELEMENT_INDEX_UINT = 0,
    INSTANCED_ARRAYS = 1,
    MULTIPLE_RENDER_TARGETS = 2,
    BLEND_MINMAX = 3,
    COMPUTE_SHADER = 4,
    INPUT_ATTACHMENT_BENEFIT = 5,
    SUBPASS_COLOR_INPUT = 6,
    SUBPASS_DEPTH_STENCIL_INPUT = 7,
    RASTERIZATION_ORDER_COHERENT = 8,
    MULTI_SAMPLE_RESOLVE_DEPTH_STENCIL = 9,
    // The length of an array holding one entry per feature, and not a feature itself.
    COUNT = 10,
};
constexpr uint32_t FEATURE_COUNT = toNumber(Feature::COUNT);

// Each barrier's accesses are a union of these bits. The highest named bit is 0x8000000, so no
// union of named flags reaches the all-ones INVALID_ACCESS_FLAGS. Test for that value with ==
// before looking at single bits, because hasFlag finds each of them set in it.
enum class AccessFlagBit : uint32_t {
    NONE = 0,
    INDIRECT_BUFFER = 0x1,
    INDEX_BUFFER = 0x2,
    VERTEX_BUFFER = 0x4,
    VERTEX_SHADER_READ_UNIFORM_BUFFER = 0x8,
    VERTEX_SHADER_READ_TEXTURE = 0x10,
    VERTEX_SHADER_READ_OTHER = 0x20,
    FRAGMENT_SHADER_READ_UNIFORM_BUFFER = 0x40,
    FRAGMENT_SHADER_READ_TEXTURE = 0x80,
    FRAGMENT_SHADER_READ_COLOR_INPUT_ATTACHMENT = 0x100,
    FRAGMENT_SHADER_READ_DEPTH_STENCIL_INPUT_ATTACHMENT = 0x200,
    FRAGMENT_SHADER_READ_OTHER = 0x400,
    DEPTH_STENCIL_ATTACHMENT_READ = 0x1000,
    COMPUTE_SHADER_READ_UNIFORM_BUFFER = 0x2000,
    COMPUTE_SHADER_READ_TEXTURE = 0x4000,
    COMPUTE_SHADER_READ_OTHER = 0x8000,
    TRANSFER_READ = 0x10000,
    HOST_READ = 0x20000,
    PRESENT = 0x40000,
    VERTEX_SHADER_WRITE = 0x80000,
    FRAGMENT_SHADER_WRITE = 0x100000,
    COLOR_ATTACHMENT_WRITE = 0x200000,
    DEPTH_STENCIL_ATTACHMENT_WRITE = 0x400000,
    COMPUTE_SHADER_WRITE = 0x800000,
    TRANSFER_WRITE = 0x1000000,
    HOST_WRITE = 0x4000000,
    SHADING_RATE = 0x8000000,
};
KS_GFX_FLAG_OPS(AccessFlagBit)

constexpr AccessFlagBit INVALID_ACCESS_FLAGS = AccessFlagBit(0xFFFFFFFFU);

// ---------------------------------------------------------------------------------------------
// Format table and size helpers.

struct FormatInfo {
    // Views a string literal, so copies of the row stay valid for the whole program.
    std::string_view name;
    // Multiplied by width, height and depth for uncompressed formats: RGBA16F has 8. Compressed
    // formats take their size from compressedBlockBytes instead, and formatSize does not read this
    // field for them.
    uint32_t size{0};
    uint32_t count{0};
    FormatType type{FormatType::NONE};
    bool hasAlpha{false};
    bool hasDepth{false};
    bool hasStencil{false};
    // Selects the block arithmetic in formatSize; a row with this set must also have its format
    // inside the compressed run.
    bool isCompressed{false};
};

// Row i describes the format of value i. Index it only with a known format: values that come
// from scripts go through getFormatInfo, which answers the UNKNOWN row for anything past the end.
// The table and the size helpers below are constexpr in this header so that code holding its
// own copy of a size (the image decoders sit below this layer) can static_assert it against them.
// Columns: name, size, count, type, hasAlpha, hasDepth, hasStencil, isCompressed.
inline constexpr FormatInfo FORMAT_INFOS[FORMAT_COUNT] = {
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

// The reference points into the static table and stays valid. Because an out-of-range number
// yields the UNKNOWN row, whose size is 0, formatSize answers 0 bytes for it and does not read
// past the array.
constexpr const FormatInfo& getFormatInfo(Format format) {
    const uint32_t index = toNumber(format);
    return FORMAT_INFOS[index < FORMAT_COUNT ? index : 0];
}

// The footprint of one block in pixels. The default 1x1 stands for formats that are not stored in
// blocks.
struct FormatAlignment {
    uint32_t width{1};
    uint32_t height{1};
};

// Bytes per compressed block: BC4, EAC R11 and the ETC/PVRTC RGB blocks are 64 bits, the
// two-channel and alpha blocks 128.
constexpr uint32_t compressedBlockBytes(Format format) {
    // Meant for compressed formats: the default branch returns 16 for anything not listed,
    // uncompressed formats included, so formatSize calls it after ruling those out. ASTC formats
    // rely on that default, since their blocks take 16 bytes at each footprint.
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
    case Format::PVRTC2_4BPP: return 8;
    default: return 16;
    }
}

constexpr FormatAlignment formatAlignment(Format format) {
    switch (format) {
    // These 2-bit formats lie inside the range tested after the switch and would come out as 4x4,
    // so they have to be caught here first. Their 8x4 block of 8 bytes works out to 2 bits per
    // pixel.
    case Format::PVRTC_RGB2:
    case Format::PVRTC_RGBA2:
    case Format::PVRTC2_2BPP: return {8, 4};
    // From here on the linear and sRGB variants of a footprint share a case, since the encoding
    // does not change the block.
    case Format::ASTC_RGBA_4X4:
    case Format::ASTC_SRGBA_4X4: return {4, 4};
    case Format::ASTC_RGBA_5X4:
    case Format::ASTC_SRGBA_5X4: return {5, 4};
    case Format::ASTC_RGBA_5X5:
    case Format::ASTC_SRGBA_5X5: return {5, 5};
    case Format::ASTC_RGBA_6X5:
    case Format::ASTC_SRGBA_6X5: return {6, 5};
    case Format::ASTC_RGBA_6X6:
    case Format::ASTC_SRGBA_6X6: return {6, 6};
    case Format::ASTC_RGBA_8X5:
    case Format::ASTC_SRGBA_8X5: return {8, 5};
    case Format::ASTC_RGBA_8X6:
    case Format::ASTC_SRGBA_8X6: return {8, 6};
    case Format::ASTC_RGBA_8X8:
    case Format::ASTC_SRGBA_8X8: return {8, 8};
    case Format::ASTC_RGBA_10X5:
    case Format::ASTC_SRGBA_10X5: return {10, 5};
    case Format::ASTC_RGBA_10X6:
    case Format::ASTC_SRGBA_10X6: return {10, 6};
    case Format::ASTC_RGBA_10X8:
    case Format::ASTC_SRGBA_10X8: return {10, 8};
    case Format::ASTC_RGBA_10X10:
    case Format::ASTC_SRGBA_10X10: return {10, 10};
    case Format::ASTC_RGBA_12X10:
    case Format::ASTC_SRGBA_12X10: return {12, 10};
    case Format::ASTC_RGBA_12X12:
    case Format::ASTC_SRGBA_12X12: return {12, 12};
    default: break;
    }
    // The switch has dealt with the irregular footprints; what is left is either a regular 4x4
    // format or uncompressed.
    const uint32_t value = toNumber(format);
    // BC, ETC, EAC and the 4-bit PVRTC formats.
    if (value >= toNumber(Format::BC1) && value <= toNumber(Format::PVRTC2_4BPP)) return {4, 4};
    return {1, 1};
}

// Bytes for one image of the given dimensions, without its smaller mip levels. The products are
// 32-bit and unsigned, so the dimensions must be small enough for the result to fit. RGBA8 at
// 100x50x1 gives 20000; ASTC_RGBA_6X6 at the same size gives 17 by 9 blocks of 16 bytes, 2448.
constexpr uint32_t formatSize(Format format, uint32_t width, uint32_t height, uint32_t depth) {
    const FormatInfo& info = getFormatInfo(format);
    // UNKNOWN takes this path too and gives 0, because its size is 0.
    if (!info.isCompressed) return width * height * depth * info.size;
    const uint32_t value = toNumber(format);
    // A format marked compressed but numbered outside the run gets 0 and not a guess from the
    // helpers' defaults.
    if (value < toNumber(Format::BC1) || value > toNumber(Format::ASTC_SRGBA_12X12)) return 0;
    // An empty image has no blocks (the ceil below would wrap).
    if (width == 0 || height == 0) return 0;
    const FormatAlignment block = formatAlignment(format);
    // Rounds up, since a partly covered block is stored whole: with 4-pixel blocks, width 4 gives
    // 3 / 4 + 1 = 1 and width 5 gives 4 / 4 + 1 = 2.
    const uint32_t blocksX = (width - 1) / block.width + 1;
    const uint32_t blocksY = (height - 1) / block.height + 1;
    // Blocks are flat, so each depth slice adds a full set of them.
    return blocksX * blocksY * depth * compressedBlockBytes(format);
}

uint32_t getTypeSize(Type type);

// ---------------------------------------------------------------------------------------------
// Geometry and copy records.

struct Size {
    uint32_t x{0};
    uint32_t y{0};
    uint32_t z{0};
};

// Signed, unlike Size and Extent, so code that adds an offset to an unsigned dimension has to mind
// the conversion.
struct Offset {
    int32_t x{0};
    int32_t y{0};
    int32_t z{0};
};

// The origin may be negative, the dimensions may not. A default rectangle is empty.
struct Rect {
    int32_t x{0};
    int32_t y{0};
    uint32_t width{0};
    uint32_t height{0};
};

struct Extent {
    uint32_t width{0};
    uint32_t height{0};
    // Starts at 1 so that a 2D extent needs just width and height; with 0, a product of the three
    // would vanish.
    uint32_t depth{1};
};

// Names one mip level and a run of layers, so a copy that covers several levels needs a region for
// each.
struct TextureSubresLayers {
    uint32_t mipLevel{0};
    uint32_t baseArrayLayer{0};
    uint32_t layerCount{1};
};

// Unlike the layers record above, this one spans several levels as well.
struct TextureSubresRange {
    uint32_t baseMipLevel{0};
    uint32_t levelCount{1};
    uint32_t baseArrayLayer{0};
    uint32_t layerCount{1};
};

// One extent serves both sides, so a copy cannot scale.
struct TextureCopy {
    TextureSubresLayers srcSubres;
    Offset srcOffset;
    TextureSubresLayers dstSubres;
    Offset dstOffset;
    Extent extent;
};

// Source and destination each have their own extent; when they differ, the image is scaled and the
// filter given to blitTexture comes into play.
struct TextureBlit {
    TextureSubresLayers srcSubres;
    Offset srcOffset;
    Extent srcExtent;
    TextureSubresLayers dstSubres;
    Offset dstOffset;
    Extent dstExtent;
};

// Describes one region of an upload. Layer count and depth start at 1, so a plain 2D upload to the
// first level needs just the width and height beyond the defaults.
struct BufferTextureCopy {
    uint32_t buffOffset{0};
    uint32_t buffStride{0};
    uint32_t buffTexHeight{0};
    Offset texOffset;
    Extent texExtent;
    TextureSubresLayers texSubres;
};

struct Viewport {
    int32_t left{0};
    int32_t top{0};
    uint32_t width{0};
    uint32_t height{0};
    // The default depth range is the full 0 to 1; width and height start at 0 and must be set.
    float minDepth{0.0F};
    float maxDepth{1.0F};
};

struct Color {
    float x{0.0F};
    float y{0.0F};
    float z{0.0F};
    float w{0.0F};
};

struct MarkerInfo {
    std::string name;
    Color color;
};

struct DrawInfo {
    uint32_t vertexCount{0};
    uint32_t firstVertex{0};
    uint32_t indexCount{0};
    uint32_t firstIndex{0};
    // Signed, unlike the other fields, so indices can be shifted down as well as up.
    int32_t vertexOffset{0};
    uint32_t instanceCount{0};
    uint32_t firstInstance{0};
};

struct DispatchInfo {
    uint32_t groupCountX{0};
    uint32_t groupCountY{0};
    uint32_t groupCountZ{0};
    Buffer* indirectBuffer{nullptr};
    uint32_t indirectOffset{0};
};

// Owns its list of draws, so copying the record copies them all.
struct IndirectBuffer {
    std::vector<DrawInfo> drawInfos;
};

// ---------------------------------------------------------------------------------------------
// Buffer, texture and sampler records.

struct BufferInfo {
    BufferUsageBit usage{BufferUsageBit::NONE};
    MemoryUsageBit memUsage{MemoryUsageBit::NONE};
    uint32_t size{0};
    // Bytes per element. Buffer::initialize raises 0 to 1 before dividing, and the division drops
    // a remainder: size 100 with stride 16 gives a count of 6.
    uint32_t stride{1};
    BufferFlagBit flags{BufferFlagBit::NONE};
};

// The view must lie inside its parent: for a 256-byte buffer and offset 192, a range of at most 64
// is accepted. Usage, memory and flags are not given here because the view takes them from the
// parent.
struct BufferViewInfo {
    Buffer* buffer{nullptr};
    uint32_t offset{0};
    uint32_t range{0};
};

// The defaults describe a single-sampled 2D image with one layer and one level; format, usage,
// width and height still have to be given.
struct TextureInfo {
    TextureType type{TextureType::TEX2D};
    TextureUsageBit usage{TextureUsageBit::NONE};
    Format format{Format::UNKNOWN};
    uint32_t width{0};
    uint32_t height{0};
    TextureFlagBit flags{TextureFlagBit::NONE};
    uint32_t layerCount{1};
    uint32_t levelCount{1};
    SampleCount samples{SampleCount::X1};
    uint32_t depth{1};
    // An untyped handle that this record does not own; null by default.
    void* externalRes{nullptr};
};

// Type and format are the view's own and are not taken from the texture, so they must be set even
// when they match. By default the view covers the first level and layer.
struct TextureViewInfo {
    Texture* texture{nullptr};
    TextureType type{TextureType::TEX2D};
    Format format{Format::UNKNOWN};
    uint32_t baseLevel{0};
    uint32_t levelCount{1};
    uint32_t baseLayer{0};
    uint32_t layerCount{1};
    uint32_t basePlane{0};
    uint32_t planeCount{1};
};

// What a swapchain hands to Texture::initialize for its own colour and depth-stencil textures.
struct SwapchainTextureInfo {
    Swapchain* swapchain{nullptr};
    Format format{Format::UNKNOWN};
    uint32_t width{0};
    uint32_t height{0};
};

struct SamplerInfo {
    Filter minFilter{Filter::LINEAR};
    Filter magFilter{Filter::LINEAR};
    Filter mipFilter{Filter::NONE};
    Address addressU{Address::WRAP};
    Address addressV{Address::WRAP};
    Address addressW{Address::WRAP};
    // Zero by default, as the default filters are LINEAR and not ANISOTROPIC.
    uint32_t maxAnisotropy{0};
    ComparisonFunc cmpFunc{ComparisonFunc::ALWAYS};
};

// ---------------------------------------------------------------------------------------------
// Shader records.

struct Uniform {
    std::string name;
    Type type{Type::UNKNOWN};
    uint32_t count{0};

    // Compares name, type and count, which also lets whole member lists be compared with ==. A
    // field added to the struct joins the comparison automatically.
    bool operator==(const Uniform&) const = default;
};

// The shader resource records from here on share the set and binding pair that locates a resource;
// they differ in what else must be known about each kind.
struct UniformBlock {
    uint32_t set{0};
    uint32_t binding{0};
    std::string name;
    // The order of the list is part of the block's description, and comparing two lists is
    // sensitive to it.
    std::vector<Uniform> members;
    uint32_t count{0};
    uint32_t flattened{0};
};

// A texture and its sampler under one binding; the two records that follow describe them when
// bound apart.
struct UniformSamplerTexture {
    uint32_t set{0};
    uint32_t binding{0};
    std::string name;
    Type type{Type::UNKNOWN};
    uint32_t count{0};
    uint32_t flattened{0};
};

struct UniformSampler {
    uint32_t set{0};
    uint32_t binding{0};
    std::string name;
    uint32_t count{0};
    uint32_t flattened{0};
};

struct UniformTexture {
    uint32_t set{0};
    uint32_t binding{0};
    std::string name;
    Type type{Type::UNKNOWN};
    uint32_t count{0};
    uint32_t flattened{0};
};

struct UniformStorageImage {
    uint32_t set{0};
    uint32_t binding{0};
    std::string name;
    Type type{Type::UNKNOWN};
    uint32_t count{0};
    // Starts at the widest access, so a shader that just reads or just writes has to narrow it
    // explicitly.
    MemoryAccessBit memoryAccess{MemoryAccessBit::READ_WRITE};
    uint32_t flattened{0};
};

// Has no Type, unlike the image record, because a storage buffer is not one of the listed shader
// types.
struct UniformStorageBuffer {
    uint32_t set{0};
    uint32_t binding{0};
    std::string name;
    uint32_t count{0};
    MemoryAccessBit memoryAccess{MemoryAccessBit::READ_WRITE};
    uint32_t flattened{0};
};

struct UniformInputAttachment {
    uint32_t set{0};
    uint32_t binding{0};
    std::string name;
    uint32_t count{0};
    uint32_t flattened{0};
};

// Holds one stage's text; a shader made of several stages lists one record for each.
struct ShaderStage {
    ShaderStageFlagBit stage{ShaderStageFlagBit::NONE};
    std::string source;
};

// Shared by shaders, input assemblers and pipeline input states, so a new field affects all three.
struct Attribute {
    std::string name;
    Format format{Format::UNKNOWN};
    bool isNormalized{false};
    uint32_t stream{0};
    bool isInstanced{false};
    uint32_t location{0};
};

// Resources are kept in a separate list for each kind. The lists and strings are owned, so copying
// this record is a deep and fairly costly copy.
struct ShaderInfo {
    std::string name;
    std::vector<ShaderStage> stages;
    std::vector<Attribute> attributes;
    std::vector<UniformBlock> blocks;
    std::vector<UniformStorageBuffer> buffers;
    std::vector<UniformSamplerTexture> samplerTextures;
    std::vector<UniformSampler> samplers;
    std::vector<UniformTexture> textures;
    std::vector<UniformStorageImage> images;
    std::vector<UniformInputAttachment> subpassInputs;
    uint32_t hash{0xFFFFFFFFU}; // filled by whoever builds the record; all ones: none given
};

struct InputAssemblerInfo {
    std::vector<Attribute> attributes;
    std::vector<Buffer*> vertexBuffers;
    // Null by default, like the indirect buffer, since a draw may use neither.
    Buffer* indexBuffer{nullptr};
    Buffer* indirectBuffer{nullptr};
};

// ---------------------------------------------------------------------------------------------
// Device-level records.

struct DeviceCaps {
    // The limits start at 0 until a device fills them in, so a reader should not take 0 for a
    // measured limit.
    uint32_t maxVertexAttributes{0};
    uint32_t maxVertexUniformVectors{0};
    uint32_t maxFragmentUniformVectors{0};
    uint32_t maxTextureUnits{0};
    uint32_t maxImageUnits{0};
    uint32_t maxVertexTextureUnits{0};
    uint32_t maxColorRenderTargets{0};
    uint32_t maxShaderStorageBufferBindings{0};
    uint32_t maxShaderStorageBlockSize{0};
    uint32_t maxUniformBufferBindings{0};
    uint32_t maxUniformBlockSize{0};
    uint32_t maxTextureSize{0};
    uint32_t maxCubeMapTextureSize{0};
    uint32_t maxArrayTextureLayers{0};
    uint32_t max3DTextureSize{0};
    // Starts at 1, not 0, so rounding an offset up to it changes nothing and never divides by
    // zero.
    uint32_t uboOffsetAlignment{1};
    uint32_t maxComputeSharedMemorySize{0};
    uint32_t maxComputeWorkGroupInvocations{0};
    uint32_t maxBufferSize{0}; // bytes in one buffer; 0: the device names no limit
    Size maxComputeWorkGroupSize;
    Size maxComputeWorkGroupCount;
    bool supportQuery{false};
    bool supportVariableRateShading{false};
    bool supportSubPassShading{false};
    // The near end of the clip-space depth range: -1 for a range of -1 to 1, and 0 for a device
    // whose range is 0 to 1. The signs below are factors of 1 or -1 that tell which way Y points.
    float clipSpaceMinZ{-1.0F};
    float screenSpaceSignY{1.0F};
    float clipSpaceSignY{1.0F};
};

struct DeviceOptions {
    bool enableBarrierDeduce{true};
};

struct BindingMappingInfo {
    // Braces around 0 make a vector with one element of value 0, not an empty one. Each list here
    // therefore starts with an entry at index 0, and appending to it without clearing puts the new
    // value at index 1.
    std::vector<uint32_t> maxBlockCounts{0};
    std::vector<uint32_t> maxSamplerTextureCounts{0};
    std::vector<uint32_t> maxSamplerCounts{0};
    std::vector<uint32_t> maxTextureCounts{0};
    std::vector<uint32_t> maxBufferCounts{0};
    std::vector<uint32_t> maxImageCounts{0};
    std::vector<uint32_t> maxSubpassInputCounts{0};
    std::vector<uint32_t> setIndices{0};
};

struct DeviceInfo {
    BindingMappingInfo bindingMappingInfo;
};

struct SwapchainInfo {
    uint32_t windowId{0};
    // Untyped because the window's type depends on the platform; not owned.
    void* windowHandle{nullptr};
    VsyncMode vsyncMode{VsyncMode::ON};
    uint32_t width{0};
    uint32_t height{0};
};

struct CommandBufferInfo {
    // Borrowed: the command buffer stores this pointer, so the queue has to outlive it.
    Queue* queue{nullptr};
    CommandBufferType type{CommandBufferType::PRIMARY};
};

struct QueueInfo {
    QueueType type{QueueType::GRAPHICS};
};

struct QueryPoolInfo {
    QueryType type{QueryType::OCCLUSION};
    uint32_t maxQueryObjects{32767};
    bool forceWait{true};
};

struct MemoryStatus {
    uint32_t bufferSize{0};
    uint32_t textureSize{0};
};

struct DynamicStencilStates {
    // The masks start at 0 here but at all ones in DepthStencilState, so copying one set of
    // defaults over the other changes what the stencil test does.
    uint32_t writeMask{0};
    uint32_t compareMask{0};
    uint32_t reference{0};
};

// Gathers the values that the command buffer's setters can change while recording, with the front
// and back stencil faces held apart.
struct DynamicStates {
    Viewport viewport;
    Rect scissor;
    Color blendConstant;
    float lineWidth{1.0F};
    float depthBiasConstant{0.0F};
    float depthBiasClamp{0.0F};
    float depthBiasSlope{0.0F};
    float depthMinBounds{0.0F};
    float depthMaxBounds{0.0F};
    DynamicStencilStates stencilStatesFront;
    DynamicStencilStates stencilStatesBack;
};

// ---------------------------------------------------------------------------------------------
// Render-pass and framebuffer records.

struct ColorAttachment {
    Format format{Format::UNKNOWN};
    SampleCount sampleCount{SampleCount::X1};
    // The default discards what the image held before; drawing on top of earlier contents needs
    // LOAD.
    LoadOp loadOp{LoadOp::CLEAR};
    StoreOp storeOp{StoreOp::STORE};
    // Borrowed from the device's caches and null by default; the record does not free it.
    GeneralBarrier* barrier{nullptr};
};

// Depth and stencil have separate load and store operations, so one can be kept while the other is
// cleared or discarded.
struct DepthStencilAttachment {
    Format format{Format::UNKNOWN};
    SampleCount sampleCount{SampleCount::X1};
    LoadOp depthLoadOp{LoadOp::CLEAR};
    StoreOp depthStoreOp{StoreOp::STORE};
    LoadOp stencilLoadOp{LoadOp::CLEAR};
    StoreOp stencilStoreOp{StoreOp::STORE};
    GeneralBarrier* barrier{nullptr};
};

// The lists and single fields hold attachment indices, not textures, so the same description works
// with different framebuffers.
struct SubpassInfo {
    std::vector<uint32_t> inputs;
    std::vector<uint32_t> colors;
    std::vector<uint32_t> resolves;
    std::vector<uint32_t> preserves;
    // Absent by default. Leaving it at 0 would select attachment 0.
    uint32_t depthStencil{INVALID_BINDING};
    uint32_t depthStencilResolve{INVALID_BINDING};
    uint32_t shadingRate{INVALID_BINDING};
    ResolveMode depthResolveMode{ResolveMode::NONE};
    ResolveMode stencilResolveMode{ResolveMode::NONE};
};

// Orders two subpasses, named by index; the barrier pointer may be null.
struct SubpassDependency {
    uint32_t srcSubpass{0};
    uint32_t dstSubpass{0};
    GeneralBarrier* generalBarrier{nullptr};
    AccessFlagBit prevAccesses{AccessFlagBit::NONE};
    AccessFlagBit nextAccesses{AccessFlagBit::NONE};
};

// Describes formats and operations without naming a texture. The images come with FramebufferInfo,
// so one render pass can serve many framebuffers.
struct RenderPassInfo {
    std::vector<ColorAttachment> colorAttachments;
    DepthStencilAttachment depthStencilAttachment;
    DepthStencilAttachment depthStencilResolveAttachment;
    std::vector<SubpassInfo> subpasses;
    std::vector<SubpassDependency> dependencies;
};

// The render pass and textures are borrowed, and must stay alive while something built from this
// record uses them.
struct FramebufferInfo {
    RenderPass* renderPass{nullptr};
    std::vector<Texture*> colorTextures;
    Texture* depthStencilTexture{nullptr};
    Texture* depthStencilResolveTexture{nullptr};
};

// ---------------------------------------------------------------------------------------------
// Descriptor and pipeline-layout records.

struct DescriptorSetLayoutBinding {
    // Starts as invalid because 0 is a real binding number.
    uint32_t binding{INVALID_BINDING};
    DescriptorType descriptorType{DescriptorType::UNKNOWN};
    uint32_t count{0};
    ShaderStageFlagBit stageFlags{ShaderStageFlagBit::NONE};
    // Borrowed pointers; the list is empty unless samplers are fixed in the layout.
    std::vector<Sampler*> immutableSamplers;
};

struct DescriptorSetLayoutInfo {
    std::vector<DescriptorSetLayoutBinding> bindings;
};

struct DescriptorSetInfo {
    // The layout says which bindings the set has; the resources themselves are not part of this
    // record.
    DescriptorSetLayout* layout{nullptr};
};

struct PipelineLayoutInfo {
    std::vector<DescriptorSetLayout*> setLayouts; // index = set number
};

// ---------------------------------------------------------------------------------------------
// Pipeline-state records.

struct InputState {
    std::vector<Attribute> attributes;
};

// Switches are 32-bit numbers and not bool, so each of the members is four bytes wide and the
// struct has no padding between them.
struct RasterizerState {
    uint32_t isDiscard{0};
    PolygonMode polygonMode{PolygonMode::FILL};
    ShadeModel shadeModel{ShadeModel::GOURAUD};
    CullMode cullMode{CullMode::BACK};
    uint32_t isFrontFaceCCW{1};
    uint32_t depthBiasEnabled{0};
    float depthBias{0.0F};
    float depthBiasClamp{0.0F};
    float depthBiasSlop{0.0F};
    uint32_t isDepthClip{1};
    uint32_t isMultisample{0};
    float lineWidth{1.0F};

    // Assigns a fresh object, so the initialisers above remain the one place that defines the
    // defaults.
    void reset() { *this = RasterizerState(); }
};

// By default depth is tested with LESS and written, and the stencil test is off on both faces with
// KEEP operations and full masks, so enabling the test alone changes no stencil value.
struct DepthStencilState {
    uint32_t depthTest{1};
    uint32_t depthWrite{1};
    ComparisonFunc depthFunc{ComparisonFunc::LESS};
    uint32_t stencilTestFront{0};
    ComparisonFunc stencilFuncFront{ComparisonFunc::ALWAYS};
    uint32_t stencilReadMaskFront{0xFFFFFFFFU};
    uint32_t stencilWriteMaskFront{0xFFFFFFFFU};
    StencilOp stencilFailOpFront{StencilOp::KEEP};
    StencilOp stencilZFailOpFront{StencilOp::KEEP};
    StencilOp stencilPassOpFront{StencilOp::KEEP};
    uint32_t stencilRefFront{1};
    uint32_t stencilTestBack{0};
    ComparisonFunc stencilFuncBack{ComparisonFunc::ALWAYS};
    uint32_t stencilReadMaskBack{0xFFFFFFFFU};
    uint32_t stencilWriteMaskBack{0xFFFFFFFFU};
    StencilOp stencilFailOpBack{StencilOp::KEEP};
    StencilOp stencilZFailOpBack{StencilOp::KEEP};
    StencilOp stencilPassOpBack{StencilOp::KEEP};
    uint32_t stencilRefBack{1};

    void reset() { *this = DepthStencilState(); }
};

// The defaults amount to source times ONE plus destination times ZERO, so even with blending
// switched on the new colour simply replaces the old one until the factors are changed.
struct BlendTarget {
    uint32_t blend{0};
    BlendFactor blendSrc{BlendFactor::ONE};
    BlendFactor blendDst{BlendFactor::ZERO};
    BlendOp blendEq{BlendOp::ADD};
    BlendFactor blendSrcAlpha{BlendFactor::ONE};
    BlendFactor blendDstAlpha{BlendFactor::ZERO};
    BlendOp blendAlphaEq{BlendOp::ADD};
    ColorMask blendColorMask{ColorMask::ALL};

    void reset() { *this = BlendTarget(); }
};

// Far above any GPU's colour-attachment limit; a script index beyond it would only grow memory.
constexpr uint32_t MAX_BLEND_TARGETS = 32;

// The target list can be longer or shorter than the pass's colour attachments; setTarget is the
// bounded way to extend it.
struct BlendState {
    uint32_t isA2C{0};
    uint32_t isIndepend{0};
    Color blendColor;
    std::vector<BlendTarget> targets = std::vector<BlendTarget>(1); // one default target

    void reset() { *this = BlendState(); }
    // Grows the list up to index (new entries default), then sets that target. An index at or
    // above MAX_BLEND_TARGETS is refused with a log line.
    void setTarget(uint32_t index, const BlendTarget& target);
    void destroy() {} // owns no graphics object
};

// Shader, layout and render pass are borrowed and start as null. The fixed-function states are
// held by value, so later edits to the caller's own copies do not reach this record.
struct PipelineStateInfo {
    Shader* shader{nullptr};
    PipelineLayout* pipelineLayout{nullptr};
    RenderPass* renderPass{nullptr};
    InputState inputState;
    RasterizerState rasterizerState;
    DepthStencilState depthStencilState;
    BlendState blendState;
    PrimitiveMode primitive{PrimitiveMode::TRIANGLE_LIST};
    DynamicStateFlagBit dynamicStates{DynamicStateFlagBit::NONE};
    PipelineBindPoint bindPoint{PipelineBindPoint::GRAPHICS};
    // Index into the render pass's list of subpasses.
    uint32_t subpass{0};
};

// ---------------------------------------------------------------------------------------------
// Barrier records: explicit padding and a 64-bit flag leave no implicit gap, so equal field
// values always mean equal words.

struct ResourceRange {
    // Nine 32-bit fields, 36 bytes. Unlike TextureSubresRange, the counts start at 0, so a range
    // has to be filled in explicitly.
    uint32_t width{0};
    uint32_t height{0};
    uint32_t depthOrArraySize{0};
    uint32_t firstSlice{0};
    uint32_t numSlices{0};
    uint32_t mipLevel{0};
    uint32_t levelCount{0};
    uint32_t basePlane{0};
    uint32_t planeCount{0};
};

struct GeneralBarrierInfo {
    AccessFlagBit prevAccesses{AccessFlagBit::NONE};
    AccessFlagBit nextAccesses{AccessFlagBit::NONE};
    BarrierType type{BarrierType::FULL};
    // Brings the record to 16 bytes. It must stay 0, because the whole record goes into the hash
    // and a stray value would make equal barriers look different.
    uint32_t _padding{0};
};

struct TextureBarrierInfo {
    AccessFlagBit prevAccesses{AccessFlagBit::NONE};
    AccessFlagBit nextAccesses{AccessFlagBit::NONE};
    BarrierType type{BarrierType::FULL};
    // Starts at byte 12 and ends at 48, a multiple of eight, so the 64-bit field after it needs no
    // gap.
    ResourceRange range;
    // A yes-or-no value stored in 64 bits: a bool here would leave seven bytes of unspecified
    // content in front of the queue pointers, and they would enter the hash.
    uint64_t discardContents{0};
    Queue* srcQueue{nullptr};
    Queue* dstQueue{nullptr};
};

struct BufferBarrierInfo {
    AccessFlagBit prevAccesses{AccessFlagBit::NONE};
    AccessFlagBit nextAccesses{AccessFlagBit::NONE};
    BarrierType type{BarrierType::FULL};
    uint32_t offset{0};
    uint32_t size{0};
    // The five fields before it take 20 bytes; these four bring the next 64-bit field to byte 24.
    // Keep it 0, as above.
    uint32_t _padding{0};
    uint64_t discardContents{0};
    Queue* srcQueue{nullptr};
    Queue* dstQueue{nullptr};
};

// The sizes are the sums of the fields, with 8-byte pointers: 48 + 8 + 16 = 72 for textures and 24
// + 8 + 16 = 48 for buffers. A new field that opens a gap, or changes the size at all, stops the
// build here; check the layout before updating the number.
static_assert(sizeof(GeneralBarrierInfo) == 16);
static_assert(sizeof(TextureBarrierInfo) == 72);
static_assert(sizeof(BufferBarrierInfo) == 48);

} // namespace ks::gfx
