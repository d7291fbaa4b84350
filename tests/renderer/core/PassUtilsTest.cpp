/*
 * Checks the helpers that move material property values between float blocks and typed variants,
 * along with their validation, defaults, name suffixes and macro values. Three tables keyed by
 * shader type do the moving: a reader fills a variant from a block, a writer does the reverse and
 * a validator says whether a variant suits a type. Bad requests are expected to log and leave the
 * destination unchanged, so the tests compare both the exact log lines and the untouched data.
 */
#include "kestrel/renderer/core/PassUtils.h"

#include "tests/support/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace gfx = ks::gfx;
using gfx::Type;
using ks::MaterialProperty;

namespace {

using kstest::captureLogLines;

// Sets are compared rather than sizes, so one missing type cannot be hidden by an extra one. The
// three tables must change together: a type that passes validation has to have its reader and
// writer.
TEST(PassUtils, TablesHoldTheSameElevenTypes) {
    const std::set<uint32_t> expected{0, 5, 6, 7, 8, 13, 14, 15, 16, 21, 25};
    std::set<uint32_t> readers, writers, validators;
    for (const auto& entry : ks::type2reader) readers.insert(gfx::toNumber(entry.first));
    for (const auto& entry : ks::type2writer) writers.insert(gfx::toNumber(entry.first));
    for (const auto& entry : ks::type2validator) validators.insert(gfx::toNumber(entry.first));
    EXPECT_EQ(readers, expected);
    EXPECT_EQ(writers, expected);
    EXPECT_EQ(validators, expected);
}

TEST(PassUtils, UnknownTypeIsAnErrorAtItsFixedLine) {
    float block[4] = {1, 2, 3, 4};
    MaterialProperty out = 5.0F;
    struct Case {
        std::function<void()> call;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {[&] { ks::type2reader.at(Type::UNKNOWN)(block, 4, out, 0); }, 35,
         "type2reader unknown type"},
        {[&] { ks::type2writer.at(Type::UNKNOWN)(block, 4, MaterialProperty(1.0F), 0); }, 75,
         "type2writer unknown type"},
        {[&] { EXPECT_FALSE(ks::type2validator.at(Type::UNKNOWN)(MaterialProperty(1.0F))); }, 170,
         "type2validator unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_THAT(captureLogLines(c.call),
                    testing::ElementsAre("[ERROR]: [ERROR] file kestrel/renderer/core/PassUtils: "
                                         "line " +
                                             std::to_string(c.line) + " ",
                                         std::string("[ERROR]: ") + c.message));
    }
    EXPECT_EQ(std::get<float>(out), 5.0F);
    EXPECT_EQ(block[0], 1.0F);
}

TEST(PassUtils, ReadersTakeTheirFloats) {
    // From index 2 on each element is its index plus one, so an expected value shows which element
    // was read: INT3 at index 2 takes elements 2, 3 and 4, and z is 5. The first two hold
    // fractions to show that INT cuts toward zero, giving -2 and not -3 for -2.9.
    const float block[16] = {2.9F, -2.9F, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    MaterialProperty out;
    ks::type2reader.at(Type::INT)(block, 16, out, 0);
    EXPECT_EQ(std::get<int32_t>(out), 2);
    ks::type2reader.at(Type::INT)(block, 16, out, 1);
    EXPECT_EQ(std::get<int32_t>(out), -2);
    ks::type2reader.at(Type::INT3)(block, 16, out, 2);
    EXPECT_EQ(std::get<ks::Vec3>(out).z, 5.0F);
    ks::type2reader.at(Type::FLOAT4)(block, 16, out, 12);
    EXPECT_EQ(std::get<ks::Vec4>(out).w, 16.0F);
    ks::type2reader.at(Type::MAT4)(block, 16, out, 0);
    EXPECT_EQ(std::get<ks::Mat4>(out).m[15], 16.0F);
    // Nine floats from index 7 end exactly at 16, the last start that fits; index 8 would need 17.
    ks::type2reader.at(Type::MAT3)(block, 16, out, 7);
    EXPECT_EQ(std::get<ks::Mat3>(out).m[8], 16.0F);

    // An index whose floats leave the block is refused and changes nothing.
    const auto lines = captureLogLines([&] { ks::type2reader.at(Type::MAT3)(block, 16, out, 8); });
    EXPECT_THAT(lines, testing::ElementsAre(
                           "[WARN]: type2reader: 9 floats at index 8 do not fit a block of 16"));
    captureLogLines([&] { ks::type2reader.at(Type::FLOAT)(block, 16, out, -1); });
    // std::get would throw had either refused read put another alternative into the variant.
    EXPECT_EQ(std::get<ks::Mat3>(out).m[8], 16.0F);
}

TEST(PassUtils, WritersTakeOnlyWhatSuitsTheirType) {
    float block[8] = {};
    // Colour bytes are scaled to 0..1 on the way: 255 becomes 1 and 128 about 0.502.
    ks::type2writer.at(Type::FLOAT4)(block, 8, MaterialProperty(ks::Color{255, 0, 0, 128}), 0);
    EXPECT_EQ(block[0], 1.0F);
    EXPECT_EQ(block[1], 0.0F);
    EXPECT_FLOAT_EQ(block[3], 128.0F / 255.0F);
    // A default quaternion is the identity, so its w of 1 lands in block[4 + 3].
    ks::type2writer.at(Type::FLOAT4)(block, 8, MaterialProperty(ks::Quaternion{}), 4);
    EXPECT_EQ(block[7], 1.0F);
    ks::type2writer.at(Type::FLOAT)(block, 8, MaterialProperty(int32_t{7}), 0);
    EXPECT_EQ(block[0], 7.0F);

    // Another alternative: nothing written, one line each.
    const float before[8] = {block[0], block[1], block[2], block[3],
                             block[4], block[5], block[6], block[7]};
    const auto lines = captureLogLines([&] {
        ks::type2writer.at(Type::FLOAT3)(block, 8, MaterialProperty(ks::Vec2{9, 9}), 0);
        ks::type2writer.at(Type::FLOAT)(block, 8, MaterialProperty(ks::Vec3{9, 9, 9}), 0);
        // The kind is checked before the room: 16 floats would not fit a block of 8 either, yet
        // the line expected below is about the kind.
        ks::type2writer.at(Type::MAT4)(block, 8, MaterialProperty(1.0F), 0);
        ks::type2writer.at(Type::FLOAT4)(block, 8, MaterialProperty(ks::Vec4{}), 6); // too far
    });
    EXPECT_THAT(lines, testing::ElementsAre(
                           "[WARN]: type2writer: a value of kind 3 is not written to type 15",
                           "[WARN]: type2writer: a value of kind 4 is not written to type 13",
                           "[WARN]: type2writer: a value of kind 1 is not written to type 25",
                           "[WARN]: type2writer: 4 floats at index 6 do not fit a block of 8"));
    EXPECT_TRUE(std::equal(block, block + 8, before));
}

TEST(PassUtils, ValidatorsNameTheirAlternatives) {
    struct Case {
        Type type;
        MaterialProperty value;
        bool valid;
    };
    // The rule is not symmetric: FLOAT takes an int32_t but INT refuses a float. FLOAT4 also takes
    // Color and Quaternion, the same two the writer converts.
    const Case cases[] = {
        {Type::INT, int32_t{1}, true},     {Type::INT, 1.0F, false},
        {Type::INT2, ks::Vec2{}, true},    {Type::FLOAT, int32_t{1}, true},
        {Type::FLOAT, 1.0F, true},         {Type::FLOAT3, ks::Vec4{}, false},
        {Type::FLOAT4, ks::Color{}, true}, {Type::FLOAT4, ks::Quaternion{}, true},
        {Type::FLOAT4, ks::Vec3{}, false}, {Type::MAT3, ks::Mat3{}, true},
        {Type::MAT4, ks::Mat3{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(gfx::toNumber(c.type));
        EXPECT_EQ(ks::type2validator.at(c.type)(c.value), c.valid);
    }
}

TEST(PassUtils, DefaultsNamesAndConversions) {
    // FLOAT3 falls to the single-zero default, so a caller cannot count on one element per
    // component.
    EXPECT_EQ(ks::getDefaultFloatArrayFromType(Type::FLOAT3), std::vector<float>{0});
    EXPECT_EQ(ks::getDefaultFloatArrayFromType(Type::FLOAT2), (std::vector<float>{0, 0}));
    EXPECT_EQ(ks::getDefaultFloatArrayFromType(Type::INT4), (std::vector<float>(4, 0)));
    EXPECT_EQ(ks::getDefaultFloatArrayFromType(Type::SAMPLER3D), std::vector<float>{0});
    const std::vector<float>& identity = ks::getDefaultFloatArrayFromType(Type::MAT4);
    ASSERT_EQ(identity.size(), 16U);
    // Element 5 is on the diagonal of a 4 by 4 matrix (row 1, column 1) and element 4 is beside
    // it.
    EXPECT_EQ(identity[5], 1.0F);
    EXPECT_EQ(identity[4], 0.0F);

    EXPECT_EQ(ks::getStringFromType(Type::SAMPLER2D), "-texture");
    EXPECT_EQ(ks::getStringFromType(Type::SAMPLER2D_ARRAY), "-array-texture");
    EXPECT_EQ(ks::getStringFromType(Type::SAMPLER3D), "-3d-texture");
    EXPECT_EQ(ks::getStringFromType(Type::SAMPLER_CUBE), "-cube-texture");
    EXPECT_EQ(ks::getStringFromType(Type::SAMPLER1D_ARRAY), "-unknown");
    EXPECT_EQ(ks::getDefaultStringFromType(Type::SAMPLER_CUBE), "default-cube-texture");
    EXPECT_EQ(ks::getDefaultStringFromType(Type::SAMPLER2D_ARRAY), "default-texture");

    EXPECT_EQ(ks::toMaterialProperty(Type::INT, {3}).index(), 0U);
    EXPECT_EQ(std::get<ks::Vec3>(ks::toMaterialProperty(Type::FLOAT3, {1, 2, 3})).y, 2.0F);
    // A short list from an effect file is not read past its end.
    EXPECT_EQ(std::get<ks::Mat4>(ks::toMaterialProperty(Type::MAT4, {1, 2})).m[15], 0.0F);
}

TEST(PassUtils, MacroValuesAsBoolsStringsAndOverrides) {
    using ks::MacroValue;
    EXPECT_FALSE(ks::macroRecordAsBool(MacroValue(std::string("1"))));
    EXPECT_TRUE(ks::macroRecordAsBool(MacroValue(std::string("true"))));
    EXPECT_TRUE(ks::macroRecordAsBool(MacroValue(-1)));
    EXPECT_FALSE(ks::macroRecordAsBool(MacroValue()));
    EXPECT_EQ(ks::macroRecordAsString(MacroValue(-12)), "-12");
    // True becomes "1", but the string "1" reads as false above, so going through text and back
    // does not keep a bool.
    EXPECT_EQ(ks::macroRecordAsString(MacroValue(true)), "1");
    EXPECT_EQ(ks::macroRecordAsString(MacroValue()), "");

    ks::MacroRecord target{{"A", 1}};
    EXPECT_FALSE(ks::overrideMacros(target, {}));
    EXPECT_TRUE(ks::overrideMacros(target, {{"A", true}})); // same truth, another kind
    EXPECT_EQ(target.at("A"), MacroValue(true));
    EXPECT_FALSE(ks::overrideMacros(target, {{"A", true}}));
    EXPECT_FALSE(ks::overrideMacros(target, {{"B", MacroValue()}})); // inserted empty: unchanged
    EXPECT_EQ(target.count("B"), 1U);
}

} // namespace
