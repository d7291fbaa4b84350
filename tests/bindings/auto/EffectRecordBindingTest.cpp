#include "kestrel/assets/EffectAsset.h"
#include "kestrel/bindings/auto/jsb_effect_records.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The effect records' struct converters, which every binding that takes a render-state, pass or
// shader description from a script calls, run on script values.

namespace effect_record_binding_test {

class EffectRecordConversionTest : public kstest::ScriptTest {
protected:
    EffectRecordConversionTest() { _registerCallbacks = {register_all_kestrel, register_all_gfx}; }

    static se::Value value(const std::string& code) {
        se::Value v;
        EXPECT_TRUE(eval(("(" + code + ")").c_str(), &v)) << code;
        return v;
    }
    template <typename T>
    static bool convert(const std::string& code, T* to, std::string* out = nullptr) {
        kstest::CapturedLog log;
        const bool ok = sevalue_to_native(value(code), to, nullptr);
        const std::string text = log.stop();
        if (out) *out = text;
        return ok;
    }
};

TEST_F(EffectRecordConversionTest, RenderStatesReadPresentPropertiesOverWhatTheyHold) {
    ks::RasterizerStateInfo rs;
    rs.lineWidth = 2.5F;
    EXPECT_TRUE(
        convert("{cullMode: 4294967295, isDiscard: 2, lineWidth: null, shadeModel: -1}", &rs));
    EXPECT_EQ(rs.cullMode, static_cast<ks::gfx::CullMode>(0xFFFFFFFFU));
    EXPECT_EQ(rs.isDiscard, true);
    EXPECT_EQ(rs.lineWidth, 2.5F); // null leaves a field; it never unsets it
    EXPECT_EQ(rs.shadeModel, static_cast<ks::gfx::ShadeModel>(0xFFFFFFFFU));
    EXPECT_FALSE(rs.isDepthClip.has_value());

    ks::DepthStencilStateInfo ds;
    EXPECT_TRUE(convert("{stencilRefFront: 4294967295, depthTest: 0}", &ds));
    EXPECT_EQ(ds.stencilRefFront, 0xFFFFFFFFU);
    EXPECT_EQ(ds.depthTest, false);

    // The blend colour goes through the gfx colour converter; targets become new records.
    ks::BlendStateInfo bs;
    EXPECT_TRUE(convert("{blendColor: {y: 0.5}, targets: [{blend: true}, {blendSrc: 3}]}", &bs));
    ASSERT_TRUE(bs.blendColor.has_value());
    EXPECT_EQ(bs.blendColor->y, 0.5F);
    EXPECT_EQ(bs.blendColor->x, 0.0F);
    ASSERT_TRUE(bs.targets.has_value());
    ASSERT_EQ(bs.targets->size(), 2U);
    EXPECT_EQ((*bs.targets)[0].blend, true);
    EXPECT_FALSE((*bs.targets)[0].blendSrc.has_value());
    EXPECT_EQ((*bs.targets)[1].blendSrc, static_cast<ks::gfx::BlendFactor>(3));

    // Targets that are no array: the warning, an empty list, and the record fails.
    std::string out;
    EXPECT_FALSE(convert("{targets: {}, isA2C: true}", &bs, &out));
    EXPECT_NE(out.find("[warn] failed to convert to ksstd::vector"), std::string::npos) << out;
    ASSERT_TRUE(bs.targets.has_value());
    EXPECT_TRUE(bs.targets->empty());
    EXPECT_EQ(bs.isA2C, true); // the later properties are still read
}

TEST_F(EffectRecordConversionTest, ValuesThatAreNoPlainRecordFailUntouched) {
    ks::gfx::Color native{1, 2, 3, 4};
    se::Value wrapped;
    ASSERT_TRUE(kit::pointerToScript(&native, &wrapped));
    ASSERT_TRUE(global()->setProperty("gfxColor", wrapped));

    const char* const inputs[] = {"5", "'text'", "true", "10n", "null", "undefined", "gfxColor"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        ks::IPassInfoFull pass;
        pass.program = "kept";
        EXPECT_FALSE(convert(input, &pass));
        EXPECT_EQ(pass.program, "kept");
        ks::IShaderInfo shader;
        shader.name = "kept";
        EXPECT_FALSE(convert(input, &shader));
        EXPECT_EQ(shader.name, "kept");
        if (input != std::string("gfxColor")) { // any object is a macro record's source
            ks::MacroRecord macros{{"A", int32_t{1}}};
            EXPECT_FALSE(sevalue_to_native(value(input), &macros));
            EXPECT_EQ(macros.size(), 1U);
        }
    }
    // A wrapped gfx colour is copied whole into a blend colour.
    ks::BlendStateInfo bs;
    EXPECT_TRUE(convert("{blendColor: gfxColor}", &bs));
    ASSERT_TRUE(bs.blendColor.has_value());
    EXPECT_EQ(bs.blendColor->w, 4.0F);
}

TEST_F(EffectRecordConversionTest, PassDescriptionsReplaceRecordsAndMergeDefines) {
    ks::IPassInfoFull pass;
    pass.rasterizerState = ks::RasterizerStateInfo{};
    pass.rasterizerState->isDiscard = true;
    pass.defines["OLD"] = int32_t{7};
    pass.embeddedMacros = ks::MacroRecord{{"OLD", true}};
    EXPECT_TRUE(
        convert("{rasterizerState: {cullMode: 1}, defines: {N: 1.9, S: '1', X: null},"
                " embeddedMacros: {B: true}, phase: 2, pass: 'x', switch: 'USE_A',"
                " subpassID: -1, passIndex: 3, stateOverrides: {priority: 5},"
                " properties: {p: {type: 4, value: [1, 'a', 2]}}}",
                &pass));
    ASSERT_TRUE(pass.rasterizerState.has_value());
    EXPECT_FALSE(pass.rasterizerState->isDiscard.has_value()); // replaced whole, never merged
    EXPECT_EQ(pass.rasterizerState->cullMode, static_cast<ks::gfx::CullMode>(1));
    EXPECT_EQ(pass.defines, (ks::MacroRecord{{"OLD", int32_t{7}},
                                             {"N", int32_t{1}},
                                             {"S", std::string("1")},
                                             {"X", std::monostate{}}}));
    EXPECT_EQ(pass.embeddedMacros, (ks::MacroRecord{{"B", true}}));
    EXPECT_EQ(pass.phase, "2");
    EXPECT_EQ(pass.pass, "x");
    EXPECT_EQ(pass.switch_, "USE_A");
    EXPECT_EQ(pass.subpassID, 0xFFFFFFFFU);
    EXPECT_EQ(pass.passIndex, 3);
    ASSERT_TRUE(pass.stateOverrides.has_value());
    EXPECT_EQ(pass.stateOverrides->priority, 5);
    ASSERT_TRUE(pass.properties.has_value());
    const ks::IPropertyInfo& property = pass.properties->at("p");
    EXPECT_EQ(property.type, 4);
    EXPECT_EQ(property.value, ks::IPropertyValue(std::vector<float>{1, 0, 2}));

    // A failing text still reads the later properties, and the result is false.
    EXPECT_FALSE(convert("{phase: true, program: 'p'}", &pass));
    EXPECT_EQ(pass.phase, "");
    EXPECT_EQ(pass.program, "p");
}

TEST_F(EffectRecordConversionTest, PropertyInfoFieldsConvertByTheirOwnRules) {
    ks::IPropertyInfo info;
    EXPECT_TRUE(convert("{handleInfo: ['n', 4, 4294967295], value: 5, editor: {a: 1}}", &info));
    ASSERT_TRUE(info.handleInfo.has_value());
    EXPECT_EQ(std::get<0>(*info.handleInfo), "n");
    EXPECT_EQ(std::get<1>(*info.handleInfo), 4U);
    EXPECT_EQ(std::get<2>(*info.handleInfo), static_cast<ks::gfx::Type>(0xFFFFFFFFU));
    EXPECT_EQ(info.value, ks::IPropertyValue{}); // set, holding the empty alternative
    // The editor map merges; a failing handle still stores its triple.
    EXPECT_FALSE(convert("{handleInfo: [true, 1, 2], editor: {b: true}}", &info));
    EXPECT_EQ(*info.handleInfo, ks::IPropertyHandleInfo("", 1U, static_cast<ks::gfx::Type>(2)));
    EXPECT_EQ(info.editor.size(), 2U);
}

TEST_F(EffectRecordConversionTest, ListsAreFilledInPlace) {
    ks::ITechniqueInfo technique;
    technique.passes.resize(3);
    technique.passes[0].program = "a";
    technique.passes[0].priority = 1;
    technique.passes[1].program = "b";
    EXPECT_TRUE(convert("{passes: [{priority: 9}, {}], name: 't'}", &technique));
    ASSERT_EQ(technique.passes.size(), 2U);
    EXPECT_EQ(technique.passes[0].program, "a"); // kept pass, changed only where given
    EXPECT_EQ(technique.passes[0].priority, 9);
    EXPECT_EQ(technique.passes[1].program, "b");
    EXPECT_EQ(technique.name, "t");

    // A failing element is reported with its type and index; the list still converts.
    std::string out;
    EXPECT_TRUE(convert("{passes: [{phase: true}, 5]}", &technique, &out));
    EXPECT_NE(out.find("vector N2ks13IPassInfoFullE convert error at 0"), std::string::npos) << out;
    EXPECT_NE(out.find("vector N2ks13IPassInfoFullE convert error at 1"), std::string::npos) << out;
    // Not an array: the warning, the list fails and stays.
    EXPECT_FALSE(convert("{passes: {0: {}}}", &technique, &out));
    EXPECT_EQ(technique.passes.size(), 2U);

    ks::IBlockInfo block;
    block.members = {{"a", ks::gfx::Type::FLOAT4, 2}, {"b", ks::gfx::Type::FLOAT, 1}};
    EXPECT_TRUE(convert("{members: [{name: 'u'}], stageFlags: 2147483648}", &block));
    ASSERT_EQ(block.members.size(), 1U);
    EXPECT_EQ(block.members[0].name, "u");
    EXPECT_EQ(block.members[0].type, ks::gfx::Type::FLOAT4);
    EXPECT_EQ(block.members[0].count, 2U);
    EXPECT_EQ(static_cast<uint32_t>(block.stageFlags), 0x80000000U);
}

TEST_F(EffectRecordConversionTest, ShaderDescriptionsFillNestedRecordsInPlace) {
    ks::IShaderInfo shader;
    shader.glsl3.vert = "kept";
    shader.builtins.statistics["a"] = 1;
    std::string out;
    EXPECT_TRUE(
        convert("{name: 'p', hash: -1, glsl3: {frag: 'f'}, builtins: {statistics: {b: 2.7},"
                " globals: {blocks: [{name: 'g', defines: ['D']}]}},"
                " blocks: [{binding: 0, name: 'A', members: [{name: 'tint', type: 16, count: 1}]}],"
                " defines: [{name: 'USE', type: 'boolean', range: new Int32Array(2), options: {},"
                " defaultVal: true, editor: {a: 'x', b: true, c: 3}}],"
                " descriptors: [{rate: 1, samplerTextures: [{name: true}]}]}",
                &shader, &out));
    EXPECT_EQ(shader.name, "p");
    EXPECT_EQ(shader.hash, 0xFFFFFFFFU);
    EXPECT_EQ(shader.glsl3.vert, "kept");
    EXPECT_EQ(shader.glsl3.frag, "f");
    EXPECT_EQ(shader.builtins.statistics,
              (std::unordered_map<std::string, int32_t>{{"a", 1}, {"b", 2}}));
    ASSERT_EQ(shader.builtins.globals.blocks.size(), 1U);
    EXPECT_EQ(shader.builtins.globals.blocks[0].defines, std::vector<std::string>{"D"});
    ASSERT_EQ(shader.blocks.size(), 1U);
    EXPECT_EQ(shader.blocks[0].binding, 0U);
    ASSERT_EQ(shader.blocks[0].members.size(), 1U);
    EXPECT_EQ(shader.blocks[0].members[0].name, "tint");
    ASSERT_EQ(shader.defines.size(), 1U);
    const ks::IDefineInfo& define = shader.defines[0];
    EXPECT_EQ(define.range, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(define.options, std::vector<std::string>{}); // present, empty: not an array
    EXPECT_EQ(define.defaultVal, ""); // a Boolean fails but the field is present
    EXPECT_EQ(define.editor,
              (ks::IDefineEditorInfo{{"a", std::string("x")}, {"b", true}, {"c", std::string()}}));
    // The failing define and sampler texture were reported by index; the shader still took them.
    EXPECT_NE(out.find("vector N2ks11IDefineInfoE convert error at 0"), std::string::npos) << out;
    EXPECT_NE(out.find("vector N2ks19ISamplerTextureInfoE convert error at 0"), std::string::npos)
        << out;
    ASSERT_EQ(shader.descriptors.size(), 1U);
    EXPECT_EQ(shader.descriptors[0].rate, 1U);

    ks::IAttributeInfo attribute;
    EXPECT_FALSE(convert("{name: true, stream: 2}", &attribute));
    EXPECT_EQ(attribute.stream, 2U);
}

} // namespace effect_record_binding_test
