/*
 * Pins the numbers that MTLUtils gives for the engine's formats, states and limits, written as
 * plain literals so that a shifted table entry shows up. The tests walk tables or single calls,
 * and cover named values as well as numbers cast to an enum to reach the fallback results. Where a
 * conversion is expected to log, stdout is captured around the call and the text is searched with
 * hasLogLine. Apart from a mtl::Device made for the feature set test, no GPU object is needed.
 */
#include "kestrel/gfx/metal/MTLUtils.h"

#include "platform-shims/metal/MTLDevice.h"

#include "MetalTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ks::gfx::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Brings scoped enums and integers of different widths to one type, so that the expectations
// compare like with like and print plain numbers on failure.
template <typename T>
uint64_t n(T value) {
    return static_cast<uint64_t>(value);
}

TEST(MTLUtils, PixelFormatsFollowThePlatformNumbering) {
    struct Case {
        Format format;
        uint32_t expected;
    };
    // The two ASTC groups run in parallel, the sRGB one 18 below the plain one: 204 and 186 for
    // 4x4, 210 and 192 for 8x5, 218 and 200 for 12x12. A slip in one group breaks that distance.
    const Case cases[] = {
        {Format::A8, 1},
        {Format::R8, 10},
        {Format::R32F, 55},
        {Format::RG16F, 65},
        {Format::RGBA8, 70},
        {Format::BGRA8, 80},
        {Format::SRGB8_A8, 71},
        {Format::RGBA16F, 115},
        {Format::RGBA32I, 124},
        {Format::R11G11B10F, 92},
        {Format::RGB10A2UI, 91},
        {Format::DEPTH, 252},
        {Format::DEPTH_STENCIL, 260},
        {Format::ETC2_RGBA8, 178},
        {Format::EAC_RG11SN, 176},
        {Format::PVRTC_RGBA2, 164},
        {Format::PVRTC_RGB4, 162},
        {Format::ASTC_RGBA_4X4, 204},
        {Format::ASTC_RGBA_6X6, 208},
        {Format::ASTC_RGBA_8X5, 210},
        {Format::ASTC_RGBA_12X12, 218},
        {Format::ASTC_SRGBA_4X4, 186},
        {Format::ASTC_SRGBA_8X5, 192},
        {Format::ASTC_SRGBA_12X12, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toNumber(c.format));
        EXPECT_EQ(n(MTLUtils::mtlPixelFormat(c.format)), c.expected);
    }
}

TEST(MTLUtils, FormatsWithoutMetalPixelFormatLogAndGiveInvalid) {
    // Named formats without a counterpart and a bare number cast to Format share one path: result
    // 0 and an error that carries the engine's number, such as "Invalid pixel format 0" for
    // UNKNOWN.
    for (Format format : {Format::UNKNOWN, Format::RGB8, Format::R16I, Format::BC3,
                          Format::PVRTC2_2BPP, Format(117)}) {
        CaptureStdout();
        EXPECT_EQ(n(MTLUtils::mtlPixelFormat(format)), 0U);
        const std::string out = GetCapturedStdout();
        EXPECT_TRUE(
            hasLogLine(out, "ERROR", "Invalid pixel format " + std::to_string(toNumber(format))))
            << out;
        // The message has to come with a position line, whose error tag appears twice.
        EXPECT_NE(out.find("[ERROR]: [ERROR] file "), std::string::npos);
    }
}

TEST(MTLUtils, VertexFormatsPairNormalisedAndPlain) {
    struct Case {
        Format format;
        bool normalized;
        uint32_t expected;
        const char* log; // ERROR text, or null for a silent result
    };
    // A result of 0 comes about in three ways here: BGRA8 without normalisation logs one wording,
    // RGBA8UI and R8 log another, and the RGB10A2 pair stays silent. The log column keeps these
    // apart, since the value alone cannot.
    const Case cases[] = {
        {Format::RGBA8, true, 9, nullptr},
        {Format::RGBA8, false, 3, nullptr},
        {Format::RG32F, false, 29, nullptr},
        {Format::RGB16I, true, 23, nullptr},
        {Format::RGBA16UI, false, 15, nullptr},
        {Format::RGBA16F, true, 27, nullptr},
        {Format::BGRA8, true, 42, nullptr},
        {Format::BGRA8, false, 0, "Invalid metal vertex format 36"},
        {Format::RGB10A2, true, 40, nullptr},
        {Format::RGB10A2, false, 0, nullptr},
        {Format::RGB10A2UI, false, 0, nullptr},
        {Format::RGBA8UI, false, 0, "Invalid vertex format 39"},
        {Format::R8, true, 0, "Invalid vertex format 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(toNumber(c.format)) + (c.normalized ? " normalized" : ""));
        CaptureStdout();
        // This check runs while stdout is captured, and gtest reports failures there, so a wrong
        // value also puts its report into the text examined below.
        EXPECT_EQ(MTLUtils::mtlVertexFormat(c.format, c.normalized), c.expected);
        const std::string out = GetCapturedStdout();
        if (c.log != nullptr) {
            EXPECT_TRUE(hasLogLine(out, "ERROR", c.log)) << out;
        } else {
            // The whole output has to be empty, so a warning would fail a silent case just as an
            // error would.
            EXPECT_EQ(out, "");
        }
    }
}

TEST(MTLUtils, PipelineValuesMapOneByOne) {
    EXPECT_EQ(n(MTLUtils::mtlBlendFactor(BlendFactor::SRC_ALPHA)), 4U);
    EXPECT_EQ(n(MTLUtils::mtlBlendFactor(BlendFactor::ONE_MINUS_DST_COLOR)), 7U);
    EXPECT_EQ(n(MTLUtils::mtlBlendFactor(BlendFactor::SRC_ALPHA_SATURATE)), 10U);
    CaptureStdout();
    EXPECT_EQ(n(MTLUtils::mtlBlendFactor(BlendFactor(11))), 0U);
    EXPECT_TRUE(hasLogLine(GetCapturedStdout(), "ERROR", "Unsupported blend factor 11"));
    EXPECT_EQ(n(MTLUtils::mtlBlendOperation(BlendOp::MAX)), 4U);
    // Fallbacks differ by function: an unknown blend operation or comparison gives 0, while an
    // unknown cull mode or stencil operation gives 1, which for stencil is the same answer as
    // ZERO.
    EXPECT_EQ(n(MTLUtils::mtlBlendOperation(BlendOp(9))), 0U);
    // Metal orders the write mask with red as 8, green 4, blue 2 and alpha 1, so R, G and B add up
    // to 14 and alpha alone is 1.
    EXPECT_EQ(MTLUtils::mtlColorWriteMask(ColorMask::R | ColorMask::G | ColorMask::B), 14U);
    EXPECT_EQ(MTLUtils::mtlColorWriteMask(ColorMask::ALL), 15U);
    EXPECT_EQ(MTLUtils::mtlColorWriteMask(ColorMask::A), 1U);
    EXPECT_EQ(n(MTLUtils::mtlCullMode(CullMode::BACK)), 2U);
    EXPECT_EQ(n(MTLUtils::mtlCullMode(CullMode(7))), 1U);
    EXPECT_EQ(n(MTLUtils::mtlStencilOperation(StencilOp::ZERO)), 1U);
    EXPECT_EQ(n(MTLUtils::mtlStencilOperation(StencilOp::KEEP)), 0U);
    EXPECT_EQ(n(MTLUtils::mtlStencilOperation(StencilOp(12))), 1U);
    EXPECT_EQ(n(MTLUtils::mtlCompareFunction(ComparisonFunc::GREATER_EQUAL)), 6U);
    EXPECT_EQ(n(MTLUtils::mtlCompareFunction(ComparisonFunc(9))), 0U);
    EXPECT_EQ(n(MTLUtils::mtlPrimitiveType(PrimitiveMode::TRIANGLE_STRIP)), 4U);
    EXPECT_EQ(n(MTLUtils::mtlPrimitiveType(PrimitiveMode::TRIANGLE_LIST)), 3U);
    CaptureStdout();
    // Metal has no line loop; the result is its line list value, and the substitution is logged as
    // an error.
    EXPECT_EQ(n(MTLUtils::mtlPrimitiveType(PrimitiveMode::LINE_LOOP)), 1U);
    EXPECT_TRUE(hasLogLine(GetCapturedStdout(), "ERROR",
                           "Metal doesn't support PrimitiveMode::LINE_LOOP. Translate to "
                           "PrimitiveMode::LINE_LIST."));
    CaptureStdout();
    // Point fill also becomes lines, but as a warning; the check on "[ERROR]" below keeps the
    // level from being raised.
    EXPECT_EQ(n(MTLUtils::mtlTriangleFillMode(PolygonMode::POINT)), 1U);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(hasLogLine(out, "WARN",
                           "Metal doesn't support PolygonMode::POINT, translate to "
                           "PolygonMode::LINE."));
    EXPECT_EQ(out.find("[ERROR]"), std::string::npos);
    EXPECT_EQ(n(MTLUtils::mtlWinding(true)), 1U);
    EXPECT_EQ(n(MTLUtils::mtlDepthClipMode(false)), 1U);
}

TEST(MTLUtils, TextureSamplerPassAndResourceValues) {
    // 7 is Metal's shader read 1, shader write 2 and render target 4 together, so the write bit is
    // present although no storage usage was asked for.
    EXPECT_EQ(
        MTLUtils::mtlTextureUsage(TextureUsageBit::SAMPLED | TextureUsageBit::COLOR_ATTACHMENT),
        7U);
    EXPECT_EQ(MTLUtils::mtlTextureUsage(TextureUsageBit::NONE), 0U);
    EXPECT_EQ(MTLUtils::mtlTextureUsage(TextureUsageBit::TRANSFER_DST), 2U);
    EXPECT_EQ(n(MTLUtils::mtlTextureType(TextureType::CUBE)), 5U);
    EXPECT_EQ(n(MTLUtils::mtlTextureType(TextureType::TEX2D_ARRAY)), 3U);
    EXPECT_EQ(n(MTLUtils::mtlTextureType(TextureType(9))), 0U);
    EXPECT_EQ(MTLUtils::mtlSampleCount(SampleCount::X4), 4U);
    EXPECT_EQ(n(MTLUtils::mtlSamplerAddressMode(Address::BORDER)), 0U);
    EXPECT_EQ(n(MTLUtils::mtlSamplerAddressMode(Address::MIRROR)), 3U);
    // Both this line and the next expect 1, with different meanings: linear for the min/mag
    // filter, but nearest for the mip filter, where Metal keeps 0 for no mipmapping.
    EXPECT_EQ(n(MTLUtils::mtlSamplerMinMagFilter(Filter::ANISOTROPIC)), 1U);
    EXPECT_EQ(n(MTLUtils::mtlSamplerMipFilter(Filter::POINT)), 1U);
    EXPECT_EQ(n(MTLUtils::mtlLoadAction(LoadOp::DISCARD)), 0U);
    EXPECT_EQ(n(MTLUtils::mtlLoadAction(LoadOp::CLEAR)), 2U);
    EXPECT_EQ(n(MTLUtils::mtlStoreAction(StoreOp::DISCARD)), 0U);
    EXPECT_EQ(n(MTLUtils::mtlDepthResolveFilter(ResolveMode::AVERAGE)), 0U);
    EXPECT_EQ(n(MTLUtils::mtlDepthResolveFilter(ResolveMode::MAX)), 2U);
    EXPECT_EQ(n(MTLUtils::mtlStencilResolveFilter(ResolveMode::SAMPLE_ZERO)), 0U);
    EXPECT_EQ(n(MTLUtils::mtlStencilResolveFilter(ResolveMode::MIN)), 1U);
    // Metal keeps the storage mode four bits up in the resource options, so private, mode 2,
    // becomes 2 << 4 = 32. Adding HOST selects shared, which is 0.
    EXPECT_EQ(MTLUtils::mtlResourceStorageMode(MemoryUsageBit::DEVICE), 32U);
    EXPECT_EQ(MTLUtils::mtlResourceStorageMode(MemoryUsageBit::DEVICE | MemoryUsageBit::HOST), 0U);
    const mtl::ScissorRect scissor = MTLUtils::mtlScissorRect(Rect{-2, 3, 4, 5});
    // The origin is converted without clamping: -2 turns up as the unsigned 64-bit value 2^64 - 2.
    EXPECT_EQ(scissor.x, uint64_t(int64_t{-2}));
    EXPECT_EQ(scissor.height, 5U);
    const mtl::Viewport viewport = MTLUtils::mtlViewport(Viewport{1, 2, 3, 4, 0.25F, 0.5F});
    EXPECT_EQ(viewport.originY, 2.0);
    // 0.5 is exact in both float and double, so plain equality holds after the widening.
    EXPECT_EQ(viewport.zfar, 0.5);
}

TEST(MTLUtils, FeatureSetsFamiliesAndLimits) {
    mtl::Device gpu("Test GPU");
    // The greatest number in the list wins. An empty list gives 0, which is also the number of a
    // real feature set, so the result alone does not tell the two apart.
    gpu.setSupportedFeatureSets({0, 1, 2, 11});
    EXPECT_EQ(MTLUtils::highestFeatureSet(gpu), 11U);
    gpu.setSupportedFeatureSets({});
    EXPECT_EQ(MTLUtils::highestFeatureSet(gpu), 0U);

    // The position is the feature set and the entry its zero-based family: set 11 has index 3,
    // matching the "GPUFamily4" in its name below. Set 16, past the table, falls back to index 0.
    const uint32_t families[16] = {0, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 0, 1, 2, 3};
    for (uint32_t fs = 0; fs < 16; ++fs) EXPECT_EQ(MTLUtils::gpuFamilyIndex(fs), families[fs]);
    EXPECT_EQ(MTLUtils::gpuFamilyIndex(16), 0U);

    EXPECT_STREQ(MTLUtils::featureSetName(0), "MTLFeatureSet_iOS_GPUFamily1_v1");
    EXPECT_STREQ(MTLUtils::featureSetName(11), "MTLFeatureSet_iOS_GPUFamily4_v1");
    EXPECT_STREQ(MTLUtils::featureSetName(15), "MTLFeatureSet_iOS_GPUFamily4_v2");
    EXPECT_STREQ(MTLUtils::featureSetName(16), "Invalid metal feature set");

    // The limit goes up in steps with the argument: 31 at 2, 96 at 3 and 128 at 5.
    EXPECT_EQ(MTLUtils::maxTextureUnits(3), 96U);
    EXPECT_EQ(MTLUtils::maxTextureUnits(5), 128U);
    EXPECT_EQ(MTLUtils::maxTextureUnits(2), 31U);
    EXPECT_EQ(MTLUtils::maxTextureSize(1), 8192U);
    EXPECT_EQ(MTLUtils::maxColorRenderTargets(0), 4U);
    EXPECT_EQ(MTLUtils::maxThreadsPerGroup(3), 1024U);
    EXPECT_EQ(MTLUtils::maxUniformBufferBindings(6), 14U);
}

} // namespace
} // namespace ks::gfx::test
