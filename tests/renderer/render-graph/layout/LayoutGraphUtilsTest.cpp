/*
 * Checks the helpers that turn shader descriptor info into set layouts, together with their
 * conversions, size rules and error messages. The layout tests fill an IDescriptorInfo, let
 * buildDescriptorSetLayoutDesc write ranges and binding indices into a record, and look the
 * results up by the name ids kept in the graph. Failures are observed through the log:
 * captureLogLines runs the call, and errorOf reduces the captured lines to the message. The last
 * test sets a process-wide joint capacity and has to put it back.
 */
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

namespace ks::render {
namespace {

using kstest::captureLogLines;

// Only the start of the header line is compared, so the line number that follows it may change
// freely.
const std::string kHeader =
    "[ERROR]: [ERROR] file kestrel/renderer/pipeline/custom/LayoutGraphUtils: line ";

// The message after the file header, or "" when nothing was logged.
std::string errorOf(const std::vector<std::string>& lines) {
    // An error is exactly two lines, the header and then the message. Any other number of lines
    // also gives "", so a call that logs two errors fails a check for one. Searching with rfind
    // from position 0 tests for a prefix.
    if (lines.size() != 2 || lines[0].rfind(kHeader, 0) != 0) return "";
    return lines[1];
}

TEST(LayoutGraphUtils, DescriptorTypesAndOrdersConvertBothWays) {
    // The position is the order and the value is the type bit. The bits do not ascend: 0x4 and 0x8
    // come sixth and seventh, so the order cannot be worked out from the bit position.
    const uint32_t types[] = {0x1, 0x2, 0x10, 0x20, 0x40, 0x4, 0x8, 0x80, 0x100};
    for (int32_t order = 0; order != 9; ++order) {
        const auto type = static_cast<gfx::DescriptorType>(types[order]);
        EXPECT_EQ(toGfxDescriptorType(static_cast<DescriptorTypeOrder>(order)), type);
        EXPECT_EQ(toDescriptorTypeOrder(type), static_cast<DescriptorTypeOrder>(order));
    }
    DescriptorTypeOrder fallback{};
    EXPECT_EQ(errorOf(captureLogLines(
                  [&] { fallback = toDescriptorTypeOrder(static_cast<gfx::DescriptorType>(3)); })),
              "[ERROR]: DescriptorTypeOrder not found");
    EXPECT_EQ(fallback, DescriptorTypeOrder::INPUT_ATTACHMENT);
    gfx::DescriptorType type{};
    EXPECT_EQ(errorOf(captureLogLines(
                  [&] { type = toGfxDescriptorType(static_cast<DescriptorTypeOrder>(9)); })),
              "[ERROR]: DescriptorType not found");
    EXPECT_EQ(type, gfx::DescriptorType::INPUT_ATTACHMENT);
}

TEST(LayoutGraphUtils, DescriptorNamesGetDenseIdsInFirstUseOrder) {
    LayoutGraph g;
    EXPECT_EQ(findOrAddDescriptorName(g, "zeta"), 0U);
    EXPECT_EQ(findOrAddDescriptorName(g, "alpha"), 1U);
    // A repeated name returns its old id and uses up none, so "alphabet" gets 2 next and not 3.
    EXPECT_EQ(findOrAddDescriptorName(g, "zeta"), 0U);
    EXPECT_EQ(findOrAddDescriptorName(g, "alphabet"), 2U);
    EXPECT_EQ(g.descriptorNames.at(1), "alpha");
    // The index is sorted by name while ids follow first use: "alpha" comes first in the map yet
    // has id 1.
    EXPECT_EQ(g.descriptorIds.begin()->first, "alpha");
    EXPECT_EQ(g.descriptorIds.size(), g.descriptorNames.size());
}

// Makes a block with a single member for one stage. Blocks that differ in stage land in separate
// ranges, which the layout test relies on.
IBlockInfo block(const char* name, gfx::ShaderStageFlagBit stages) {
    IBlockInfo b;
    b.name = name;
    b.stageFlags = stages;
    b.members.push_back({"v", gfx::Type::FLOAT4, 1});
    return b;
}

TEST(LayoutGraphUtils, ASetLaysOutBlocksInKeyOrderWithSetWideBindings) {
    const auto vertex = gfx::ShaderStageFlagBit::VERTEX;
    const auto fragment = gfx::ShaderStageFlagBit::FRAGMENT;
    LayoutGraph g;
    IDescriptorInfo info;
    // Added before the blocks, yet it is laid out last: the order comes from the keys and not from
    // the order of filling.
    info.samplerTextures.push_back({.name = "mainTexture",
                                    .type = gfx::Type::SAMPLER2D,
                                    .count = 2,
                                    .stageFlags = fragment,
                                    .defines = {}});
    info.blocks.push_back(block("VertexBlock", vertex));
    info.blocks.push_back(block("FragmentBlock", fragment));
    SetLayoutRecord layout;
    buildDescriptorSetLayoutDesc(g, UpdateRate::PER_BATCH, 2, info, layout,
                                 ksstd::pmr::get_default_resource());

    // Looks up ids through the same function that hands them out. A name the build had not
    // registered would get a new id here, and the at() calls below would then throw.
    const auto id = [&](const char* name) { return findOrAddDescriptorName(g, name); };
    EXPECT_EQ(layout.marker, 0xFFFFFFFFU); // the slot is not touched
    // The total adds up array counts, 1 + 1 for the two blocks and 2 for the sampler array, while
    // there are only three ranges.
    EXPECT_EQ(layout.descriptorCount, 4U);
    EXPECT_EQ(layout.uniformBufferCount, 2U);
    EXPECT_EQ(layout.samplerTextureCount, 2U);
    ASSERT_EQ(layout.ranges.size(), 3U);
    // Keys order by type order, then stage bits: vertex (1) before fragment (16).
    EXPECT_EQ(layout.ranges[0].stageFlags, static_cast<uint32_t>(vertex));
    EXPECT_EQ(layout.ranges[1].firstBinding, 1U);
    EXPECT_EQ(layout.ranges[2].typeOrder, DescriptorTypeOrder::SAMPLER_TEXTURE);
    EXPECT_EQ(layout.ranges[2].firstBinding, 2U);
    EXPECT_EQ(layout.bindingIndex.at(id("VertexBlock")), 0U);
    EXPECT_EQ(layout.bindingIndex.at(id("FragmentBlock")), 1U);
    EXPECT_EQ(layout.bindingIndex.at(id("mainTexture")), 2U);
    // Each uniform block's binding is its place within its own block.
    EXPECT_EQ(layout.uniformBlockMap.at(id("VertexBlock")).binding, 0U);
    EXPECT_EQ(layout.uniformBlockMap.at(id("FragmentBlock")).binding, 0U);
    EXPECT_EQ(layout.uniformBlockMap.at(id("FragmentBlock")).set, 2U);

    // Bindings come out in the order of the ranges. Each range here holds one name, so three
    // ranges give three bindings, and the array of two samplers stays one binding with count 2.
    gfx::DescriptorSetLayoutInfo bindings;
    fillDescriptorSetLayoutBindings(layout, bindings);
    ASSERT_EQ(bindings.bindings.size(), 3U);
    EXPECT_EQ(bindings.bindings[2].binding, 2U);
    EXPECT_EQ(bindings.bindings[2].count, 2U);
    EXPECT_EQ(bindings.bindings[2].descriptorType, gfx::DescriptorType::SAMPLER_TEXTURE);
    EXPECT_EQ(bindings.bindings[1].stageFlags, fragment);
}

TEST(LayoutGraphUtils, ADuplicatedNameTakesNoBindingAndItsBlockStaysListed) {
    const auto fragment = gfx::ShaderStageFlagBit::FRAGMENT;
    LayoutGraph g;
    IDescriptorInfo info;
    info.samplerTextures.push_back({.name = "shared",
                                    .type = gfx::Type::SAMPLER2D,
                                    .count = 1,
                                    .stageFlags = fragment,
                                    .defines = {}});
    // Same name and stage but another kind of descriptor, so it forms its own range and collides
    // only when the name is given a binding.
    info.textures.push_back(
        {.name = "shared", .type = gfx::Type::SAMPLER2D, .count = 1, .stageFlags = fragment});
    SetLayoutRecord layout;
    const auto lines = captureLogLines([&] {
        buildDescriptorSetLayoutDesc(g, UpdateRate::PER_INSTANCE, 3, info, layout,
                                     ksstd::pmr::get_default_resource());
    });
    EXPECT_EQ(errorOf(lines), "[ERROR]: Duplicated descriptor name: shared");
    ASSERT_EQ(layout.ranges.size(), 2U);
    // The range of the refused name remains with a count of 0, so code walking the ranges must
    // cope with an empty one. The name keeps the single binding it got first.
    EXPECT_EQ(layout.ranges[1].descriptorCount, 0U);
    EXPECT_EQ(layout.descriptorCount, 1U);
    EXPECT_EQ(layout.bindingIndex.size(), 1U);
}

TEST(LayoutGraphUtils, UniformBlockSizesCountKnownArraysAndRefuseOverflow) {
    using U = gfx::Uniform;
    EXPECT_EQ(getUniformBlockSize({}), 0U);
    // A count of 0 marks an array whose length the function finds by name. Both of these resolve
    // to one FLOAT4, giving 16 + 16 = 32.
    EXPECT_EQ(getUniformBlockSize({U{"ks_lightPos", gfx::Type::FLOAT4, 0},
                                   U{"ks_lightColor", gfx::Type::FLOAT4, 0}}),
              32U);
    // Two matrices of 64 bytes and one float of 4 give 132; no padding is added at the end.
    EXPECT_EQ(getUniformBlockSize({U{"m", gfx::Type::MAT4, 2}, U{"f", gfx::Type::FLOAT, 1}}), 132U);
    const auto& skinning = pipeline::UBOSkinning::get().members;
    // The expected length is read from the skinning block itself, so the check holds for whatever
    // joint count is configured.
    const uint32_t joints = skinning.empty() ? 0 : skinning.front().count;
    EXPECT_EQ(getUniformBlockSize({U{"ks_joints", gfx::Type::FLOAT4, 0}}), 16U * joints);

    // Starts at 1 so that the 0 expected below must come from the call.
    uint32_t size = 1;
    EXPECT_EQ(errorOf(captureLogLines([&] {
                  size = getUniformBlockSize({U{"unknown", gfx::Type::FLOAT4, 0}});
              })),
              "[ERROR]: Invalid uniform count: unknown");
    EXPECT_EQ(size, 0U);
    EXPECT_EQ(errorOf(captureLogLines([&] {
                  // Each entry is 64 * 0x2000000 = 0x80000000 bytes. The first still fits in 32
                  // bits, but the sum is 2^32 and would wrap to 0, so the error names the second
                  // uniform.
                  size = getUniformBlockSize(
                      {U{"a", gfx::Type::MAT4, 0x2000000}, U{"huge", gfx::Type::MAT4, 0x2000000}});
              })),
              "[ERROR]: Invalid uniform count: huge");
    EXPECT_EQ(size, 0U);
}

TEST(LayoutGraphUtils, TextureTypesAndResourceDimensions) {
    struct Case {
        uint32_t dimension;
        uint32_t arraySize;
        uint32_t type;
    };
    // The array size matters for dimensions 1 and 2, where 6 layers turn type 0 into 4 and type 1
    // into 5. Dimensions outside 1 to 3 fall back to type 1, whatever the array size.
    for (const auto& c : {Case{2, 1, 1}, Case{2, 6, 5}, Case{1, 6, 4}, Case{1, 1, 0}, Case{3, 1, 2},
                          Case{0, 1, 1}, Case{7, 9, 1}}) {
        EXPECT_EQ(getTextureType(c.dimension, c.arraySize), c.type)
            << c.dimension << "/" << c.arraySize;
    }
    // The reverse mapping drops the array size: types 0 and 4 both give dimension 1, and types 1
    // and 5 both give 2.
    const uint32_t dims[] = {1, 2, 3, 2, 1, 2, 2};
    for (uint32_t type = 0; type != 7; ++type) EXPECT_EQ(getResourceDimension(type), dims[type]);
}

TEST(LayoutGraphUtils, TheDeviceMacroBlockIsByteExact) {
    gfx::test::RecordingDevice device;
    device.configure = [](gfx::test::RecordingDevice& d) {
        d.capabilities().maxVertexUniformVectors = 256;
        d.capabilities().maxFragmentUniformVectors = 224;
        d.setFeature(gfx::Feature::INPUT_ATTACHMENT_BENEFIT, true);
        d.setFormatFeatures(gfx::Format::RGBA32F, gfx::FormatFeatureBit::NONE);
    };
    // A failed ASSERT leaves the test at once. It stands before the capacity is changed, so there
    // is nothing to restore on that path.
    ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
    // The capacity is static and shared with the other tests in the process, so it is restored
    // right after the call and before the comparison.
    const auto saved = pipeline::SkinningJointCapacity::jointUniformCapacity;
    pipeline::SkinningJointCapacity::jointUniformCapacity = 30;
    // The old text must be gone afterwards: the function replaces the string and does not append
    // to it.
    std::string text = "replaced";
    buildDeviceMacroString(&device, text);
    pipeline::SkinningJointCapacity::jointUniformCapacity = saved;
    device.destroy();
    // The whole block is compared, including the leading newline and the eight trailing spaces
    // after the last define. RGBA32F without any format feature gives the 0 for float textures,
    // and the enabled feature gives the 1 for input attachments.
    EXPECT_EQ(text,
              "\n#define KS_DEVICE_SUPPORT_FLOAT_TEXTURE 0\n"
              "#define KS_DEVICE_MAX_VERTEX_UNIFORM_VECTORS 256\n"
              "#define KS_DEVICE_MAX_FRAGMENT_UNIFORM_VECTORS 224\n"
              "#define KS_DEVICE_CAN_BENEFIT_FROM_INPUT_ATTACHMENT 1\n"
              "#define KS_PLATFORM_ANDROID_AND_WEBGL 0\n"
              "#define KS_ENABLE_WEBGL_HIGHP_STRUCT_VALUES 0\n"
              "#define KS_JOINT_UNIFORM_CAPACITY 30\n        ");
}

} // namespace
} // namespace ks::render
