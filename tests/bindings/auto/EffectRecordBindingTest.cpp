/*
 * Feeds script text to the binding layer and checks what lands in native effect records and what
 * scripts read back. The first fixture evaluates an object literal and passes it straight to
 * sevalue_to_native, so a record filled beforehand in C++ shows whether a converter merges,
 * replaces or leaves a field. The second drives the "jsb" classes from script, comparing results
 * as JSON text and failures as captured log lines. Snippets within one test share script globals
 * declared with var, and effects share a process-wide registry, so the order of statements matters
 * in both. The last test follows one scripted effect through onLoaded into the program library.
 */
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_effect_records.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/core/ProgramUtils.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The effect records' struct converters, which every binding that takes a render-state, pass or
// shader description from a script calls, run on script values; then the record classes and the
// effect asset on "jsb" over a render root.

namespace effect_record_binding_test {

// Needs no render root: the converters work on plain script values and native structs. The gfx
// classes are registered because one test wraps a native gfx colour as a script object.
class EffectRecordConversionTest : public kstest::ScriptTest {
protected:
    EffectRecordConversionTest() { _registerCallbacks = {register_all_kestrel, register_all_gfx}; }

    // The added parentheses make the engine parse "{a: 1}" as an object literal; bare, it would be
    // a block statement with a label. The check is an EXPECT because an ASSERT cannot return from
    // a function that yields a value.
    static se::Value value(const std::string& code) {
        se::Value v;
        EXPECT_TRUE(eval(("(" + code + ")").c_str(), &v)) << code;
        return v;
    }
    // The target is not reset here, so calling twice with the same record shows what the second
    // value does to the state left by the first. Several tests below depend on that.
    template <typename T>
    static bool convert(const std::string& code, T* to, std::string* out = nullptr) {
        // Capture starts before the snippet is evaluated and ends after the conversion, so the
        // text handed out covers both. It is stopped even when the caller passes no out, which
        // keeps expected warnings out of the test's own output.
        kstest::CapturedLog log;
        const bool ok = sevalue_to_native(value(code), to, nullptr);
        const std::string text = log.stop();
        if (out) *out = text;
        return ok;
    }
};

// Property values are chosen at the edges of the number range: 4294967295 and -1 both have to end
// up as the bits 0xFFFFFFFF in an enum, and 2 has to count as true for a Boolean.
TEST_F(EffectRecordConversionTest, RenderStatesReadPresentPropertiesOverWhatTheyHold) {
    ks::RasterizerStateInfo rs;
    rs.lineWidth = 2.5F;
    EXPECT_TRUE(
        convert("{cullMode: 4294967295, isDiscard: 2, lineWidth: null, shadeModel: -1}", &rs));
    EXPECT_EQ(rs.cullMode, static_cast<ks::gfx::CullMode>(0xFFFFFFFFU));
    EXPECT_EQ(rs.isDiscard, true);
    EXPECT_EQ(rs.lineWidth, 2.5F); // null leaves a field; it never unsets it
    EXPECT_EQ(rs.shadeModel, static_cast<ks::gfx::ShadeModel>(0xFFFFFFFFU));
    // The script did not name isDepthClip, so the optional stays unset instead of becoming false.
    // Code that applies these records relies on the difference between "not given" and "given as
    // false".
    EXPECT_FALSE(rs.isDepthClip.has_value());

    ks::DepthStencilStateInfo ds;
    EXPECT_TRUE(convert("{stencilRefFront: 4294967295, depthTest: 0}", &ds));
    EXPECT_EQ(ds.stencilRefFront, 0xFFFFFFFFU);
    // A zero is a given value: the optional is set and holds false, unlike the null for lineWidth
    // above, which is skipped.
    EXPECT_EQ(ds.depthTest, false);

    // The blend colour goes through the gfx colour converter; targets become new records.
    ks::BlendStateInfo bs;
    EXPECT_TRUE(convert("{blendColor: {y: 0.5}, targets: [{blend: true}, {blendSrc: 3}]}", &bs));
    ASSERT_TRUE(bs.blendColor.has_value());
    EXPECT_EQ(bs.blendColor->y, 0.5F);
    // The colour was given with y alone. The optional was unset before, so the missing x reads as
    // 0 from a fresh colour.
    EXPECT_EQ(bs.blendColor->x, 0.0F);
    ASSERT_TRUE(bs.targets.has_value());
    ASSERT_EQ(bs.targets->size(), 2U);
    EXPECT_EQ((*bs.targets)[0].blend, true);
    EXPECT_FALSE((*bs.targets)[0].blendSrc.has_value());
    EXPECT_EQ((*bs.targets)[1].blendSrc, static_cast<ks::gfx::BlendFactor>(3));

    // Targets that are no array: the warning, an empty list, and the record fails.
    std::string out;
    // bs still holds the two targets from the call before, so the empty list checked below comes
    // from this failed conversion and not from a default.
    EXPECT_FALSE(convert("{targets: {}, isA2C: true}", &bs, &out));
    EXPECT_NE(out.find("[warn] failed to convert to ksstd::vector"), std::string::npos) << out;
    ASSERT_TRUE(bs.targets.has_value());
    EXPECT_TRUE(bs.targets->empty());
    EXPECT_EQ(bs.isA2C, true); // the later properties are still read
}

// Covers primitives, a BigInt, null, undefined and an object that wraps a native value. Each
// record starts with a marker text, so a converter that cleared its target before refusing the
// input would be caught.
TEST_F(EffectRecordConversionTest, ValuesThatAreNoPlainRecordFailUntouched) {
    // The wrapper is given the address of this local, so the colour is declared at the top of the
    // test, where it outlives the last conversion that reads gfxColor.
    ks::gfx::Color native{1, 2, 3, 4};
    se::Value wrapped;
    ASSERT_TRUE(kit::pointerToScript(&native, &wrapped));
    ASSERT_TRUE(global()->setProperty("gfxColor", wrapped));

    // gfxColor is a script object, yet the pass and shader converters refuse it just like the
    // number 5: being an object is not enough when it stands for a native value of another type.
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
        // The right side is a std::string so that the texts are compared; two plain char pointers
        // would compare addresses.
        if (input != std::string("gfxColor")) { // any object is a macro record's source
            ks::MacroRecord macros{{"A", int32_t{1}}};
            EXPECT_FALSE(sevalue_to_native(value(input), &macros));
            // One entry before and one after: a refused value neither clears the map nor adds to
            // it.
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
    // Three fields start out filled to tell the two policies apart. rasterizerState and
    // embeddedMacros lose their old content, while defines keeps OLD next to the new entries.
    ks::IPassInfoFull pass;
    pass.rasterizerState = ks::RasterizerStateInfo{};
    pass.rasterizerState->isDiscard = true;
    pass.defines["OLD"] = int32_t{7};
    pass.embeddedMacros = ks::MacroRecord{{"OLD", true}};
    // Number to integer conversion truncates, so N: 1.9 becomes 1, while the text '1' stays text.
    // A null macro is still an entry, holding the empty alternative. A number given for a text
    // field is written out, so phase: 2 becomes "2".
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
    // The script property is called switch, but that word is reserved in C++, so the native member
    // carries a trailing underscore.
    EXPECT_EQ(pass.switch_, "USE_A");
    // Minus one wraps in the unsigned field: -1 becomes 4294967295.
    EXPECT_EQ(pass.subpassID, 0xFFFFFFFFU);
    EXPECT_EQ(pass.passIndex, 3);
    ASSERT_TRUE(pass.stateOverrides.has_value());
    EXPECT_EQ(pass.stateOverrides->priority, 5);
    ASSERT_TRUE(pass.properties.has_value());
    const ks::IPropertyInfo& property = pass.properties->at("p");
    EXPECT_EQ(property.type, 4);
    // An element that is no number becomes 0 and keeps its place: [1, 'a', 2] gives {1, 0, 2}.
    // Dropping it would shift the components behind it.
    EXPECT_EQ(property.value, ks::IPropertyValue(std::vector<float>{1, 0, 2}));

    // A failing text still reads the later properties, and the result is false.
    EXPECT_FALSE(convert("{phase: true, program: 'p'}", &pass));
    // phase held "2" from the conversion above, so a text that fails to convert empties the field;
    // it does not leave the old value standing.
    EXPECT_EQ(pass.phase, "");
    EXPECT_EQ(pass.program, "p");
}

TEST_F(EffectRecordConversionTest, PropertyInfoFieldsConvertByTheirOwnRules) {
    ks::IPropertyInfo info;
    // handleInfo is read by position from a three-element array into a tuple. The number given for
    // value is neither a list nor a text, and still the conversion as a whole succeeds.
    EXPECT_TRUE(convert("{handleInfo: ['n', 4, 4294967295], value: 5, editor: {a: 1}}", &info));
    ASSERT_TRUE(info.handleInfo.has_value());
    EXPECT_EQ(std::get<0>(*info.handleInfo), "n");
    EXPECT_EQ(std::get<1>(*info.handleInfo), 4U);
    EXPECT_EQ(std::get<2>(*info.handleInfo), static_cast<ks::gfx::Type>(0xFFFFFFFFU));
    EXPECT_EQ(info.value, ks::IPropertyValue{}); // set, holding the empty alternative
    // The editor map merges; a failing handle still stores its triple.
    EXPECT_FALSE(convert("{handleInfo: [true, 1, 2], editor: {b: true}}", &info));
    // true is not accepted as a text, so the first slot is empty, but the 1 and the 2 behind it
    // are stored over the earlier triple.
    EXPECT_EQ(*info.handleInfo, ks::IPropertyHandleInfo("", 1U, static_cast<ks::gfx::Type>(2)));
    // Key a comes from the first conversion and b from the second, which makes two.
    EXPECT_EQ(info.editor.size(), 2U);
}

// Lists inside a record are resized to the script's length, and then each element is converted
// onto the native element already at that index. Old content therefore shows through wherever the
// script says nothing.
TEST_F(EffectRecordConversionTest, ListsAreFilledInPlace) {
    ks::ITechniqueInfo technique;
    // Three native passes meet a script list of two: the third is cut off, and the first two stay
    // with their programs.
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
    // The name in the message is the type's mangled name, where each part is preceded by its
    // length: 2 for "ks", 13 for "IPassInfoFull". Renaming the record or its namespace changes the
    // number as well as the text, and a compiler with another mangling scheme would print
    // something else.
    EXPECT_NE(out.find("vector N2ks13IPassInfoFullE convert error at 0"), std::string::npos) << out;
    EXPECT_NE(out.find("vector N2ks13IPassInfoFullE convert error at 1"), std::string::npos) << out;
    // Not an array: the warning, the list fails and stays.
    EXPECT_FALSE(convert("{passes: {0: {}}}", &technique, &out));
    EXPECT_EQ(technique.passes.size(), 2U);

    ks::IBlockInfo block;
    // After the conversion the single remaining member is called u but still has the type FLOAT4
    // and the count 2 of the old a, since the script gave nothing but a name.
    block.members = {{"a", ks::gfx::Type::FLOAT4, 2}, {"b", ks::gfx::Type::FLOAT, 1}};
    EXPECT_TRUE(convert("{members: [{name: 'u'}], stageFlags: 2147483648}", &block));
    ASSERT_EQ(block.members.size(), 1U);
    EXPECT_EQ(block.members[0].name, "u");
    EXPECT_EQ(block.members[0].type, ks::gfx::Type::FLOAT4);
    EXPECT_EQ(block.members[0].count, 2U);
    // 2147483648 is 0x80000000, one above the largest signed 32-bit value. The cast to uint32_t
    // compares the bits whatever sign the enum's underlying type has.
    EXPECT_EQ(static_cast<uint32_t>(block.stageFlags), 0x80000000U);
}

// One large description with faults placed deep inside. The outer conversion still returns true,
// because a list logs a failing element and carries on; the faults are visible in the log and in
// the emptied fields.
TEST_F(EffectRecordConversionTest, ShaderDescriptionsFillNestedRecordsInPlace) {
    ks::IShaderInfo shader;
    // vert and the statistics entry a are set first to show that nested records and the statistics
    // map are filled in place: both survive a description that mentions just frag and b.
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
    // The count 2.7 is truncated to 2.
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
    // A typed array is accepted where a list of numbers is expected; new Int32Array(2) brings two
    // zeros.
    EXPECT_EQ(define.range, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(define.options, std::vector<std::string>{}); // present, empty: not an array
    EXPECT_EQ(define.defaultVal, ""); // a Boolean fails but the field is present
    // The editor map takes texts and Booleans. The number 3 fits neither, so c stays as a key with
    // an empty text.
    EXPECT_EQ(define.editor,
              (ks::IDefineEditorInfo{{"a", std::string("x")}, {"b", true}, {"c", std::string()}}));
    // The failing define and sampler texture were reported by index; the shader still took them.
    EXPECT_NE(out.find("vector N2ks11IDefineInfoE convert error at 0"), std::string::npos) << out;
    EXPECT_NE(out.find("vector N2ks19ISamplerTextureInfoE convert error at 0"), std::string::npos)
        << out;
    ASSERT_EQ(shader.descriptors.size(), 1U);
    EXPECT_EQ(shader.descriptors[0].rate, 1U);

    ks::IAttributeInfo attribute;
    // Converted on its own, a record reports its failing name by returning false. The same kind of
    // failure inside a list, as above, becomes a log line. stream comes after name and is still
    // read.
    EXPECT_FALSE(convert("{name: true, stream: 2}", &attribute));
    EXPECT_EQ(attribute.stream, 2U);
}

// ---------------------------------------------------------------------------------------------
// The record classes and the effect asset.

class EffectBindingTest : public kstest::RenderCoreTest {
protected:
    // The asset classes are registered on top of the other two sets because the snippets create
    // jsb.EffectAsset and compare it with jsb.Asset.
    EffectBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_gfx, register_all_assets};
    }
    void TearDown() override {
        // The registry is the process's: what a test registered goes with it.
        for (const char* name : {"fx", "fxA", "fxB", "fxC"}) ks::EffectAsset::remove(name);
        kstest::RenderCoreTest::TearDown();
    }

    // Evaluates the code as it stands, so a snippet may hold several statements, and its value is
    // that of the last expression. Variables declared with var stay available to later snippets in
    // the same test.
    static se::Value run(const std::string& code) {
        se::Value result;
        EXPECT_TRUE(eval(code.c_str(), &result)) << code;
        return result;
    }
    // A snippet's value as JSON text; `sorted(o)` in a snippet lists a map's keys in order (the
    // native maps keep none).
    static std::string json(const std::string& code) {
        // The snippet becomes the body of an arrow function: it has to use return, and its const
        // names cannot clash with those of another snippet. JSON writes undefined inside an array
        // as null, so snippets that must tell the two apart compare with undefined themselves.
        // String() covers a snippet that returns undefined, for which stringify yields no text.
        return run("String(JSON.stringify((() => { const sorted = o => Object.fromEntries("
                   "Object.keys(o).sort().map(k => [k, o[k]])); " +
                   code + " })()))")
            .toString();
    }
    struct Case {
        const char* code; // statements that return the value
        const char* expected;
    };
    // Cases run in the order listed and against the same globals and registry, so a later one may
    // build on an earlier one. A mismatch is reported with its snippet, and the rest still run.
    static void expectCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(json(c.code), c.expected) << c.code;
    }
    // run still expects the evaluation to succeed, so a binding failure checked through here has
    // to appear as log text and not as a script exception.
    static std::string logOf(const std::string& code) {
        kstest::CapturedLog log;
        run(code);
        return log.stop();
    }
    static bool has(const std::string& out, const std::string& part) {
        return out.find(part) != std::string::npos;
    }
    // The search resumes one character after the last hit, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    static size_t count(const std::string& out, const std::string& part) {
        size_t n = 0;
        for (size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++n;
        return n;
    }
    // The pointer is borrowed from the script object and stays usable while a script variable
    // holds that object. It is null when the object carries no T.
    template <typename T>
    static T* native(const std::string& code) {
        se::Value value = run(code);
        se::Object* object = value.toObject();
        return object ? object->findTypedPrivateData<T>() : nullptr;
    }
};

TEST_F(EffectBindingTest, RenderStateRecordsKeepOptionalsUnsetUntilWritten) {
    // Reading back shows the sign of a type: cullMode set to 4294967295 returns -1, because enums
    // are handed to the script as signed numbers, while the unsigned stencilRefFront returns
    // 4294967295. Assigning null to a property unsets it, whereas null inside a description leaves
    // the field alone. The fromGFX calls fill the optionals from a complete gfx state, so an empty
    // object brings the gfx defaults, such as cullMode 2 and lineWidth 1.
    expectCases({
        {"const r = new jsb.RasterizerStateInfo(); return ['isDiscard', 'isFrontFaceCCW', "
         "'depthBiasEnabled', 'isDepthClip', 'isMultisample', 'polygonMode', 'shadeModel', "
         "'cullMode', 'depthBias', 'depthBiasClamp', 'depthBiasSlop', 'lineWidth']"
         ".filter(k => r[k] !== undefined).length;",
         "0"},
        {"const r = new jsb.RasterizerStateInfo(); r.cullMode = 4294967295; r.isDiscard = 2; "
         "r.lineWidth = 2.5; const w = r.lineWidth; r.lineWidth = null; "
         "return [r.cullMode, r.isDiscard, w, r.lineWidth === undefined];",
         "[-1,true,2.5,true]"},
        {"const d = new jsb.DepthStencilStateInfo(); d.stencilRefFront = 4294967295; "
         "return d.stencilRefFront;",
         "4294967295"},
        {"const r = new jsb.RasterizerStateInfo(); r.fromGFXRasterizerState({}); return "
         "[r.isDiscard, r.polygonMode, r.shadeModel, r.cullMode, r.isFrontFaceCCW, "
         "r.depthBiasEnabled, r.depthBias, r.depthBiasClamp, r.depthBiasSlop, r.isDepthClip, "
         "r.isMultisample, r.lineWidth];",
         "[false,0,0,2,true,false,0,0,0,true,false,1]"},
        {"const d = new jsb.DepthStencilStateInfo(); d.fromGFXDepthStencilState("
         "{stencilTestFront: 5}); return [d.stencilTestFront, d.depthFunc, d.stencilFuncFront, "
         "d.stencilReadMaskFront, d.stencilRefBack];",
         "[true,1,7,4294967295,1]"},
        {"const b = new jsb.BlendStateInfo(); b.fromGFXBlendState({}); const t = b.targets[0]; "
         "return [b.isA2C, b.isIndepend, b.blendColor.x, b.blendColor.w, b.targets.length, "
         "t.blend, t.blendSrc, t.blendDst, t.blendEq, t.blendSrcAlpha, t.blendDstAlpha, "
         "t.blendAlphaEq, t.blendColorMask];",
         "[false,false,0,0,1,false,1,0,0,1,0,0,15]"},
        // An empty gfx target list keeps the record's targets.
        {"const b = new jsb.BlendStateInfo(); b.targets = [{}, {}]; "
         "b.fromGFXBlendState({targets: []}); return b.targets.length;",
         "2"},
        // blendColor is one view of the record's colour.
        {"const b = new jsb.BlendStateInfo(); b.blendColor = {x: 1}; const c = b.blendColor; "
         "c.y = 0.5; return [c === b.blendColor, b.blendColor.y, c instanceof gfx.Color];",
         "[true,0.5,true]"},
    });
    // A blend state whose targets are no array: failure, the record unchanged.
    const std::string out = logOf(
        "var bs = new jsb.BlendStateInfo(); bs.isA2C = true; "
        "var r1 = bs.fromGFXBlendState({targets: {}, isA2C: 0});");
    EXPECT_TRUE(has(out, "[warn] failed to convert to ksstd::vector")) << out;
    EXPECT_TRUE(has(out, "Function: js_ks_BlendStateInfo_fromGFXBlendState")) << out;
    // isA2C is still true although the argument carried 0: the argument is converted completely
    // before the method runs, so a failure there leaves the record as it was. The unset targets
    // print as null.
    EXPECT_EQ(json("return [bs.isA2C, bs.targets];"), "[true,null]");
    // Targets that are no array fail and read as an empty list.
    EXPECT_TRUE(has(logOf("bs.targets = {};"), "Function: js_ks_BlendStateInfo_targets_set"));
    EXPECT_EQ(json("return bs.targets;"), "[]");
    // A method takes exactly one argument.
    EXPECT_TRUE(
        has(logOf("bs.fromGFXBlendState();"), "wrong number of arguments: 0, was expecting 1"));
}

TEST_F(EffectBindingTest, AssignToGfxWritesIntoAWrappedGfxRecord) {
    // Unset optionals leave the gfx record's value alone: blendSrc stays 1 and lineWidth stays 1
    // next to the fields that were written. The Boolean blend reads back as 1 because the gfx
    // target stores it as a number.
    expectCases({
        {"const t = new gfx.BlendTarget(); const i = new jsb.BlendTargetInfo(); i.blend = true; "
         "i.blendDst = 5; i.assignToGFXBlendTarget(t); return [t.blend, t.blendDst, t.blendSrc];",
         "[1,5,1]"},
        {"const r = new gfx.RasterizerState(); const i = new jsb.RasterizerStateInfo(); "
         "i.cullMode = 0; i.assignToGFXRasterizerState(r); return [r.cullMode, r.lineWidth];",
         "[0,1]"},
        {"const d = new gfx.DepthStencilState(); const i = new jsb.DepthStencilStateInfo(); "
         "i.stencilRefBack = 9; i.assignToGFXDepthStencilState(d); return d.stencilRefBack;",
         "9"},
        {"const b = new gfx.BlendState(); const i = new jsb.BlendStateInfo(); "
         "i.targets = [{blend: true}, {blendSrc: 2}]; i.isA2C = true; "
         "i.assignToGFXBlendState(b); return [b.isA2C, b.targets.length, b.targets[1].blendSrc];",
         "[1,2,2]"},
        // A plain object still goes through a temporary: nothing visible, no failure.
        {"const o = {cullMode: 2}; const i = new jsb.RasterizerStateInfo(); i.cullMode = 1; "
         "i.assignToGFXRasterizerState(o); return o.cullMode;",
         "2"},
    });
}

TEST_F(EffectBindingTest, PropertyInfoConvertsItsFieldsByTheirOwnRules) {
    // The last case assigns editor three times and the entries add up. c is present with an
    // undefined value, which JSON leaves out, hence the separate check with "in".
    expectCases({
        {"const p = new jsb.IPropertyInfo(); return [p.type, p.handleInfo, p.samplerHash, "
         "p.value, p.linear, p.editor];",
         "[0,null,null,null,null,{}]"},
        {"const p = new jsb.IPropertyInfo(); p.handleInfo = ['n', 4, 4294967295]; "
         "return p.handleInfo;",
         "[\"n\",4,-1]"},
        {"const p = new jsb.IPropertyInfo(); p.value = [1, 'a', 2]; const a = p.value; "
         "p.value = 'tex'; const b = p.value; p.value = 5; return [a, b, p.value === undefined];",
         "[[1,0,2],\"tex\",true]"},
        {"const p = new jsb.IPropertyInfo(); p.editor = {a: 1}; p.editor = {b: true}; "
         "p.editor = {c: null}; return [sorted(p.editor), 'c' in p.editor];",
         "[{\"a\":1,\"b\":true},true]"},
    });
    const std::string out =
        logOf("var pi = new jsb.IPropertyInfo(); pi.handleInfo = [true, 1, 2];");
    EXPECT_TRUE(has(out, "Function: js_ks_IPropertyInfo_handleInfo_set")) << out;
    // The triple is stored despite the reported failure, with an empty text for the true.
    EXPECT_EQ(json("return pi.handleInfo;"), "[\"\",1,2]");
}

TEST_F(EffectBindingTest, PassRecordsConstructConvertAndOverride) {
    // What a getter returns decides whether a write reaches the record. rasterizerState and the
    // entries of properties are views, so r.cullMode = 2 changes the pass. passes builds a new
    // list at each read, so changing a[0] has no effect on the technique; to change it, assign a
    // whole list. Assigning undefined, as with passIndex, leaves the field at 0.
    expectCases({
        {"const p = new jsb.IPassInfoFull(); return [p.program, p.passIndex, p.subpassID, "
         "p.defines, p.priority, p.switch, p.properties, p.stateOverrides];",
         "[\"\",0,4294967295,{},null,null,null,null]"},
        {"const s = new jsb.IPassStates({phase: 'p', pass: 'x', priority: 2}); "
         "return [s.phase, s.priority, s.pass === undefined];",
         "[\"p\",2,true]"},
        {"const p = new jsb.IPassInfoFull({pass: 'x', subpass: 's'}); "
         "return [p.subpass, p.pass === undefined];",
         "[\"s\",true]"},
        {"const t = new jsb.ITechniqueInfo({name: 'n'}); return [t.name === undefined, "
         "t.passes];",
         "[true,[]]"},
        {"const p = new jsb.IPassInfoFull(); p.phase = 2; p.primitive = -1; p.subpassID = -1; "
         "p.passIndex = undefined; p.switch = 'S'; return [p.phase, p.primitive, p.subpassID, "
         "p.passIndex, p.switch];",
         "[\"2\",-1,4294967295,0,\"S\"]"},
        // A record field is replaced whole; its view writes into the pass.
        {"const p = new jsb.IPassInfoFull(); p.rasterizerState = {isDiscard: true, lineWidth: 2};"
         " p.rasterizerState = {cullMode: 1}; const r = p.rasterizerState; r.cullMode = 2; "
         "return [p.rasterizerState.isDiscard === undefined, p.rasterizerState.cullMode, "
         "r === p.rasterizerState];",
         "[true,2,true]"},
        {"const s = new jsb.IPassStates(); s.priority = 1; s.overrides({pass: 'x'}); "
         "s.overrides({priority: 3}); return [s.priority, s.pass === undefined];",
         "[3,true]"},
        {"const p = new jsb.IPassInfoFull(); p.defines = {A: 1}; p.defines = {B: true}; "
         "p.embeddedMacros = {A: 1}; p.embeddedMacros = {B: true}; "
         "return [sorted(p.defines), p.embeddedMacros];",
         "[{\"A\":1,\"B\":true},{\"B\":true}]"},
        {"const p = new jsb.IPassInfoFull(); p.defines = {N: 1.9, S: '1', X: null}; "
         "const d = p.defines; return [d.N, d.S, 'X' in d, d.X === undefined];",
         "[1,\"1\",true,true]"},
        // A technique's kept passes change only where the elements say.
        {"const t = new jsb.ITechniqueInfo(); t.passes = [{program: 'a'}, {program: 'b'}, "
         "{program: 'c'}]; t.passes = [{priority: 1}, {}]; "
         "return t.passes.map(p => [p.program, p.priority]);",
         "[[\"a\",1],[\"b\",null]]"},
        {"const t = new jsb.ITechniqueInfo(); t.passes = [{}]; const a = t.passes; "
         "a[0].program = 'changed'; return [a === t.passes, t.passes[0].program];",
         "[false,\"\"]"},
        // Properties entries are views into the map.
        {"const p = new jsb.IPassInfoFull(); p.properties = {tint: {type: 16}}; "
         "const e = p.properties.tint; e.type = 17; return [p.properties.tint.type, "
         "e instanceof jsb.IPropertyInfo];",
         "[17,true]"},
    });
    std::string out = logOf("var twoArgs = new jsb.IPassStates({}, {});");
    EXPECT_TRUE(has(out, "Illegal arguments for construction of IPassStates")) << out;
    // One argument that is no pass description: its form's conversion lines, then the same.
    out = logOf("var notOne = new jsb.IPassInfoFull(5);");
    // The constructor form that takes one argument is tried first and logs its own conversion
    // failure; the general message about illegal arguments follows once no form has matched.
    EXPECT_TRUE(has(out, "Function: js_new_ks_IPassInfoFull__SWIG_1")) << out;
    EXPECT_TRUE(has(out, "Illegal arguments for construction of IPassInfoFull")) << out;
    out = logOf("var pf = new jsb.IPassInfoFull(); pf.phase = true;");
    EXPECT_TRUE(has(out, "Function: js_ks_IPassInfoFull_phase_set")) << out;
    // The failed assignment leaves an empty text, the same result the converter gives for a
    // Boolean phase.
    EXPECT_EQ(json("return pf.phase;"), "\"\"");
    out = logOf("pf.switch = {};");
    // The logged function name spells the property as cpp_keyword_switch, while the script goes on
    // using plain switch.
    EXPECT_TRUE(has(out, "Function: js_ks_IPassInfoFull_cpp_keyword_switch_set")) << out;
    out = logOf("var tq = new jsb.ITechniqueInfo(); tq.passes = [{}, {}, {}]; tq.passes = {};");
    EXPECT_TRUE(has(out, "[warn] failed to convert to ksstd::vector")) << out;
    // The three passes assigned just before are still there: a value that is no array does not
    // touch the list.
    EXPECT_EQ(json("return tq.passes.length;"), "3");
    out = logOf("new jsb.IPassStates().overrides();");
    EXPECT_TRUE(has(out, "wrong number of arguments: 0, was expecting 1")) << out;
    // Not an object where a record, a macro record or a map is taken: failure, no change.
    for (const char* assignment :
         {"pf.rasterizerState = 5", "pf.defines = 'A'", "pf.properties = true",
          "pf.stateOverrides = 1n", "pf.embeddedMacros = 3"}) {
        SCOPED_TRACE(assignment);
        out = logOf(std::string(assignment) + ";");
        EXPECT_TRUE(has(out, "Error processing arguments")) << out;
    }
    // One look at the five fields after the five refused assignments: the optionals are still
    // unset, which JSON shows as null, and defines is still the empty map.
    EXPECT_EQ(json("return [pf.rasterizerState, pf.defines, pf.properties, pf.stateOverrides, "
                   "pf.embeddedMacros];"),
              "[null,{},null,null,null]");
}

TEST_F(EffectBindingTest, ShaderRecordsConvertTheirResources) {
    // A binding starts at 4294967295, and assigning -1 gives the same value. List setters fill in
    // place as the converters do: after {name: 'u'} the member keeps type 16 and count 2 from the
    // former a. Maps differ by field: statistics adds to what it has, while a define's editor is
    // replaced. getSource matches the version name exactly, so 'GLSL4' finds nothing.
    expectCases({
        {"return [new jsb.IBlockInfo().binding, new jsb.ISamplerTextureInfo().binding, "
         "new jsb.ITextureInfo().binding, new jsb.ISamplerInfo().binding, "
         "new jsb.IBufferInfo().binding, new jsb.IImageInfo().binding, "
         "new jsb.IInputAttachmentInfo().binding, new jsb.IShaderInfo().hash];",
         "[4294967295,4294967295,4294967295,4294967295,4294967295,4294967295,4294967295,"
         "4294967295]"},
        {"const b = new jsb.IBlockInfo(); b.binding = -1; b.stageFlags = 2147483648; "
         "return [b.binding, b.stageFlags, b.members];",
         "[4294967295,-2147483648,[]]"},
        {"const b = new jsb.IBlockInfo(); b.members = [{name: 'a', type: 16, count: 2}, "
         "{name: 'b'}]; b.members = [{name: 'u'}]; const m = b.members; "
         "return [m.length, m[0].name, m[0].type, m[0].count, m[0] instanceof gfx.Uniform];",
         "[1,\"u\",16,2,true]"},
        {"const d = new jsb.IDefineInfo(); const before = [d.range, d.options, d.defaultVal, "
         "d.defines, d.editor]; d.defaultVal = 5; const five = d.defaultVal; "
         "d.range = new Int32Array(2); return [before, five, d.range];",
         "[[null,null,null,null,null],\"5\",[0,0]]"},
        {"const d = new jsb.IDefineInfo(); d.editor = {a: 'x', b: true, c: 3}; const e1 = "
         "d.editor; d.editor = {z: 'y'}; return [sorted(e1), d.editor];",
         "[{\"a\":\"x\",\"b\":true,\"c\":\"\"},{\"z\":\"y\"}]"},
        {"const b = new jsb.IBuiltins(); b.statistics = {a: 1}; b.statistics = {b: 2}; "
         "return sorted(b.statistics);",
         "{\"a\":1,\"b\":2}"},
        {"const a = new jsb.IAttributeInfo({name: 'n'}); return a.name;", "\"\""},
        // The sources are views of the record's own members; getSource gives the same ones.
        {"const s = new jsb.IShaderInfo(); const g = s.glsl4; g.vert = 'v'; "
         "return [g === s.glsl4, s.getSource('glsl4') === g, s.glsl4.vert, "
         "s.glsl4.compute === undefined, s.getSource('GLSL4'), s.getSource('glsl2'), "
         "s.getSource('')];",
         "[true,true,\"v\",true,null,null,null]"},
        {"const s = new jsb.IShaderInfo(); s.glsl3 = {vert: 'a', frag: 'b'}; "
         "s.glsl3 = {frag: 'f'}; return [s.glsl3.vert, s.glsl3.frag];",
         "[\"a\",\"f\"]"},
        {"const s = new jsb.IShaderInfo(); s.defines = [{name: 'A'}]; s.defines[0].name = 'B';"
         " return s.defines[0].name;",
         "\"A\""},
    });
    std::string out = logOf("var df = new jsb.IDefineInfo(); df.defaultVal = true;");
    EXPECT_TRUE(has(out, "Function: js_ks_IDefineInfo_defaultVal_set")) << out;
    EXPECT_EQ(json("return df.defaultVal;"), "\"\"");
    out = logOf("df.options = {};");
    EXPECT_TRUE(has(out, "Function: js_ks_IDefineInfo_options_set")) << out;
    // options was unset before; after the failed assignment it is present and empty.
    EXPECT_EQ(json("return df.options;"), "[]");
    out = logOf(
        "var ai = new jsb.IAttributeInfo(); var sh = new jsb.IShaderInfo(); "
        "sh.attributes = [{name: true, stream: 2}];");
    EXPECT_TRUE(has(out, "vector N2ks14IAttributeInfoE convert error at 0")) << out;
    // The attribute whose name failed is still added to the list, with the stream that was read
    // after the name.
    EXPECT_EQ(json("return sh.attributes[0].stream;"), "2");
    out = logOf("var src = sh.getSource(true);");
    // getSource has two forms that take one argument. Both are tried on true and each logs one
    // failure, which is why occurrences are counted here: a form tried twice, or skipped, would go
    // unnoticed by a plain search.
    EXPECT_EQ(count(out, "Function: js_ks_IShaderInfo_getSource__SWIG_0"), 1U) << out;
    EXPECT_EQ(count(out, "Function: js_ks_IShaderInfo_getSource__SWIG_1"), 1U) << out;
    EXPECT_TRUE(has(out, "wrong number of arguments: 1")) << out;
    EXPECT_TRUE(run("src === undefined").toBoolean());
    out = logOf("sh.getSource();");
    EXPECT_TRUE(has(out, "wrong number of arguments: 0")) << out;
}

TEST_F(EffectBindingTest, EffectRegistryFromScript) {
    // The layout flag belongs to the class and not to an effect, so an earlier test may have left
    // it either way. Setting it here gives the cases below a known start.
    ks::EffectAsset::setLayoutValid();
    run("var fxA = new jsb.EffectAsset(); fxA.name = 'fxA'; fxA._uuid = 'uuid-a';");
    // These cases depend on their order. The second registers fxA, which clears the layout flag,
    // while registering null leaves it set. The third registers another effect under the same
    // name: the flag is cleared again, but the name still leads to the first effect. The fourth
    // finds that effect by its _uuid as well.
    expectCases({
        {"const e = new jsb.EffectAsset(); return [e.hideInEditor, e.techniques, e.shaders, "
         "e.combinations, e instanceof jsb.Asset];",
         "[false,[],[],[],true]"},
        {"const v = [jsb.EffectAsset.isLayoutValid()]; jsb.EffectAsset.register(null); "
         "v.push(jsb.EffectAsset.isLayoutValid()); jsb.EffectAsset.register(fxA); "
         "v.push(jsb.EffectAsset.isLayoutValid()); jsb.EffectAsset.setLayoutValid(); "
         "v.push(jsb.EffectAsset.isLayoutValid()); return v;",
         "[true,true,false,true]"},
        {"const b = new jsb.EffectAsset(); b.name = 'fxA'; jsb.EffectAsset.register(b); "
         "return [jsb.EffectAsset.get('fxA') === fxA, jsb.EffectAsset.isLayoutValid()];",
         "[true,false]"},
        {"return [jsb.EffectAsset.get('uuid-a') === fxA, jsb.EffectAsset.get('nothing'), "
         "jsb.EffectAsset.getAll().fxA === jsb.EffectAsset.get('fxA')];",
         "[true,null,true]"},
    });
    std::string out = logOf("jsb.EffectAsset.setLayoutValid(1);");
    EXPECT_TRUE(has(out, "wrong number of arguments: 1, was expecting 0")) << out;
    EXPECT_TRUE(has(logOf("var reg = jsb.EffectAsset.register();"), "wrong number of arguments"));

    // By name: silent. By effect: the name form's lines, then removed.
    out = logOf("jsb.EffectAsset.remove('fxA');");
    EXPECT_FALSE(has(out, "ERROR")) << out;
    EXPECT_EQ(ks::EffectAsset::get("fxA"), nullptr);
    // The removal by name took the effect out, so it is registered again for the removals that
    // follow.
    run("jsb.EffectAsset.register(fxA);");
    // Neither value converts to a text or to an effect, so both forms fail and the entry stays. A
    // plain number would not serve here, since the text conversion accepts numbers.
    for (const char* kind : {"true", "10n"}) {
        SCOPED_TRACE(kind);
        out = logOf(std::string("var removed = jsb.EffectAsset.remove(") + kind + ");");
        EXPECT_TRUE(has(out, "Function: js_ks_EffectAsset_remove_static__SWIG_0")) << out;
        EXPECT_TRUE(has(out, "Function: js_ks_EffectAsset_remove_static__SWIG_1")) << out;
        EXPECT_NE(ks::EffectAsset::get("fxA"), nullptr);
    }
    out = logOf("jsb.EffectAsset.remove(fxA);");
    // The name form is tried first and logs that an effect is no text; then the form that takes an
    // effect matches and removes it. The log line therefore accompanies a call that succeeds.
    EXPECT_TRUE(has(out, "Function: js_ks_EffectAsset_remove_static__SWIG_0")) << out;
    EXPECT_EQ(ks::EffectAsset::get("fxA"), nullptr);
    out = logOf("jsb.EffectAsset.remove();");
    EXPECT_TRUE(has(out, "wrong number of arguments: 0")) << out;
    EXPECT_TRUE(has(logOf("jsb.EffectAsset.register(5);"),
                    "Function: js_ks_EffectAsset_cpp_keyword_register_static"));
}

TEST_F(EffectBindingTest, EffectListsAreReplacedOnlyByAConvertedList) {
    run("var fx = new jsb.EffectAsset(); fx.techniques = [{name: 't0'}, {name: 't1'}];");
    std::string out = logOf("fx.techniques = [{name: 'a'}, 5, {passes: {}}];");
    EXPECT_TRUE(has(out, "vector N2ks14ITechniqueInfoE convert error at 1")) << out;
    EXPECT_TRUE(has(out, "vector N2ks14ITechniqueInfoE convert error at 2")) << out;
    // The second element had the name t1 before and has none now: an effect's list is built anew,
    // unlike a technique's passes, which are filled in place. The two failing elements still take
    // up their positions, so the length is 3.
    EXPECT_EQ(json("return fx.techniques.map(t => t.name);"), "[\"a\",null,null]");
    out = logOf("fx.techniques = {};");
    EXPECT_TRUE(has(out, "Function: js_ks_EffectAsset_techniques_set")) << out;
    // The three techniques from the previous assignment remain, because the value is no array and
    // nothing was converted to replace them.
    EXPECT_EQ(json("return fx.techniques.length;"), "3");
    // null is treated differently from an object that is no array: in the last case it empties the
    // techniques without a failure. combinations holds lists of one kind each, and the kind is
    // picked from the script array's content.
    expectCases({
        {"fx.shaders = [{name: 'p', hash: 3}]; return [fx.shaders[0].name, fx.shaders[0].hash,"
         " fx.shaders[0] instanceof jsb.IShaderInfo];",
         "[\"p\",3,true]"},
        {"fx.combinations = [{M: [], B: [true], I: [1, 2], S: ['a']}]; "
         "const c = fx.combinations[0]; return [c.M, c.B, c.I, c.S];",
         "[[],[true],[1,2],[\"a\"]]"},
        {"fx.techniques = null; return fx.techniques;", "[]"},
    });
    ASSERT_NE(native<ks::EffectAsset>("fx"), nullptr);
    // An empty array has no element to pick a kind from and becomes a list of Booleans. JSON shows
    // [] for each kind, so this has to be checked on the native value.
    EXPECT_EQ(native<ks::EffectAsset>("fx")->combinations[0].at("M"),
              ks::IPreCompileInfoValueType(std::vector<bool>{}));
    out = logOf("var ok = (fx.combinations = [{M: {}}]);");
    // The misspelling belongs to the logged text, and the search has to match it letter by letter.
    EXPECT_TRUE(has(out, "faild to convert to IPreCompileInfoValueType")) << out;
    // The key is kept although its value could not be converted, and it reads as undefined.
    EXPECT_EQ(json("const c = fx.combinations[0]; return ['M' in c, c.M === undefined];"),
              "[true,true]");
}

// Storage a setter replaces or resets is cut off from the views into it first.
TEST_F(EffectBindingTest, ViewsAreDetachedBeforeTheirStorageGoes) {
    // A view that has been cut off reads undefined and ignores writes; without that, r.cullMode =
    // 2 would write into storage already released. The second case holds a colour two records
    // below stateOverrides, so clearing the outer record must reach nested views too. In the
    // third, a new properties map drops the entry a that the view e pointed to.
    expectCases({
        {"const p = new jsb.IPassInfoFull(); p.rasterizerState = {cullMode: 1}; "
         "const r = p.rasterizerState; p.rasterizerState = null; r.cullMode = 2; "
         "return [r.cullMode === undefined, p.rasterizerState === undefined];",
         "[true,true]"},
        {"const p = new jsb.IPassInfoFull(); p.stateOverrides = {blendState: {blendColor: {}}}; "
         "const c = p.stateOverrides.blendState.blendColor; p.stateOverrides = null; c.x = 1; "
         "return c.x === undefined;",
         "true"},
        {"const p = new jsb.IPassInfoFull(); p.properties = {a: {type: 1}}; "
         "const e = p.properties.a; p.properties = {b: {}}; e.type = 5; "
         "return [e.type === undefined, Object.keys(p.properties)];",
         "[true,[\"b\"]]"},
        {"const b = new jsb.BlendStateInfo(); b.blendColor = {x: 1}; const c = b.blendColor; "
         "b.blendColor = null; c.x = 3; return [c.x === undefined, b.blendColor === undefined];",
         "[true,true]"},
    });
    // A view keeps its record alive: the record may be dropped by the script first.
    run("var keptView = (() => { const p = new jsb.IPassStates(); p.depthStencilState = "
        "{depthTest: true}; return p.depthStencilState; })();");
    // p was local to the function, so at this point nothing but keptView can keep the pass alive.
    // Forcing a collection makes the read below fail if the view did not hold its owner.
    kstest::ScriptTest::collectGarbage();
    EXPECT_EQ(json("return keptView.depthTest;"), "true");
}

// An effect described by a script the way an effect file describes it reaches the program
// library.
TEST_F(EffectBindingTest, ScriptEffectReachesTheProgramLibrary) {
    // The type number is taken from the native enum, so the script text stays right if the enum's
    // values are renumbered.
    const std::string float4 = std::to_string(static_cast<uint32_t>(ks::gfx::Type::FLOAT4));
    // onLoaded comes last because it works with what the effect holds by then: the name under
    // which the effect can be found, and the shaders handed to the program library.
    run("var fx = new jsb.EffectAsset(); "
        "var shader = new jsb.IShaderInfo(); shader.name = 'p'; shader.hash = 1234; "
        "shader.glsl4 = {vert: 'void main() {}', frag: 'void main() {}'}; "
        "shader.blocks = [{binding: 0, name: 'A', stageFlags: 16, members: [{name: 'tint', "
        "type: " +
        float4 +
        ", count: 1}]}]; "
        "shader.defines = [{name: 'USE_TINT', type: 'boolean'}]; "
        "var technique = new jsb.ITechniqueInfo(); technique.passes = [{program: 'p'}]; "
        "fx.shaders = [shader]; fx.techniques = [technique]; fx.name = 'fx'; fx.onLoaded();");
    // The registry returns the very script object that was loaded, not a second wrapper around the
    // same native effect.
    EXPECT_TRUE(run("jsb.EffectAsset.get('fx') === fx").toBoolean());
    // The library files the template under the shader's name p, which is also what the pass refers
    // to as its program; the effect's own name fx is not used for this lookup.
    ks::IProgramInfo* program = ks::ProgramLib::getInstance()->getTemplate("p");
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->blocks.size(), 1U);
    EXPECT_EQ(program->blocks[0].name, "A");
    ASSERT_EQ(program->blocks[0].members.size(), 1U);
    EXPECT_EQ(program->blocks[0].members[0].name, "tint");
    EXPECT_EQ(program->blocks[0].members[0].type, ks::gfx::Type::FLOAT4);
    ASSERT_EQ(program->defines.size(), 1U);
    EXPECT_EQ(program->defines[0].name, "USE_TINT");
}

} // namespace effect_record_binding_test
