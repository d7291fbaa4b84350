/*
 * Follows a program's define descriptions through populateMacros, which gives them bit offsets, to
 * getVariantKey, prepareDefines and getShaderInstanceName, which turn chosen macro values into
 * keys, define values and names. The later tests take the same kind of template for attribute
 * selection, packed handles and the choice of shader source. Templates for the key tests must have
 * passed through populateMacros first, because the key is built from the offsets it stores.
 * Refused or odd input is checked by its return value or result and by the log lines captured from
 * stdout.
 */
#include "kestrel/renderer/core/ProgramUtils.h"

#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gfx = ks::gfx;
namespace render = ks::render;
using ks::IDefineInfo;
using ks::MacroRecord;

namespace {

// The braces fill name, type, range and options in that order; the type string decides how the
// value is packed and written.
IDefineInfo boolean(const std::string& name) { return {name, "boolean", {}, {}, {}, {}, {}}; }
IDefineInfo number(const std::string& name, int32_t min, int32_t max) {
    return {name, "number", std::vector<int32_t>{min, max}, {}, {}, {}, {}};
}
// With a null defaultVal the field is left unset, so only a define given a third argument has a
// default value of its own.
IDefineInfo string(const std::string& name, std::vector<std::string> options,
                   const char* defaultVal = nullptr) {
    IDefineInfo d{name, "string", {}, options, {}, {}, {}};
    if (defaultVal) d.defaultVal = defaultVal;
    return d;
}

// The hash ends up as the part of the key after the packed bits. The name shows up in warnings,
// which is why later expectations speak of program 'unlit'.
ks::IProgramInfo programOf(std::vector<IDefineInfo> defines, uint32_t hash = 1234) {
    ks::IShaderInfo shader;
    shader.name = "unlit";
    shader.hash = hash;
    shader.defines = std::move(defines);
    ks::IProgramInfo tmpl;
    tmpl.copyFrom(shader);
    render::populateMacros(tmpl);
    return tmpl;
}

// An offset is the sum of the widths before it. N has four values and takes 2 bits, M has five and
// takes 3, S has three options and takes 2, and ONE, with a single value, still takes 1. M
// therefore starts at 1 + 2 = 3 and S at 3 + 3 = 6.
TEST(ProgramUtils, DefinesTakeTheBitsTheirValuesNeed) {
    const ks::IProgramInfo tmpl = programOf({boolean("A"),
                                             number("N", 0, 3),
                                             number("M", 1, 5),
                                             string("S", {"a", "b", "c"}),
                                             number("ONE", 2, 2),
                                             {"X", "float", {}, {}, {}, {}, {}},
                                             boolean("B")});
    // widths 1, 2, 3, 2, 1, 1 (unknown), 1
    const std::vector<int32_t> offsets{0, 1, 3, 6, 8, 9, 10};
    for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(tmpl.defines[i].offset, offsets[i]) << i;
    EXPECT_FALSE(tmpl.defines[5].map); // an unknown type never enters a key
    EXPECT_FALSE(tmpl.uber);

    std::vector<IDefineInfo> wide;
    for (int i = 0; i < 31; ++i) wide.push_back(boolean("D" + std::to_string(i)));
    EXPECT_FALSE(programOf(wide).uber); // 31 bits still pack
    // The 32nd boolean is the first that no longer fits, so the template changes to the uber form
    // of key.
    wide.push_back(boolean("D31"));
    EXPECT_TRUE(programOf(wide).uber);
}

TEST(ProgramUtils, VariantKeysPackBitsOrListOffsets) {
    const ks::IProgramInfo tmpl = programOf({boolean("A"), boolean("B")});
    // A sits at bit 0 and B at bit 1, so both on give 1 + 2 = 3. Defines missing from the record
    // leave their bits at zero.
    EXPECT_EQ(render::getVariantKey(tmpl, {{"A", true}, {"B", true}}), "3|1234");
    EXPECT_EQ(render::getVariantKey(tmpl, {{"B", 1}}), "2|1234");
    EXPECT_EQ(render::getVariantKey(tmpl, {}), "0|1234");
    ks::IProgramInfo uber = tmpl;
    uber.uber = true;
    // An uber key lists offset and value for each define given: "01" is offset 0 with value 1,
    // "11" is offset 1 with value 1. An empty record leaves just the hash.
    EXPECT_EQ(render::getVariantKey(uber, {{"A", true}, {"B", true}}), "01|11|1234");
    EXPECT_EQ(render::getVariantKey(uber, {}), "1234");

    const ks::IProgramInfo mixed = programOf({number("N", 0, 3), string("S", {"a", "b", "c"})}, 7);
    // The bits are printed in hexadecimal: N = 3 fills bits 0 and 1, "c" is option 2 shifted by
    // two, and 3 + 8 = 11 is "b".
    EXPECT_EQ(render::getVariantKey(mixed, {{"N", 3}, {"S", std::string("c")}}), "b|7");
}

TEST(ProgramUtils, KeysFollowWhatTheVariantCompiles) {
    const ks::IProgramInfo tmpl =
        programOf({boolean("A"), number("N", 0, 3), string("S", {"a", "b", "c"})});
    // A boolean's string value counts as "#define" does: only "true" is on.
    EXPECT_EQ(render::getVariantKey(tmpl, {{"A", std::string("false")}}), "0|1234");
    EXPECT_EQ(render::getVariantKey(tmpl, {{"A", std::string("true")}}), "1|1234");
    // The define value has to agree with the key above. If one read "false" as on and the other as
    // off, variants with different source could share a key.
    const auto defines = render::prepareDefines({{"A", std::string("false")}}, tmpl.defines);
    EXPECT_EQ(defines[0].value, "0");

    // Out of range: a key of its own (never another value's bits) and a line.
    testing::internal::CaptureStdout();
    // N owns bits 1 and 2, so packing 4 would set bit 3, the same bit as S = "b". The value stays
    // out of the bits and is appended as text instead.
    const std::string spilled = render::getVariantKey(tmpl, {{"N", 4}});
    const std::string below = render::getVariantKey(tmpl, {{"N", -1}});
    const std::string unknown = render::getVariantKey(tmpl, {{"S", std::string("d")}});
    const auto lines = kstest::logLines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(spilled, "0|1234|N=4");
    EXPECT_EQ(below, "0|1234|N=-1");
    EXPECT_EQ(unknown, "0|1234|S=d");
    // "a" is option 0 and packs to zero bits, so only the appended text tells it from the unknown
    // "d".
    EXPECT_NE(unknown, render::getVariantKey(tmpl, {{"S", std::string("a")}}));
    EXPECT_THAT(
        lines,
        testing::Contains("[WARN]: program 'unlit': value '4' of define 'N' is outside its range"));
    EXPECT_EQ(lines.size(), 3U);
}

TEST(ProgramUtils, MalformedDefinesAreRefused) {
    ks::IShaderInfo shader;
    shader.name = "broken";
    shader.defines = {{"N", "number", std::vector<int32_t>{1}, {}, {}, {}, {}},
                      {"S", "string", {}, {}, {}, {}, {}}};
    ks::IProgramInfo tmpl;
    tmpl.copyFrom(shader);
    testing::internal::CaptureStdout();
    // The first bad define does not end the walk: both errors come out of one call, in the order
    // of the defines.
    EXPECT_FALSE(render::populateMacros(tmpl));
    EXPECT_THAT(kstest::logLines(testing::internal::GetCapturedStdout()),
                testing::ElementsAre(
                    "[ERROR]: program 'broken': number define 'N' has no range of two values",
                    "[ERROR]: program 'broken': string define 'S' has no options"));
    // No defines bits; the hash a description without one carries (all bits set).
    EXPECT_EQ(render::getVariantKey(tmpl, {{"N", 5}, {"S", std::string("x")}}), "0|4294967295");
    // Refused defines still get a value each: N takes 1, the one number in its range, and S the
    // empty string.
    const auto macros = render::prepareDefines({}, tmpl.defines);
    EXPECT_EQ(macros[0].value, "1");
    EXPECT_EQ(macros[1].value, "");
}

TEST(ProgramUtils, DefineLinesAndInstanceNames) {
    const ks::IProgramInfo tmpl = programOf({boolean("USE_TEXTURE"),
                                             number("KS_USE_FOG", 0, 4),
                                             string("MODE", {"x", "y"}, "x"),
                                             {"ODD", "float", {}, {}, {}, {}, {}},
                                             boolean("ZERO")});
    // The template is already built, so the capture holds only what prepareDefines prints.
    testing::internal::CaptureStdout();
    const auto macros = render::prepareDefines(
        {{"USE_TEXTURE", true}, {"KS_USE_FOG", 4}, {"ZERO", std::string("0")}}, tmpl.defines);
    EXPECT_THAT(kstest::logLines(testing::internal::GetCapturedStdout()),
                testing::ElementsAre("[WARN]: unknown define type 'float', name: ODD"));
    ASSERT_EQ(macros.size(), 5U);
    EXPECT_EQ(macros[0].value, "1");
    EXPECT_FALSE(macros[0].isDefault);
    EXPECT_EQ(macros[1].value, "4");
    EXPECT_EQ(macros[2].value, "x"); // absent: the default value
    EXPECT_TRUE(macros[2].isDefault);
    // An unknown type keeps its slot with the value -1, so macros and defines still match by
    // index.
    EXPECT_EQ(macros[3].value, "-1");
    EXPECT_EQ(macros[4].value, "0");
    EXPECT_TRUE(macros[4].isDefault); // the string "0" is default, yet its line is written
    // Macros marked as default are left out, and the rest are joined as name and value with
    // nothing between them.
    EXPECT_EQ(render::getShaderInstanceName("unlit", macros), "unlit|USE_TEXTURE1|KS_USE_FOG4");
    EXPECT_EQ(render::getShaderInstanceName("unlit", render::prepareDefines({}, {})), "unlit");
    const auto falseBool = render::prepareDefines({{"USE_TEXTURE", false}}, tmpl.defines);
    EXPECT_FALSE(falseBool[0].isDefault); // a bool false is not default
}

TEST(ProgramUtils, AttributesFollowTheirDependencies) {
    ks::IProgramInfo tmpl;
    tmpl.attributes = {{"a_position", gfx::Format::RGB32F, false, 0, false, 0, {}},
                       {"a_instanced", gfx::Format::RGBA32F, false, 1, true, 1, {"USE_INSTANCING"}},
                       {"a_plain", gfx::Format::RGBA32F, false, 0, false, 2, {"!USE_INSTANCING"}}};
    std::vector<gfx::Attribute> gfxAttributes(3);
    for (size_t i = 0; i < 3; ++i) gfxAttributes[i].name = tmpl.attributes[i].name;
    const auto names = [&](const MacroRecord& defines) {
        std::vector<std::string> result;
        for (const auto& a : render::getActiveAttributes(tmpl, gfxAttributes, defines)) {
            result.push_back(a.name);
        }
        return result;
    };
    EXPECT_THAT(names({}), testing::ElementsAre("a_position", "a_plain"));
    // A leading "!" asks for the define to be absent, not for it to be off. With false present,
    // neither the plain nor the negated dependency is met, so both dependent attributes drop out;
    // the string "yes" does the same.
    EXPECT_THAT(names({{"USE_INSTANCING", false}}), testing::ElementsAre("a_position"));
    EXPECT_THAT(names({{"USE_INSTANCING", std::string("yes")}}),
                testing::ElementsAre("a_position"));
    EXPECT_THAT(names({{"USE_INSTANCING", 2}}), testing::ElementsAre("a_position", "a_instanced"));
    EXPECT_TRUE(render::attributeDependenciesMet({}, {}));
}

TEST(ProgramUtils, HandlesPackTypeBindingCountAndOffset) {
    ks::IProgramInfo tmpl;
    tmpl.blocks = {{3,
                    "Constants",
                    {{"tilingOffset", gfx::Type::FLOAT4, 1},
                     {"colors", gfx::Type::FLOAT4, 4},
                     {"world", gfx::Type::MAT4, 1}},
                    gfx::ShaderStageFlagBit::FRAGMENT,
                    {}}};
    tmpl.samplerTextures = {{5, "mainTexture", gfx::Type::SAMPLER2D, 2, {}, {}}};
    const auto handles = render::genHandles(tmpl);
    // The type starts at bit 26, the binding at 20, the count at 12, and the offset fills the low
    // bits. Offsets count components: tilingOffset takes 4, the four colors take 16, so world
    // starts at 20.
    EXPECT_EQ(handles.at("tilingOffset"), (16U << 26) | (3U << 20) | (1U << 12) | 0U);
    EXPECT_EQ(handles.at("colors"), (16U << 26) | (3U << 20) | (4U << 12) | 4U);
    EXPECT_EQ(handles.at("world"), (25U << 26) | (3U << 20) | (1U << 12) | 20U);
    EXPECT_EQ(handles.at("mainTexture"), (28U << 26) | (5U << 20) | (2U << 12));

    gfx::ShaderInfo info;
    info.blocks.push_back({1, 3, "Constants", tmpl.blocks[0].members, 1, 0});
    // The same block described by a gfx::ShaderInfo has to give the same handle as the template
    // does.
    EXPECT_EQ(render::genHandles(info).at("world"), handles.at("world"));
}

TEST(ProgramUtils, ShaderVersionByDeviceApi) {
    gfx::test::RecordingDevice device;
    ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
    // Indexed by the numeric value of gfx::API, so a change in the order of that enum moves the
    // expectations too.
    const char* expected[] = {"glsl4", "glsl1", "glsl3", "glsl4", "glsl4",
                              "glsl4", "glsl1", "glsl3", "glsl4"};
    for (uint32_t api = 0; api <= 8; ++api) {
        device.setGfxAPI(static_cast<gfx::API>(api));
        EXPECT_EQ(ks::getDeviceShaderVersion(&device), expected[api]) << api;
    }
    device.destroy();

    ks::IProgramInfo tmpl;
    // The result points into the template itself, and the name is matched with regard to case.
    EXPECT_EQ(tmpl.getSource("glsl4"), &tmpl.glsl4);
    EXPECT_EQ(tmpl.getSource("GLSL4"), nullptr);
}

} // namespace
