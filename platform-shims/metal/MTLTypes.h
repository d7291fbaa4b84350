/*
 * Defines the numbers and small value structs that the Metal shim's classes exchange. The enums
 * spell out their values, so entries can be reordered without changing what a number means, while
 * options, usages and write masks are plain integers made of bits. Buffers get their storage mode
 * from the option bits through storageModeOf(), and texture copies and views are described by
 * Region and Range.
 */
#pragma once

#include <cstdint>

// The plain values of the Metal interface, in the platform's numbering.
namespace mtl {

enum class StorageMode : uint32_t { Shared = 0, Managed = 1, Private = 2, Memoryless = 3 };

// Resource options: the storage mode sits in bits 4-7, the CPU cache mode in bits 0-3.
using ResourceOptions = uint64_t;
inline constexpr ResourceOptions ResourceStorageModeShared = 0;
inline constexpr ResourceOptions ResourceStorageModePrivate = 32;
inline constexpr ResourceOptions ResourceStorageModeMemoryless = 48;
// Shifts the mode down and masks off the rest: 32 gives 2, Private, and 48 gives 3, Memoryless.
// The cast does no range check, so a field of 4 to 15 gives a value with no name.
inline StorageMode storageModeOf(ResourceOptions options) {
    return static_cast<StorageMode>((options >> 4) & 0xF);
}

enum class TextureType : uint32_t {
    Type1D = 0,
    Type1DArray = 1,
    Type2D = 2,
    Type2DArray = 3,
    Type2DMultisample = 4,
    TypeCube = 5,
    TypeCubeArray = 6,
    Type3D = 7,
};

using TextureUsage = uint64_t;
inline constexpr TextureUsage TextureUsageUnknown = 0;
// Each usage from here on is its own bit, so they combine with |: reading in a shader and
// rendering is 1 | 4 = 5.
inline constexpr TextureUsage TextureUsageShaderRead = 1;
inline constexpr TextureUsage TextureUsageShaderWrite = 2;
inline constexpr TextureUsage TextureUsageRenderTarget = 4;
inline constexpr TextureUsage TextureUsagePixelFormatView = 16;

using VertexFormat = uint32_t;
inline constexpr VertexFormat VertexFormatInvalid = 0;
inline constexpr VertexFormat VertexFormatFloat = 28;

enum class LoadAction : uint32_t { DontCare = 0, Load = 1, Clear = 2 };
enum class StoreAction : uint32_t {
    DontCare = 0,
    Store = 1,
    MultisampleResolve = 2,
    StoreAndMultisampleResolve = 3,
};
enum class MultisampleDepthResolveFilter : uint32_t { Sample0 = 0, Min = 1, Max = 2 };
enum class MultisampleStencilResolveFilter : uint32_t { Sample0 = 0, DepthResolvedSample = 1 };

enum class BlendFactor : uint32_t { Zero = 0, One = 1 };
enum class BlendOperation : uint32_t { Add = 0 };
using ColorWriteMask = uint32_t;
// Four set bits, one for each color channel.
inline constexpr ColorWriteMask ColorWriteMaskAll = 15;

enum class CullMode : uint32_t { None = 0, Front = 1, Back = 2 };
enum class Winding : uint32_t { Clockwise = 0, CounterClockwise = 1 };
enum class TriangleFillMode : uint32_t { Fill = 0, Lines = 1 };
enum class DepthClipMode : uint32_t { Clip = 0, Clamp = 1 };
// The numbers are not consecutive, so code must not count through the values.
enum class CompareFunction : uint32_t { Never = 0, Always = 7 };
enum class StencilOperation : uint32_t { Keep = 0, Zero = 1 };
enum class PrimitiveType : uint32_t {
    Point = 0,
    Line = 1,
    LineStrip = 2,
    Triangle = 3,
    TriangleStrip = 4,
};
enum class IndexType : uint32_t { UInt16 = 0, UInt32 = 1 };
enum class VisibilityResultMode : uint32_t { Disabled = 0, Boolean = 1, Counting = 2 };

enum class SamplerAddressMode : uint32_t {
    ClampToEdge = 0,
    MirrorClampToEdge = 1,
    Repeat = 2,
    MirrorRepeat = 3
};
enum class SamplerMinMagFilter : uint32_t { Nearest = 0, Linear = 1 };
enum class SamplerMipFilter : uint32_t { NotMipmapped = 0, Nearest = 1, Linear = 2 };

enum class VertexStepFunction : uint32_t { Constant = 0, PerVertex = 1, PerInstance = 2 };
enum class Mutability : uint32_t { Default = 0, Mutable = 1, Immutable = 2 };

enum class FunctionType : uint32_t { Vertex = 1, Fragment = 2, Kernel = 3 };

struct ClearColor {
    double red{0.0};
    double green{0.0};
    double blue{0.0};
    double alpha{1.0};
};

struct Viewport {
    double originX{0.0};
    double originY{0.0};
    double width{0.0};
    double height{0.0};
    double znear{0.0};
    double zfar{1.0};
};

struct ScissorRect {
    uint64_t x{0};
    uint64_t y{0};
    uint64_t width{0};
    uint64_t height{0};
};

struct Origin {
    uint64_t x{0};
    uint64_t y{0};
    uint64_t z{0};
};

// The default depth of 0 makes a region empty; a flat one needs a depth of 1.
struct Size {
    uint64_t width{0};
    uint64_t height{0};
    uint64_t depth{0};
};

struct Region {
    Origin origin;
    Size size;
};

// Sets the depth to 1 because texture copies loop over it, and 0 would move no rows.
inline Region RegionMake2D(uint64_t x, uint64_t y, uint64_t width, uint64_t height) {
    return Region{{x, y, 0}, {width, height, 1}};
}

// Covers location up to, but not including, location + length: {2, 3} means 2, 3 and 4. Texture
// views refuse a length of 0.
struct Range {
    uint64_t location{0};
    uint64_t length{0};
};

} // namespace mtl
