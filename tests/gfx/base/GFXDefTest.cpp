/*
 * Pins the format and type tables, the script-visible enum numbers, and the hashing, equality and
 * reset rules of the graphics description records. Most tables of cases carry a label or number
 * that goes into the failure message through SCOPED_TRACE. The hash tests compare against fixed
 * numbers, so any change to a hash rule or to a hashed default shows up as a failure. The equality
 * tests check operator== and the hash side by side, because a cache keyed on these records needs
 * equal records to hash alike. Each test builds its own records and can run alone or in any order.
 */
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "GfxTestSupport.h"

namespace ks::gfx {
namespace {

// FORMAT_INFOS is indexed by the numeric value of the format, so a row added or left out in the
// wrong place shifts all rows after it. Checking the name along with the sizes and flags tells a
// shifted table from a wrong entry.
TEST(FormatInfos, RowsMatchFormatValues) {
    // Spot rows across every group; the name must be the member name of row i.
    struct Row {
        Format format;
        const char* name;
        uint32_t size, count;
        FormatType type;
        bool alpha, depth, stencil, compressed;
    };
    const Row rows[] = {
        {Format::UNKNOWN, "UNKNOWN", 0, 0, FormatType::NONE, false, false, false, false},
        {Format::A8, "A8", 1, 1, FormatType::UNORM, true, false, false, false},
        {Format::RGB32F, "RGB32F", 12, 3, FormatType::FLOAT, false, false, false, false},
        {Format::RGBA8, "RGBA8", 4, 4, FormatType::UNORM, true, false, false, false},
        {Format::RGB9E5, "RGB9E5", 4, 4, FormatType::FLOAT, true, false, false, false},
        {Format::DEPTH, "DEPTH", 4, 1, FormatType::FLOAT, false, true, false, false},
        {Format::DEPTH_STENCIL, "DEPTH_STENCIL", 5, 2, FormatType::FLOAT, false, true, true, false},
        {Format::BC6H_UF16, "BC6H_UF16", 1, 3, FormatType::UFLOAT, false, false, false, true},
        {Format::EAC_RG11SN, "EAC_RG11SN", 2, 2, FormatType::SNORM, false, false, false, true},
        {Format::PVRTC2_4BPP, "PVRTC2_4BPP", 2, 4, FormatType::UNORM, true, false, false, true},
        {Format::ASTC_SRGBA_12X12, "ASTC_SRGBA_12X12", 1, 4, FormatType::UNORM, true, false, false,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Indexes the table directly, without the range check of getFormatInfo, so the rows above
        // must hold only real formats.
        const FormatInfo& info = FORMAT_INFOS[toNumber(row.format)];
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.size, row.size);
        EXPECT_EQ(info.count, row.count);
        EXPECT_EQ(info.type, row.type);
        EXPECT_EQ(info.hasAlpha, row.alpha);
        EXPECT_EQ(info.hasDepth, row.depth);
        EXPECT_EQ(info.hasStencil, row.stencil);
        EXPECT_EQ(info.isCompressed, row.compressed);
    }
    // A set drops duplicates, so a name used twice, or two rows left with an empty name, would
    // bring the count below 117. The set holds views, which is fine because the table outlives it.
    std::set<std::string_view> names;
    for (const FormatInfo& info : FORMAT_INFOS) names.insert(info.name);
    EXPECT_EQ(names.size(), 117U);
    // Values that come from scripts may lie past the table.
    EXPECT_EQ(getFormatInfo(Format(117)).name, "UNKNOWN");
    // The largest 32-bit value must take the same fallback as 117, the first index after rows 0 to
    // 116.
    EXPECT_EQ(getFormatInfo(Format(0xFFFFFFFF)).name, "UNKNOWN");
}

// Plain formats multiply width, height, depth and bytes per texel: RGBA8 at 256x256 is 256 * 256 *
// 4 = 262144. Compressed formats first round each side up to whole blocks.
TEST(FormatSize, ComputesImageBytes) {
    struct Case {
        Format format;
        uint32_t width, height, depth, bytes;
        const char* what;
    };
    // ETC2_RGB8 at 5x5 needs 2x2 blocks of 8 bytes, so 32, and BC7 at 5x1 needs 2x1 blocks of 16,
    // also 32. PVRTC_RGBA2 at 16x16 has 2x4 blocks because its blocks are 8 texels wide, which
    // gives 64. A width of 0 rounds up to 0 blocks, so an empty image takes 0 bytes and not one
    // block.
    const Case cases[] = {
        {Format::RGBA8, 256, 256, 1, 262144, "RGBA8 256x256"},
        {Format::RGB8, 3, 1, 1, 9, "rows are not aligned"},
        {Format::DEPTH_STENCIL, 2, 2, 1, 20, "depth-stencil counts 5 bytes"},
        {Format::UNKNOWN, 16, 16, 1, 0, "unknown has size 0"},
        {Format::RGBA8, 2, 2, 6, 96, "depth multiplies"},
        {Format::ETC2_RGB8, 5, 5, 1, 32, "ETC2 rounds up to 2x2 blocks of 8"},
        {Format::ASTC_RGBA_12X10, 13, 11, 1, 64, "ASTC 12x10 2x2 blocks of 16"},
        {Format::PVRTC_RGBA2, 16, 16, 1, 64, "PVRTC 2bpp 8x4 blocks of 8"},
        {Format::PVRTC_RGBA4, 16, 16, 1, 128, "PVRTC 4bpp 4x4 blocks of 8"},
        {Format::BC1, 4, 4, 1, 8, "BC1 block"},
        {Format::BC3, 4, 4, 1, 16, "BC3 block"},
        {Format::BC4, 4, 4, 1, 8, "BC4 block is 64 bits"},
        {Format::BC4_SNORM, 8, 4, 1, 16, "BC4 two blocks"},
        {Format::BC5, 4, 4, 1, 16, "BC5 block is 128 bits"},
        {Format::BC5_SNORM, 4, 4, 1, 16, "BC5 snorm block"},
        {Format::BC7, 5, 1, 1, 32, "partial blocks round up"},
        {Format::EAC_R11, 4, 4, 1, 8, "EAC R11 block"},
        {Format::EAC_RG11, 4, 4, 1, 16, "EAC RG11 block"},
        {Format::ETC2_RGBA8, 4, 4, 6, 96, "compressed depth multiplies"},
        {Format::BC1, 0, 4, 1, 0, "empty compressed image"},
        {Format(500), 4, 4, 1, 0, "format past the table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(formatSize(c.format, c.width, c.height, c.depth), c.bytes);
    }
}

// Formats without blocks answer 1x1, and so do UNKNOWN and a value past the table. A caller can
// therefore round or divide by the result without a special case, where a 0 would break the
// division.
TEST(FormatAlignment, GivesBlockFootprints) {
    struct Case {
        Format format;
        uint32_t width, height;
    };
    const Case cases[] = {
        {Format::RGBA8, 1, 1},
        {Format::UNKNOWN, 1, 1},
        {Format::BC1, 4, 4},
        {Format::BC7_SRGB, 4, 4},
        {Format::EAC_RG11SN, 4, 4},
        {Format::PVRTC_RGB2, 8, 4},
        {Format::PVRTC2_2BPP, 8, 4},
        {Format::PVRTC_RGBA4, 4, 4},
        {Format::PVRTC2_4BPP, 4, 4},
        {Format::ASTC_RGBA_5X4, 5, 4},
        {Format::ASTC_SRGBA_10X6, 10, 6},
        {Format::ASTC_SRGBA_12X12, 12, 12},
        {Format(200), 1, 1},
    };
    for (const Case& c : cases) {
        // The rows have no label, so the numeric format value identifies a failing one.
        SCOPED_TRACE(toNumber(c.format));
        const FormatAlignment block = formatAlignment(c.format);
        EXPECT_EQ(block.width, c.width);
        EXPECT_EQ(block.height, c.height);
    }
}

// Matrix columns get no padding: MAT3 is 9 floats of 4 bytes, so 36 and not the 48 that columns
// padded to four floats would take. Code that lays out data by other alignment rules cannot use
// these sizes as they are.
TEST(GetTypeSize, PacksMatricesTightly) {
    struct Case {
        Type type;
        uint32_t bytes;
    };
    // Combined samplers such as SAMPLER1D count 4 bytes, while SAMPLER, TEXTURE2D and
    // SUBPASS_INPUT count 0. A number that names no type also gives 0, so a 0 does not tell an
    // unknown type from one without a size.
    const Case cases[] = {
        {Type::UNKNOWN, 0},    {Type::BOOL, 4},          {Type::INT3, 12},
        {Type::UINT4, 16},     {Type::FLOAT2, 8},        {Type::MAT2, 16},
        {Type::MAT2X3, 24},    {Type::MAT3X2, 24},       {Type::MAT4X2, 32},
        {Type::MAT3, 36},      {Type::MAT4X3, 48},       {Type::MAT4, 64},
        {Type::SAMPLER1D, 4},  {Type::SAMPLER_CUBE, 4},  {Type::SAMPLER, 0},
        {Type::TEXTURE2D, 0},  {Type::SUBPASS_INPUT, 0}, {Type(46), 0},
        {Type(0xFFFFFFFF), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toNumber(c.type));
        EXPECT_EQ(getTypeSize(c.type), c.bytes);
    }
}

// Scripts build records with these numbers; they are never renumbered.
TEST(GfxEnums, KeepScriptVisibleValues) {
    struct Case {
        uint32_t actual, expected;
        const char* what;
    };
    // In an enum that counts up, inserting a member moves the ones after it, so a row for a late
    // member such as ComparisonFunc::ALWAYS = 7 also catches an insertion before it. Flag enums
    // are pinned by their bit, such as 0x40 for INDIRECT.
    const Case cases[] = {
        {toNumber(ObjectType::BUFFER_BARRIER), 18, "ObjectType::BUFFER_BARRIER"},
        {toNumber(Format::BC1), 56, "Format::BC1"},
        {toNumber(Format::ETC_RGB8), 72, "Format::ETC_RGB8"},
        {toNumber(Format::ASTC_RGBA_4X4), 89, "Format::ASTC_RGBA_4X4"},
        {toNumber(Type::SAMPLER1D), 26, "Type::SAMPLER1D"},
        {toNumber(Type::IMAGE1D), 39, "Type::IMAGE1D"},
        {toNumber(BufferUsageBit::INDIRECT), 0x40, "BufferUsageBit::INDIRECT"},
        {toNumber(TextureUsageBit::SHADING_RATE), 0x80, "TextureUsageBit::SHADING_RATE"},
        {toNumber(TextureFlagBit::MUTABLE_VIEW_FORMAT), 0x40, "TextureFlagBit::MUTABLE_VIEW"},
        {toNumber(SampleCount::X64), 64, "SampleCount::X64"},
        {toNumber(Filter::ANISOTROPIC), 3, "Filter::ANISOTROPIC"},
        {toNumber(ComparisonFunc::ALWAYS), 7, "ComparisonFunc::ALWAYS"},
        {toNumber(StencilOp::DECR_WRAP), 7, "StencilOp::DECR_WRAP"},
        {toNumber(BlendFactor::SRC_ALPHA_SATURATE), 10, "BlendFactor::SRC_ALPHA_SATURATE"},
        {toNumber(PrimitiveMode::TRIANGLE_LIST), 7, "PrimitiveMode::TRIANGLE_LIST"},
        {toNumber(ShaderStageFlagBit::ALL), 0x3F, "ShaderStageFlagBit::ALL"},
        {toNumber(DescriptorType::INPUT_ATTACHMENT), 0x100, "DescriptorType::INPUT_ATTACHMENT"},
        {toNumber(ResolveMode::MAX), 4, "ResolveMode::MAX"},
        {toNumber(API::METAL), 3, "API::METAL"},
        {toNumber(FormatFeatureBit::VERTEX_ATTRIBUTE), 0x10, "FormatFeatureBit::VERTEX_ATTR"},
        {toNumber(AccessFlagBit::SHADING_RATE), 0x8000000, "AccessFlagBit::SHADING_RATE"},
        {toNumber(AccessFlagBit::HOST_WRITE), 0x4000000, "AccessFlagBit::HOST_WRITE"},
        {toNumber(INVALID_ACCESS_FLAGS), 0xFFFFFFFF, "INVALID_ACCESS_FLAGS"},
        {INVALID_BINDING, 0xFFFFFFFF, "INVALID_BINDING"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// Reference values computed outside the engine from the hash rules (combine, fold, pointer,
// list and word hashes), so a slip in any one rule shows here.
TEST(RecordHash, MatchesReferenceValues) {
    // If a hash rule is changed on purpose, these numbers must be computed again by separate
    // means; copying the new output back here would make the test prove nothing.
    BufferInfo buffer;
    buffer.usage = BufferUsageBit::VERTEX | BufferUsageBit::TRANSFER_DST;
    buffer.memUsage = MemoryUsageBit::DEVICE;
    buffer.size = 64;
    buffer.stride = 16;
    EXPECT_EQ(hashRecord(buffer), 0xDF0AF073U);

    // A record left at its defaults pins the default values too: changing the default of a hashed
    // field changes this number even though the hash rules stay the same.
    EXPECT_EQ(hashRecord(TextureInfo()), 0x806FBA14U);
    TextureInfo texture;
    texture.usage = TextureUsageBit::SAMPLED | TextureUsageBit::TRANSFER_DST;
    texture.format = Format::RGBA8;
    texture.width = texture.height = 256;
    texture.levelCount = 9;
    EXPECT_EQ(hashRecord(texture), 0x52D9DB22U);

    EXPECT_EQ(hashRecord(RenderPassInfo()), 0x1399DB4BU);
    // Fills each nested list with one entry so that the hashes of attachments, subpasses and
    // dependencies all feed the result. The record is only hashed and never reaches a device, so
    // dstSubpass 1 may point past the single subpass.
    RenderPassInfo pass;
    ColorAttachment color;
    color.format = Format::RGBA8;
    pass.colorAttachments.push_back(color);
    pass.depthStencilAttachment.format = Format::DEPTH_STENCIL;
    SubpassInfo subpass;
    subpass.colors = {0};
    subpass.depthStencil = 1;
    pass.subpasses.push_back(subpass);
    SubpassDependency dependency;
    dependency.srcSubpass = 0;
    dependency.dstSubpass = 1;
    dependency.prevAccesses = AccessFlagBit::COLOR_ATTACHMENT_WRITE;
    dependency.nextAccesses = AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
    pass.dependencies.push_back(dependency);
    EXPECT_EQ(hashRecord(pass), 0x99FF5F9EU);

    // The two attributes differ in name, format and the later fields. An empty list hashes to 0,
    // with no seed mixed in.
    std::vector<Attribute> attributes(2);
    attributes[0] = {"a_position", Format::RGB32F, false, 0, false, 0};
    attributes[1] = {"a_uv", Format::RG32F, true, 1, false, 1};
    EXPECT_EQ(hashAttributes(attributes), 0x3C4A74C9U);
    EXPECT_EQ(hashAttributes({}), 0U);
    EXPECT_EQ(hashString("\xC3\xA9"), 0xAE11EA98U); // bytes above 0x7F widen as negative

    EXPECT_EQ(hashRecord(Color{1.0F, 0.5F, 0.0F, 1.0F}), 0xCC201261U);
    GeneralBarrierInfo barrier;
    barrier.prevAccesses = AccessFlagBit::COLOR_ATTACHMENT_WRITE;
    barrier.nextAccesses = AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
    EXPECT_EQ(hashRecord(barrier), 0xB2A9BE9BU);
}

// A sampler hash is the packed description itself, so unlike the other record hashes it can be
// turned back into a SamplerInfo.
TEST(SamplerHash, PacksAndUnpacks) {
    const SamplerInfo defaults;
    EXPECT_EQ(Sampler::computeHash(defaults), 0xE000AU);
    EXPECT_TRUE(Sampler::unpackFromHash(0xE000A) == defaults);

    // The three filters differ from each other, and so do the three address modes, so a pair
    // swapped between packing and unpacking breaks the round trip. A swap made the same way on
    // both sides would still pass here.
    SamplerInfo info;
    info.minFilter = Filter::POINT;
    info.magFilter = Filter::ANISOTROPIC;
    info.mipFilter = Filter::LINEAR;
    info.addressU = Address::MIRROR;
    info.addressV = Address::CLAMP;
    info.addressW = Address::BORDER;
    info.maxAnisotropy = 16;
    info.cmpFunc = ComparisonFunc::LESS_EQUAL;
    EXPECT_TRUE(Sampler::unpackFromHash(Sampler::computeHash(info)) == info);

    // The packing is not masked: anisotropy 32 spills into the comparison bits.
    SamplerInfo spilled;
    // The low digits stay 0xA as in the default hash 0xE000A; the 0x20000 comes from the oversized
    // anisotropy, not from NEVER. Unpacking this value would not give the same record back, so the
    // round trip holds only while the anisotropy fits its bits.
    spilled.maxAnisotropy = 32;
    spilled.cmpFunc = ComparisonFunc::NEVER;
    EXPECT_EQ(Sampler::computeHash(spilled), 0x2000AU);
}

// Equality looks at the stored words and not at what they mean, so records that describe the same
// thing in different ways count as different.
TEST(RecordEquality, FollowsTheKeyWords) {
    TextureInfo a;
    TextureInfo b;
    int native = 0;
    // The external resource takes part in both equality and hash by its address; the local int
    // just supplies a non-null one.
    b.externalRes = &native;
    EXPECT_FALSE(a == b);
    EXPECT_NE(hashRecord(a), hashRecord(b));

    // Strides 0 and 1 remain distinct keys, since neither is normalised to the other before
    // comparing or hashing.
    BufferInfo stride0;
    stride0.size = 100;
    stride0.stride = 0;
    BufferInfo stride1 = stride0;
    stride1.stride = 1;
    EXPECT_FALSE(stride0 == stride1);
    EXPECT_NE(hashRecord(stride0), hashRecord(stride1));

    // As floats, -0.0 equals 0.0, yet the records compare unequal while their hashes match. Two
    // unequal records may share a hash; the reverse, equal records with different hashes, would
    // make lookups miss.
    const Color zero{0.0F, 0.0F, 0.0F, 0.0F};
    const Color negativeZero{-0.0F, 0.0F, 0.0F, 0.0F};
    EXPECT_EQ(hashRecord(zero), hashRecord(negativeZero));
    EXPECT_FALSE(zero == negativeZero);

    Viewport viewport;
    Viewport other = viewport;
    other.minDepth = -0.0F;
    EXPECT_FALSE(viewport == other);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping,
    // so the commas inside them would split the macro argument.
    EXPECT_TRUE((Rect{1, 2, 3, 4} == Rect{1, 2, 3, 4}));
}

// Fixes which fields identify a render pass, starting from two default passes that must be equal
// and hash alike.
TEST(RenderPassInfoHash, KeysOnTheRightFields) {
    const RenderPassInfo a;
    const RenderPassInfo b;
    EXPECT_TRUE(a.colorAttachments.empty());
    EXPECT_EQ(a.depthStencilAttachment.format, Format::UNKNOWN);
    EXPECT_EQ(a.depthStencilAttachment.depthLoadOp, LoadOp::CLEAR);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(hashRecord(a), hashRecord(b));

    // shadingRate is left out of both equality and hash, so subpasses that differ only there count
    // as the same key. The two must agree: hashing it while equality ignores it would give equal
    // records different hashes. preserves does count.
    SubpassInfo first;
    first.colors = {0, 1};
    SubpassInfo second = first;
    second.shadingRate = 2;
    EXPECT_TRUE(first == second);
    EXPECT_EQ(hashRecord(first), hashRecord(second));
    second.preserves = {3};
    EXPECT_FALSE(first == second);

    // Source and destination are mixed in order, so 0 to 1 and 1 to 0 must not hash alike, as they
    // would under a plain sum.
    SubpassDependency forward;
    forward.srcSubpass = 0;
    forward.dstSubpass = 1;
    SubpassDependency backward;
    backward.srcSubpass = 1;
    backward.dstSubpass = 0;
    EXPECT_NE(hashRecord(forward), hashRecord(backward));

    RenderPassInfo withDependency;
    withDependency.dependencies.push_back(forward);
    EXPECT_FALSE(a == withDependency);
    EXPECT_NE(hashRecord(a), hashRecord(withDependency));
}

// Builds one barrier by assignment and the other by listing every value, then expects them to
// match, so the way a record was made must not leak into equality or hash.
TEST(BarrierInfoEquality, DependsOnFieldValuesOnly) {
    TextureBarrierInfo a;
    a.prevAccesses = AccessFlagBit::TRANSFER_WRITE;
    a.range.mipLevel = 2;
    a.discardContents = 1;
    // The values follow the declaration order of the members, so reordering them breaks this
    // initialiser or the match. The 2 sits in the sixth place of ResourceRange, where mipLevel is.
    TextureBarrierInfo b{AccessFlagBit::TRANSFER_WRITE,
                         AccessFlagBit::NONE,
                         BarrierType::FULL,
                         ResourceRange{0, 0, 0, 0, 0, 2, 0, 0, 0},
                         1,
                         nullptr,
                         nullptr};
    EXPECT_TRUE(a == b);
    EXPECT_EQ(hashRecord(a), hashRecord(b));
    b.range.planeCount = 1;
    EXPECT_FALSE(a == b);

    // A difference in size alone is enough to separate two buffer barriers, in equality and in
    // hash.
    BufferBarrierInfo c;
    BufferBarrierInfo d;
    d.size = 16;
    EXPECT_FALSE(c == d);
    EXPECT_NE(hashRecord(c), hashRecord(d));
}

// A new state holds one target. Setting index 3 grows the list to 4, and the skipped targets in
// between take default values instead of staying unset.
TEST(BlendState, SetTargetGrowsTheList) {
    BlendState state;
    BlendTarget target;
    target.blend = 1;
    target.blendSrc = BlendFactor::SRC_ALPHA;
    state.setTarget(3, target);
    ASSERT_EQ(state.targets.size(), 4U);
    EXPECT_EQ(state.targets[0].blendSrc, BlendFactor::ONE);
    EXPECT_EQ(state.targets[2].blendColorMask, ColorMask::ALL);
    EXPECT_EQ(state.targets[3].blendSrc, BlendFactor::SRC_ALPHA);

    // reset also shrinks the list back to a single default target, so targets added earlier do not
    // survive it.
    state.reset();
    EXPECT_EQ(state.targets.size(), 1U);
    EXPECT_EQ(state.targets[0].blend, 0U);
}

// Since the list grows to index + 1, an unchecked index could ask for a huge allocation, and for
// 0xFFFFFFFF the 32-bit sum would wrap to 0. Indices from 32 up are refused with a logged error,
// and the list keeps its one target.
TEST(BlendState, SetTargetRefusesAnUnboundedIndex) {
    BlendState state;
    // The capture has to start before the call and end before the checks, because the refusal is
    // visible only as a log line on stdout and in the unchanged list.
    testing::internal::CaptureStdout();
    state.setTarget(0xFFFFFFFF, BlendTarget());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.targets.size(), 1U);
    EXPECT_TRUE(test::hasLogLine(output, "ERROR",
                                 "BlendState::setTarget: index 4294967295 is not below 32"))
        << output;
}

// Some fields are checked without having been changed first, such as isFrontFaceCCW and
// stencilReadMaskBack, so reset must also leave untouched fields at their defaults.
TEST(StateRecords, ResetRestoresDefaults) {
    RasterizerState rasterizer;
    rasterizer.cullMode = CullMode::NONE;
    rasterizer.lineWidth = 3.0F;
    rasterizer.reset();
    EXPECT_EQ(rasterizer.cullMode, CullMode::BACK);
    EXPECT_EQ(rasterizer.isFrontFaceCCW, 1U);
    EXPECT_EQ(rasterizer.lineWidth, 1.0F);

    DepthStencilState depthStencil;
    depthStencil.stencilRefBack = 9;
    depthStencil.depthFunc = ComparisonFunc::GREATER;
    depthStencil.reset();
    EXPECT_EQ(depthStencil.stencilRefBack, 1U);
    EXPECT_EQ(depthStencil.stencilReadMaskBack, 0xFFFFFFFFU);
    EXPECT_EQ(depthStencil.depthFunc, ComparisonFunc::LESS);
}

} // namespace
} // namespace ks::gfx
