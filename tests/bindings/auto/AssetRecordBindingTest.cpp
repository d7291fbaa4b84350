/*
 * Runs script snippets against the registered asset bindings and checks the outcome from both
 * sides: as JSON read back in script, and through the native objects that script values wrap. A
 * test usually builds its objects as script globals with run(), and later snippets, components()
 * and native<T>() find them again by name, so the steps inside a test depend on their order.
 * Refused calls are judged by their log text, captured by logOf(), together with what the target
 * still holds afterwards. Material tests first call makeEffect(), which publishes an effect both
 * natively and as a script global; TearDown takes those effects out of the asset registry again.
 */
#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/ImageAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/assets/primitives/Primitive.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_assets_manual.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/scene/Pass.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <cstring>
#include <string>
#include <vector>

// The asset module's geometry and small records, and the hand-written asset methods: image
// data from script memory and the texture listeners that call script methods.

namespace ks {
// The record converters the asset module's classes declare.
bool sevalue_to_native(const se::Value& from, IGeometry* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, IDynamicGeometry* to, se::Object* ctx);
} // namespace ks

namespace asset_record_binding_test {

// Snippets given to run() share the global scope, so a var there is visible to later snippets of
// the same test. Snippets given to json() are function bodies that end in return, so their const
// names stay local and anything to be kept goes through globalThis.
class AssetRecordBindingTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    AssetRecordBindingTest() {
        // Filled in the constructor, which gtest runs before SetUp, so the list is complete by
        // then. The hand-written asset methods are listed last, after the generated asset classes
        // that carry them.
        _registerCallbacks = {register_all_kestrel, register_all_gfx, register_all_scene,
                              register_all_assets, register_all_assets_manual};
    }

    // Captures only what is logged while this one snippet runs. The snippet's own value is
    // dropped, so a test that needs the result as well stores it in a global and reads it in a
    // second step.
    static std::string logOf(const std::string& code) {
        kstest::CapturedLog log;
        run(code);
        return log.stop();
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    // The components of the math value a snippet's object wraps (the math classes have no
    // accessors of their own); empty when it wraps none.
    static std::vector<float> components(const std::string& code) {
        se::Value value = run(code);
        se::Object* object = value.toObject();
        if (object == nullptr) return {};
        // The types are asked for in turn and the first match decides the length: three floats for
        // Vec3, four for the others. An object wrapping something else gives an empty list, which
        // differs from the expected lists here and so fails the comparison rather than the lookup.
        if (auto* v = object->findTypedPrivateData<ks::Vec3>()) return {v->x, v->y, v->z};
        if (auto* v = object->findTypedPrivateData<ks::Vec4>()) return {v->x, v->y, v->z, v->w};
        if (auto* q = object->findTypedPrivateData<ks::Quaternion>()) {
            return {q->x, q->y, q->z, q->w};
        }
        // The channels are converted explicitly because a braced list refuses an implicit integer
        // to float conversion. A colour of 10, 20, 30, 40 therefore compares exactly with the
        // float list {10, 20, 30, 40}.
        if (auto* c = object->findTypedPrivateData<ks::Color>()) {
            return {float(c->r), float(c->g), float(c->b), float(c->a)};
        }
        return {};
    }

    // The effects leave the registry while _effects still holds them, so the pointers passed to
    // remove() are valid. The references are dropped next, and the base fixture is torn down last.
    void TearDown() override {
        for (auto& effect : _effects) ks::EffectAsset::remove(effect.get());
        _effects.clear();
        kstest::RenderCoreTest::TearDown();
    }
    // An effect of `passes` passes on program "p" whose passes declare tint, mainColor, colors
    // and scale, handed to the script as the global `name`.
    ks::EffectAsset* makeEffect(const std::string& name, size_t passes = 1) {
        ks::IntrusivePtr<ks::EffectAsset> effect(new ks::EffectAsset());
        effect->setName(name);
        effect->shaders = {program()};
        // Both techniques get the same passes. The second exists so that a test can pick technique
        // 1 and tell that choice from the default 0.
        effect->techniques.resize(2);
        for (ks::ITechniqueInfo& technique : effect->techniques) {
            technique.passes.resize(passes);
            for (ks::IPassInfoFull& pass : technique.passes) {
                pass.program = "p";
                // properties is optional and needs a value before it is dereferenced below. The
                // lookups by name then create the entries as they set their types.
                pass.properties.emplace();
                (*pass.properties)["tint"].type = 16;
                (*pass.properties)["mainColor"].type = 16;
                (*pass.properties)["colors"].type = 16;
                (*pass.properties)["scale"].type = 13;
            }
        }
        // The effect goes to the program library and to the asset registry. _effects keeps the
        // pointer, which TearDown needs to undo the asset registration.
        programLib->registerEffect(effect);
        ks::EffectAsset::registerAsset(effect);
        _effects.push_back(effect);
        se::Value value;
        // An EXPECT rather than an ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void and this one returns the effect.
        EXPECT_TRUE(effectToScript(effect.get(), &value));
        // The global lets snippets write the name directly, as in {effectAsset: fx}, and it also
        // keeps the script object reachable for the rest of the test.
        global()->setProperty(name, value);
        // The caller gets a borrowed pointer; _effects owns a reference until TearDown.
        return effect.get();
    }
    // The effect's script object: of its own class once the module has one, else an asset
    // object holding the effect (what the material members take is the native it wraps).
    static bool effectToScript(ks::EffectAsset* effect, se::Value* to) {
        // The registry lookup decides between the two ways at run time, so the callers need not
        // know whether the effect class is registered.
        if (se::ClassTypeRegistry::find<ks::EffectAsset>() != nullptr) {
            return kit::pointerToScript(effect, to);
        }
        se::Object* object =
            se::Object::createObjectWithClass(se::ClassTypeRegistry::find<ks::Asset>());
        if (object == nullptr) return false;
        to->setObject(object, true);
        // The private object holds a counted reference, so the script object is itself a holder of
        // the effect. MaterialInfoKeepsItsEffectAlive builds on this: collecting that object gives
        // up one reference.
        object->setPrivateObject(new se::KSIntrusivePtrPrivateObject<ks::EffectAsset>(effect));
        // Links the effect back to its object. The identity checks, such as i.effectAsset === fx,
        // need the native effect to lead to this same object again.
        effect->setScriptObject(object);
        return true;
    }
    // Holds the effects made by makeEffect() until TearDown. A test about an effect's lifetime has
    // to build its own, since this reference would hide an early release.
    std::vector<ks::IntrusivePtr<ks::EffectAsset>> _effects;
};

// ---- Records

TEST_F(AssetRecordBindingTest, RecordsStartFromTheirDefaults) {
    // Pairs of a snippet and the JSON its result must give. JSON writes undefined inside an array
    // as null, so where the difference matters the snippet compares with undefined itself and
    // returns the boolean.
    expectCases({
        {"const e = new jsb.Error(); return [e.msg === undefined, Object.keys(e).length];",
         "[true,0]"},
        {"const b = new jsb.BoundingBox(); return [b.min instanceof jsb.Vec3, b.min === b.min];",
         "[true,true]"},
        {"const v = new jsb.VertexIdChannel(); return [v.stream, v.index];", "[0,0]"},
        {"const d = new jsb.NativeDep(); return [d.uuid, d.ext, d.__isNative__, d.isValid()];",
         R"(["","",false,false])"},
        {"const d = new jsb.NativeDep(true, 'u', 'e'); "
         "return [d.uuid, d.ext, d.__isNative__, d.isValid()];",
         R"(["u","e",true,true])"},
        {"const o = new jsb.IGeometryOptions(); return [o.includeNormal, o.includeUV];",
         "[true,true]"},
        {"const c = new jsb.CustomAttribute(); "
         "return [c.attr.name, c.attr.format, c.attr.isNormalized, c.values];",
         R"(["",0,false,[]])"},
        {"const g = new jsb.IGeometry(); return [g.positions, [g.normals, g.uvs, g.tangents, "
         "g.colors, g.attributes, g.customAttributes, g.boundingRadius, g.minPos, g.maxPos, "
         "g.indices, g.primitiveMode, g.doubleSided].every((v) => v === undefined)];",
         "[[],true]"},
        {"const c = new jsb.DynamicCustomAttribute(); return [c.values, c.attr.stream];",
         "[null,0]"},
        {"const g = new jsb.IDynamicGeometry(); return [g.positions, [g.normals, g.uvs, "
         "g.tangents, g.colors, g.customAttributes, g.minPos, g.maxPos, g.indices16, "
         "g.indices32, g.primitiveMode, g.doubleSided].every((v) => v === undefined)];",
         "[null,true]"},
        // Text from a number; an optional scalar set and unset again.
        {"const e = new jsb.Error(); e.msg = 12; return e.msg;", R"("12")"},
        {"const e = new jsb.Error(); e.msg = 'x'; e.msg = null; return e.msg === undefined;",
         "true"},
        {"const g = new jsb.IGeometry(); g.boundingRadius = 2.5; g.doubleSided = 1; "
         "g.primitiveMode = 4; return [g.boundingRadius, g.doubleSided, g.primitiveMode];",
         "[2.5,true,4]"},
    });
    // Only max is assigned. Reading min as well shows that the two corners are stored apart and
    // that min keeps its zero default.
    run("var box = new jsb.BoundingBox(); box.max = {x: 1, y: 2, z: 3};");
    EXPECT_EQ(components("box.min"), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(components("box.max"), (std::vector<float>{1, 2, 3}));
}

TEST_F(AssetRecordBindingTest, NativeDepRefusesOtherArgumentCounts) {
    // The constructor takes no arguments or three, as the defaults test shows, so one, two and
    // four are the neighbouring counts that match no form.
    for (const char* args : {"true, 'u'", "true", "true, 'u', 'e', 1"}) {
        SCOPED_TRACE(args);
        const std::string log =
            logOf(std::string("var d; try { d = new jsb.NativeDep(") + args + "); } catch (e) {}");
        EXPECT_TRUE(has(log, "Illegal arguments for construction of NativeDep")) << log;
        // The refused construction does not throw: d is assigned, but it has neither a uuid nor a
        // working isValid. JSON writes both as null, while an exception on the first round would
        // have left d undefined and given 'threw'.
        EXPECT_EQ(json("return d === undefined ? 'threw' : [d.uuid, d.isValid && d.isValid()];"),
                  R"([null,null])");
    }
    // A uuid that is no text: the form's conversion fails first.
    const std::string log = logOf("try { new jsb.NativeDep(true, {}, 'e'); } catch (e) {}");
    // Three arguments do match a form by count, so the log names that form's function in addition
    // to the general line that a wrong count gives.
    EXPECT_TRUE(has(log, "Function: js_new_ks_Asset_NativeDep__SWIG_1")) << log;
    EXPECT_TRUE(has(log, "Illegal arguments for construction of NativeDep")) << log;
}

TEST_F(AssetRecordBindingTest, GeometryFieldsConvertAsOptionalsAndLists) {
    // A vector field given a number is set to the zero vector and fails.
    std::string log = logOf("var g = new jsb.IGeometry(); g.minPos = 5;");
    // The refusal is visible only in the log, because the field does change: minPos was undefined
    // before the assignment and holds a zero vector after it.
    EXPECT_TRUE(has(log, "Function: js_ks_IGeometry_minPos_set")) << log;
    EXPECT_EQ(components("g.minPos"), (std::vector<float>{0, 0, 0}));

    // Null unsets a list; an object that is no array sets an empty one and fails.
    EXPECT_EQ(json("g.normals = [1, 2]; g.normals = null; return g.normals === undefined;"),
              "true");
    // g still exists from the first snippet, and normals was unset just before. Reading []
    // afterwards rather than undefined shows that the failed assignment gave the optional a value.
    log = logOf("g.normals = {};");
    // Two lines are expected from one failure, the list converter's and then the name of the
    // setter that called it.
    EXPECT_TRUE(has(log, "failed to convert to ksstd::vector")) << log;
    EXPECT_TRUE(has(log, "Function: js_ks_IGeometry_normals_set")) << log;
    EXPECT_EQ(json("return g.normals;"), "[]");

    // Every read of a record list is a new array of copies the script owns.
    expectCases({
        {"g.customAttributes = [{attr: {name: 'a_x', format: 32}, values: [1, 2]}]; "
         "const a = g.customAttributes, b = g.customAttributes; a[0].values = [9]; "
         "a[0].attr.name = 'changed'; return [a !== b, a[0] !== b[0], b[0].attr.name, "
         "g.customAttributes[0].values, g.customAttributes[0].attr.format];",
         R"([true,true,"a_x",[1,2],32])"},
        {"g.attributes = [{name: 'a_position', format: 32}, {name: 'a_normal'}]; "
         "return g.attributes.map((a) => a.name);",
         R"(["a_position","a_normal"])"},
        {"g.indices = [0, 1, 2]; return g.indices;", "[0,1,2]"},
    });
    // One element that is no record is reported; the list still converts.
    log = logOf("g.customAttributes = [{values: [3]}, 7];");
    // Index 1 is the 7. Its slot is not dropped: the list keeps two elements, and the second is a
    // default record whose values are empty, hence [[3],[]].
    EXPECT_TRUE(has(log, "convert error at 1")) << log;
    EXPECT_EQ(json("return g.customAttributes.map((c) => c.values);"), "[[3],[]]");

    // A vector field reads as one view of the stored value; writes reach the record.
    auto* geometry = native<ks::IGeometry>("g");
    // Fatal, because the steps below dereference the pointer.
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(json("g.minPos = {x: 1, y: 2, z: 3}; globalThis.view = g.minPos; "
                   "return view === g.minPos;"),
              "true");
    ASSERT_TRUE(geometry->minPos.has_value());
    // Comparing addresses shows that the script object points into the record's own optional
    // rather than at a copy. The native write of 7 to x must therefore show through the view the
    // script already has, turning {1, 2, 3} into {7, 2, 3}.
    EXPECT_EQ(native<ks::Vec3>("view"), &*geometry->minPos);
    geometry->minPos->x = 7;
    EXPECT_EQ(components("view"), (std::vector<float>{7, 2, 3}));
}

TEST_F(AssetRecordBindingTest, GeometryConvertersMergeIntoWhatTheRecordHolds) {
    ks::IGeometry geometry;
    // Set beforehand and absent from the object converted next, so its survival shows that a
    // missing key leaves the field alone.
    geometry.normals = std::vector<float>{0, 1, 0};
    // The parentheses make this an object expression; a leading brace would be parsed as a block.
    se::Value plain = run("({positions: [1, 2, 3]})");
    ASSERT_TRUE(ks::sevalue_to_native(plain, &geometry, nullptr));
    EXPECT_EQ(geometry.positions, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(geometry.normals, (std::vector<float>{0, 1, 0}));

    // A wrapped record is copied whole.
    se::Value wrapped = run("const w = new jsb.IGeometry(); w.positions = [4]; w");
    // In contrast to a plain object, the wrapped record replaces everything: positions goes from
    // {1, 2, 3} to {4}, and normals, never set on w, loses the value it kept through the first
    // conversion.
    ASSERT_TRUE(ks::sevalue_to_native(wrapped, &geometry, nullptr));
    EXPECT_EQ(geometry.positions, (std::vector<float>{4}));
    EXPECT_FALSE(geometry.normals.has_value());

    // A value that is no object is refused.
    EXPECT_FALSE(ks::sevalue_to_native(run("5"), &geometry, nullptr));
}

TEST_F(AssetRecordBindingTest, TypedArrayFieldsHoldTheScriptArray) {
    expectCases({
        {"const c = new jsb.DynamicCustomAttribute(); const f = new Float32Array(3); "
         "c.values = f; return [c.values === f, c.values === c.values];",
         "[true,true]"},
        {"const c = new jsb.DynamicCustomAttribute(); c.values = new Float32Array(3); "
         "c.values = null; return c.values;",
         "null"},
        {"const g = new jsb.IDynamicGeometry(); const i = new Uint16Array([0, 1, 2]); "
         "g.indices16 = i; g.normals = new Float32Array(3); "
         "return [g.indices16 === i, g.normals.length, g.indices32 === undefined];",
         "[true,3,true]"},
        {"const g = new jsb.IDynamicGeometry(); g.normals = new Float32Array(3); g.normals = null; "
         "return g.normals === undefined;",
         "true"},
    });
    // An array of another element type would be misread natively: refused, field kept.
    const std::string log = logOf(
        "var c = new jsb.DynamicCustomAttribute(); var f = new "
        "Float32Array(2); c.values = f; c.values = new Uint8Array(8);");
    // Uint8Array(8) covers as many bytes as Float32Array(2), 8 against 2 * 4, so the byte length
    // could not give the mismatch away. Only the element type differs, and the setter has to check
    // it.
    EXPECT_TRUE(has(log, "Function: js_ks_DynamicCustomAttribute_values_set")) << log;
    EXPECT_EQ(json("return c.values === f;"), "true");

    // The converter copies a wrapped geometry: the copy holds the same script arrays.
    se::Value source =
        run("var d = new jsb.IDynamicGeometry(); d.positions = new Float32Array(6); "
            "d.customAttributes = [{values: new Float32Array(2)}]; d");
    // Filled by the converter from the wrapped d. No array contents are compared; what counts is
    // that the copy refers to the same script arrays.
    ks::IDynamicGeometry copy;
    ASSERT_TRUE(ks::sevalue_to_native(source, &copy, nullptr));
    se::Value copied;
    // The array held by the native copy is handed back to script under a global name, because
    // identity with d.positions can only be tested there with ===.
    copied.setObject(copy.positions.getScriptTypedArray());
    global()->setProperty("copied", copied);
    EXPECT_EQ(json("return copied === d.positions;"), "true");
    ASSERT_TRUE(copy.customAttributes.has_value());
    ASSERT_EQ(copy.customAttributes->size(), 1U);
    // length() counts elements, not bytes: a Float32Array(2) gives 2, although it spans 8 bytes.
    EXPECT_EQ(copy.customAttributes->front().values.length(), 2U);
    EXPECT_EQ(json("const a = d.customAttributes[0].values; "
                   "return a === d.customAttributes[0].values;"),
              "true");
}

// ---- Image data from script memory

TEST_F(AssetRecordBindingTest, SetDataPointsAtTheScriptBytes) {
    run("var img = new jsb.ImageAsset(); var buf = new ArrayBuffer(16); "
        "new Uint8Array(buf).forEach((_, i, a) => { a[i] = i; });");
    auto* image = native<ks::ImageAsset>("img");
    ASSERT_NE(image, nullptr);
    // The address of the buffer's memory as the engine reports it. Comparing getData() with it
    // shows that setData neither copies the bytes nor ignores a view's offset.
    uint8_t* start = nullptr;
    size_t length = 0;
    ASSERT_TRUE(run("buf").toObject()->getArrayBufferData(&start, &length));

    // A view that starts at byte 4 and spans 8 bytes must give start + 4 and length 8, not the 16
    // bytes of the whole buffer.
    run("img.setData(new Uint8Array(buf, 4, 8));");
    EXPECT_EQ(image->getData(), start + 4);
    EXPECT_EQ(image->getDataLength(), 8U);
    run("img.setData(buf);");
    EXPECT_EQ(image->getData(), start);
    EXPECT_EQ(image->getDataLength(), 16U);

    // Wrong counts are refused and keep the data.
    for (const char* call : {"img.setData()", "img.setData(buf, 1)"}) {
        SCOPED_TRACE(call);
        const std::string log = logOf(call);
        // The expected count is read off the call's text: a comma means two arguments, as in
        // setData(buf, 1), and no comma means the empty call with 0.
        const std::string count = std::string(call).find(',') != std::string::npos ? "2" : "0";
        EXPECT_TRUE(has(log, "wrong number of arguments: " + count + ", was expecting 1")) << log;
        // start is what the last accepted call, setData(buf), left behind, so equality means that
        // the refused call changed nothing.
        EXPECT_EQ(image->getData(), start);
    }
    // Another object is no byte source: refused, data kept.
    const std::string log = logOf("img.setData({length: 4});");
    EXPECT_TRUE(has(log, "Function: js_assets_ImageAsset_setData")) << log;
    EXPECT_EQ(image->getData(), start);

    // Values that are no object leave the image without data.
    for (const char* value : {"null", "undefined", "5", "'text'"}) {
        SCOPED_TRACE(value);
        // Data is set again in each round, so the null pointer found afterwards comes from this
        // round's value and not from the round before.
        run("img.setData(buf);");
        run(std::string("img.setData(") + value + ");");
        EXPECT_EQ(image->getData(), nullptr);
        EXPECT_EQ(image->getDataLength(), 0U);
    }
}

TEST_F(AssetRecordBindingTest, SetDataKeepsTheScriptBufferAlive) {
    // The script keeps no reference to the bytes: the image must.
    run("var img = new jsb.ImageAsset(); "
        "img.setData(new Uint8Array(64).fill(9).subarray(8, 40));");
    // From here on no script variable refers to the array or its buffer; only the image can keep
    // the memory from being collected.
    collectGarbage();
    collectGarbage();
    auto* image = native<ks::ImageAsset>("img");
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->getData(), nullptr);
    // subarray(8, 40) spans 40 - 8 = 32 of the 64 bytes.
    ASSERT_EQ(image->getDataLength(), 32U);
    // The contents are read too, since a pointer and a length would stay unchanged even if the
    // memory behind them had been released.
    for (uint32_t i = 0; i < image->getDataLength(); ++i) EXPECT_EQ(image->getData()[i], 9U);

    // Replacing the data lets the old buffer go; the image then reads the new bytes.
    run("img.setData(new Uint8Array([1, 2, 3]));");
    collectGarbage();
    ASSERT_EQ(image->getDataLength(), 3U);
    EXPECT_EQ(image->getData()[2], 3U);
}

TEST_F(AssetRecordBindingTest, ManualMethodsRefuseAReceiverOfAnotherClass) {
    // code is the call to make on a foreign receiver; body is the native function name that the
    // log must mention.
    struct Call {
        const char* code;
        const char* body;
    };
    // Function.prototype.call supplies the wrong receiver. It is an instance of another asset
    // class in the first two cases and a plain object without a native behind it in the last.
    // setData gets null, which it accepts on a real image, so the receiver is all that can be
    // refused.
    const Call calls[] = {
        {"jsb.ImageAsset.prototype.setData.call(new jsb.TextAsset(), null)",
         "js_assets_ImageAsset_setData"},
        {"jsb.SimpleTexture.prototype._registerListeners.call(new jsb.ImageAsset())",
         "js_assets_SimpleTexture_registerListeners"},
        {"jsb.TextureBase.prototype._registerGFXSamplerUpdatedListener.call({})",
         "js_assets_TextureBase_registerGFXSamplerUpdatedListener"},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.code);
        const std::string log = logOf(std::string("try { ") + call.code + "; } catch (e) {}");
        EXPECT_TRUE(has(log, std::string("Function: ") + call.body)) << log;
        EXPECT_TRUE(has(log, "Invalid Native Object")) << log;
    }
}

// ---- Texture listeners

TEST_F(AssetRecordBindingTest, TextureEventsCallTheRegisteringObject) {
    // The methods record each event in calls, and calls.splice(0) returns the list and empties it,
    // so each check sees only its own events. img is assigned after the methods that mention it,
    // which works because they look it up when called. The order of the steps matters: the second
    // _registerListeners() doubles the later texture and image events, including the null that
    // _destroy() brings.
    run("var calls = []; var t = new jsb.Texture2D(); "
        "t._onGFXTextureUpdated = (g) => calls.push(g === null ? 'null' : "
        "  (g instanceof gfx.Texture ? 'texture' : 'other')); "
        "t._onAfterAssignImage = (i) => calls.push(i === img ? 'image' : 'other image'); "
        "t._onGFXSamplerUpdated = (s) => calls.push(s === null ? 'no sampler' : 'sampler'); "
        "t._registerListeners(); t._registerGFXSamplerUpdatedListener(); "
        "var img = new jsb.ImageAsset(); img.setWidth(2); img.setHeight(2); "
        "img.setData(new Uint8Array(16));");
    // First creation: only the new texture; a reset of a texture that has one: null, then new.
    EXPECT_EQ(json("t.reset({width: 2, height: 2}); const first = calls.splice(0); "
                   "t.reset({width: 2, height: 2}); return [first, calls.splice(0)];"),
              R"([["texture"],["null","texture"]])");
    // The sampler listener runs inside setFilters, before it returns.
    EXPECT_EQ(json("t.setFilters(1, 1); calls.push('returned'); return calls.splice(0);"),
              R"(["sampler","returned"])");
    // Setting an image may also raise texture events, so the filter keeps only the image entries.
    // 'other image' passes the filter as well, so a wrong argument would still show up.
    EXPECT_EQ(json("t.setImage(img); return calls.splice(0).filter((c) => c.includes('image'));"),
              R"(["image"])");
    // A second registration calls every method twice.
    EXPECT_EQ(json("t._registerListeners(); t.assignImage(img, 0); return calls.splice(0);"),
              R"(["image","image"])");
    // Destroying the texture lets its graphics texture go at once.
    EXPECT_EQ(json("t._destroy(); return calls.splice(0);"), R"(["null","null"])");
}

TEST_F(AssetRecordBindingTest, AMissingMethodIsReportedAndTheOthersRun) {
    // Only one of the two methods that the listeners call is defined. Registration goes through
    // regardless, because the methods are looked up when an event arrives.
    run("var calls = []; var t = new jsb.Texture2D(); "
        "t._onAfterAssignImage = () => calls.push('assigned'); t._registerListeners(); "
        "var img = new jsb.ImageAsset(); img.setWidth(2); img.setHeight(2); "
        "img.setData(new Uint8Array(16));");
    // reset raises the event whose method is missing and assignImage the one whose method exists.
    // Running both in one snippet also shows that the first failure does not stop the script.
    const std::string log = logOf("t.reset({width: 2, height: 2}); t.assignImage(img, 0);");
    EXPECT_TRUE(has(log, "_onGFXTextureUpdated is not a function: undefined")) << log;
    EXPECT_EQ(json("return calls;"), R"(["assigned"])");
}

TEST_F(AssetRecordBindingTest, ACollectedSamplerObjectLeavesTheCachedSampler) {
    // The method counts the sampler but keeps no reference to it, which leaves the sampler's
    // script object free to be collected.
    run("var t = new jsb.Texture2D(); var seen = 0; "
        "t._onGFXSamplerUpdated = (s) => { if (s) seen++; }; "
        "t._registerGFXSamplerUpdatedListener(); t.setFilters(2, 2);");
    // Confirms that the sampler did reach script once; otherwise there would be no sampler object
    // to collect and the rest would prove nothing.
    EXPECT_EQ(json("return seen;"), "1");
    auto* texture = native<ks::Texture2D>("t");
    ASSERT_NE(texture, nullptr);
    // Taken before the collection as a plain pointer, so that the test itself does not keep the
    // sampler alive.
    ks::gfx::Sampler* sampler = texture->getGFXSampler();
    ASSERT_NE(sampler, nullptr);
    collectGarbage();
    collectGarbage();
    // Still the device's: the cache hands out the same live sampler.
    EXPECT_EQ(device->getSampler(texture->getSamplerInfo()), sampler);
    // Reads through the pointer as well, because equal addresses alone would not show that the
    // sampler's state is intact.
    EXPECT_EQ(sampler->getInfo().minFilter, texture->getSamplerInfo().minFilter);
}

TEST_F(AssetRecordBindingTest, AListenerOutlivingItsScriptObjectCallsNothing) {
    // The native texture outlives the script object that registered its listeners.
    ks::IntrusivePtr<ks::Texture2D> texture;
    // The arrow function keeps t local, and the listener methods do not mention t, so
    // globalThis.held is the only reference the script leaves to the texture's object.
    run("var calls = 0; (() => { const t = new jsb.Texture2D(); "
        "t._onGFXSamplerUpdated = () => calls++; t._onGFXTextureUpdated = () => calls++; "
        "t._registerListeners(); t._registerGFXSamplerUpdatedListener(); "
        "globalThis.held = t; })();");
    // The counted reference has to be taken before held is cleared; from then on it is what keeps
    // the native texture alive without its script object.
    texture = native<ks::Texture2D>("held");
    ASSERT_NE(texture, nullptr);
    run("held = null;");
    collectGarbage();
    collectGarbage();
    // Checks the premise: the object really was collected, and the texture knows it has none. Only
    // then do the events below arrive with nobody to call.
    ASSERT_EQ(texture->getScriptObject(), nullptr);
    // Changes the sampler, and the reset further down creates the graphics texture, so both kinds
    // of registered listener are triggered. Either method would raise calls above 0 if it still
    // ran.
    texture->setFilters(ks::gfx::Filter::POINT, ks::gfx::Filter::POINT);
    ks::ITexture2DCreateInfo info;
    info.width = 2;
    info.height = 2;
    texture->reset(info);
    EXPECT_EQ(json("return calls;"), "0");
}

// ---- Material records and materials

TEST_F(AssetRecordBindingTest, MaterialInfoFieldsSetAndUnset) {
    makeEffect("fx");
    // A field counts as set when it holds a value, whatever that value is: technique 0 already
    // makes isEmpty() false, and assigning undefined or null unsets a field. defines and states
    // accept one record or a list, and they read back in the shape they were given.
    expectCases({
        {"return new jsb.IMaterialInfo().isEmpty();", "true"},
        {"const i = new jsb.IMaterialInfo(); i.technique = 0; const set = i.isEmpty(); "
         "i.technique = undefined; return [set, i.isEmpty(), i.technique === undefined];",
         "[false,true,true]"},
        {"const i = new jsb.IMaterialInfo(); i.effectAsset = fx; "
         "return [i.effectAsset === fx, i.isEmpty()];",
         "[true,false]"},
        {"const i = new jsb.IMaterialInfo(); i.defines = {A: 1, B: true, C: 'c'}; "
         "const d = i.defines; return [d.A, d.B, d.C, Object.keys(d).length];",
         R"([1,true,"c",3])"},
        {"const i = new jsb.IMaterialInfo(); i.defines = [{}, {A: 2}]; return i.defines;",
         R"([{},{"A":2}])"},
        {"const i = new jsb.IMaterialInfo(); i.defines = {A: 1}; i.defines = null; "
         "return [i.defines === undefined, i.isEmpty()];",
         "[true,true]"},
        {"const i = new jsb.IMaterialInfo(); i.states = {priority: 3}; const s = i.states; "
         "return [Array.isArray(s), s.priority, s === i.states];",
         "[false,3,true]"},
        {"const i = new jsb.IMaterialInfo(); i.states = [{priority: 1}, {}]; "
         "return i.states.map((s) => s.priority === undefined ? 'unset' : s.priority);",
         R"([1,"unset"])"},
    });
    // A failed conversion leaves the field set without a value: read undefined, not empty.
    std::string log = logOf("var info = new jsb.IMaterialInfo(); info.effectName = true;");
    EXPECT_TRUE(has(log, "Function: js_ks_IMaterialInfo_effectName_set")) << log;
    // The text field reads as an empty string, yet it still counts as set, so isEmpty() is false
    // although nothing usable was assigned.
    EXPECT_EQ(json("return [info.effectName, info.isEmpty()];"), R"(["",false])");
    // effectName is unset first, so that the false from isEmpty() in the next check can only come
    // from states.
    log = logOf("info.effectName = undefined; info.states = 5;");
    EXPECT_TRUE(has(log, "Function: js_ks_IMaterialInfo_states_set")) << log;
    EXPECT_EQ(json("return [info.states === undefined, info.isEmpty()];"), "[true,false]");
    auto* info = native<ks::IMaterialInfo>("info");
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->states.has_value());
    // The optional has a value, but the variant in it is still at its first alternative, neither
    // converted form having been stored. Script reads that state as undefined.
    EXPECT_EQ(info->states->index(), 0U);
}

TEST_F(AssetRecordBindingTest, MaterialInfoKeepsItsEffectAlive) {
    // The record is the effect's last holder once the script lets go of the effect's object.
    {
        // Built by hand instead of with makeEffect(), whose _effects list would keep the effect
        // alive whatever the record does. The local pointer gives up its reference at the closing
        // brace.
        ks::IntrusivePtr<ks::EffectAsset> effect(new ks::EffectAsset());
        effect->setName("held");
        se::Value value;
        ASSERT_TRUE(effectToScript(effect.get(), &value));
        global()->setProperty("loose", value);
    }
    // The record takes the effect before loose is cleared, so there is always at least one holder.
    run("var info = new jsb.IMaterialInfo(); info.effectAsset = loose; loose = null;");
    collectGarbage();
    collectGarbage();
    auto* info = native<ks::IMaterialInfo>("info");
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->effectAsset);
    // Reading the name goes through the record's pointer, which needs the effect to be still there
    // after its script object was let go.
    EXPECT_EQ(info->effectAsset->getName(), "held");
}

TEST_F(AssetRecordBindingTest, MaterialPropertySettersChooseTheirFormByCount) {
    makeEffect("fx", 2);
    run("var m = new jsb.Material(); m.initialize({effectAsset: fx});");
    auto* material = native<ks::Material>("m");
    ASSERT_NE(material, nullptr);
    // Two passes are needed below: indices 0 and 1 are valid, 5 is not, and a value set on one
    // pass has to be absent from the other.
    ASSERT_EQ(material->getPasses()->size(), 2U);
    struct LogCase {
        const char* code;
        const char* line; // a part of a line it must print
    };
    // The argument count picks the form, and then that form's conversions decide. The number 7
    // converts to the text "7" and fails later as an unknown property, whereas true is refused as
    // a name. That refusal prints two lines, the form's own and the general count message, so the
    // same call appears twice with a different line to look for.
    const LogCase cases[] = {
        {"m.setPropertyFloat32('scale')", "wrong number of arguments: 1"},
        {"m.setPropertyFloat32(7, 1.5)", "illegal property name: 7."},
        {"m.setPropertyFloat32(true, 1.5)", "Function: js_ks_Material_setPropertyFloat32__SWIG_1"},
        {"m.setPropertyFloat32(true, 1.5)", "wrong number of arguments: 2"},
        {"m.setPropertyFloat32('nothing', 1)", "illegal property name: nothing."},
        {"m.setPropertyFloat32('scale', 1, 5)", "illegal pass index: 5."},
        {"m.resetUniforms(1, 2)", "wrong number of arguments: 2"},
        {"m.getPasses(1)", "wrong number of arguments: 1, was expecting 0"},
        {"m.recompileShaders({})",
         "Shaders in material asset '' cannot be modified at runtime, please instantiate the "
         "material first."},
        {"m.overridePipelineStates({}, 0)",
         "Pipeline states in material asset '' cannot be modified at runtime, please "
         "instantiate the material first."},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string log = logOf(std::string(c.code) + ";");
        EXPECT_TRUE(has(log, c.line)) << log;
    }
    // A null value with a name alone is a whole call.
    EXPECT_FALSE(has(logOf("m.setPropertyNull('scale');"), "wrong number"));

    // The pass index reaches the material: only pass 1 gets the value.
    run("m.setPropertyVec4('tint', {x: 1, y: 2, z: 3, w: 4}, 1);");
    // Reads the uniform that the pass holds, not the material's property, so it shows what was
    // really applied. The pass is looked up again on each call, and std::get throws if the uniform
    // is of another type.
    auto tintOf = [&](size_t pass) {
        ks::scene::Pass* p = (*material->getPasses())[pass];
        return std::get<ks::Vec4>(p->getUniform(p->getHandle("tint")));
    };
    EXPECT_EQ(tintOf(0), ks::Vec4(0, 0, 0, 0));
    EXPECT_EQ(tintOf(1), ks::Vec4(1, 2, 3, 4));

    // resetUniforms(0) keeps the pass values, resetUniforms() resets them.
    run("m.resetUniforms(0);");
    EXPECT_EQ(tintOf(1), ks::Vec4(1, 2, 3, 4));
    run("m.resetUniforms();");
    EXPECT_EQ(tintOf(1), ks::Vec4(0, 0, 0, 0));
}

TEST_F(AssetRecordBindingTest, MaterialPropertiesReadBackAsOwnedValues) {
    makeEffect("fx");
    run("var m = new jsb.Material(); m.initialize({effectAsset: fx});");
    // Two kinds of absence are told apart: a name never set reads as null, while a property
    // explicitly set to nothing reads as undefined.
    expectCases({
        {"return m._getProperty('unknown');", "null"},
        {"m.setPropertyNull('scale'); return m._getProperty('scale') === undefined;", "true"},
        {"m.setPropertyFloat32('scale', 0.5); return m._getProperty('scale', 0);", "0.5"},
        {"m.setPropertyColor('mainColor', new jsb.Color(10, 20, 30, 40)); "
         "return m._getProperty('mainColor') instanceof jsb.Color;",
         "true"},
        {"m.setPropertyVec4Array('colors', [{x: 1, y: 0, z: 0, w: 0}, {x: 2, y: 0, z: 0, w: 0}]); "
         "const l = m._getProperty('colors'); "
         "return [Array.isArray(l), l.length, l[0] instanceof jsb.Vec4];",
         "[true,2,true]"},
    });
    // The instanceof checks above show only the class; the values are read natively because the
    // math classes offer script no accessors.
    EXPECT_EQ(components("m._getProperty('mainColor')"), (std::vector<float>{10, 20, 30, 40}));
    EXPECT_EQ(components("m._getProperty('colors')[1]"), (std::vector<float>{2, 0, 0, 0}));
    // A read is a copy: a later set of another kind cannot be reached through it.
    EXPECT_EQ(json("m.setPropertyVec4('tint', {x: 1, y: 2, z: 3, w: 4}); "
                   "globalThis.old = m._getProperty('tint'); "
                   "m.setPropertyFloat32Array('tint', [5, 6, 7, 8]); "
                   "return m._getProperty('tint');"),
              "[5,6,7,8]");
    EXPECT_EQ(components("old"), (std::vector<float>{1, 2, 3, 4}));

    // An element of a list that does not convert is reported and keeps the identity.
    const std::string log = logOf(
        "m.setPropertyQuaternionArray('colors', "
        "[new jsb.Quat(0, 0, 1, 0), 5, new jsb.Quat(0, 1, 0, 0)]);");
    // The 5 in the middle takes the identity (0, 0, 0, 1), and its neighbours keep their
    // positions, so a bad element does not shift the rest of the list.
    EXPECT_TRUE(has(log, "convert error at 1")) << log;
    EXPECT_EQ(components("m._getProperty('colors')[0]"), (std::vector<float>{0, 0, 1, 0}));
    EXPECT_EQ(components("m._getProperty('colors')[1]"), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(components("m._getProperty('colors')[2]"), (std::vector<float>{0, 1, 0, 0}));
}

TEST_F(AssetRecordBindingTest, MaterialPropertyMapsMergeAndRefuseNonArrays) {
    makeEffect("fx");
    run("var m = new jsb.Material(); m.initialize({effectAsset: fx});");
    auto* material = native<ks::Material>("m");
    ASSERT_NE(material, nullptr);
    // The two assignments use different keys at the same index. Merging them gives one map with
    // both x and y, where a plain replacement would leave only y.
    run("m._propsInternal = [{x: 1.5}];");
    run("m._propsInternal = [{y: 2}];");
    // A reference to the material's own list, so the size check after the refused assignment sees
    // the current state. x and y refer into its first map and are read before anything else is
    // assigned.
    auto& maps = material->getPropsInternal();
    ASSERT_EQ(maps.size(), 1U);
    const auto& x = std::get<ks::MaterialProperty>(maps[0].at("x"));
    const auto& y = std::get<ks::MaterialProperty>(maps[0].at("y"));
    // Script has a single number type, but here 1.5 is stored as a float and 2 as an int32_t.
    // std::get throws on the wrong alternative, so these lines check the stored type as well as
    // the value.
    EXPECT_EQ(std::get<float>(x), 1.5F);
    EXPECT_EQ(std::get<int32_t>(y), 2);
    EXPECT_EQ(json("const p = m._propsInternal; return [p.length, p[0].x, p[0].y];"), "[1,1.5,2]");

    const std::string log = logOf("m._propsInternal = {};");
    EXPECT_TRUE(has(log, "failed to convert to ksstd::vector")) << log;
    EXPECT_TRUE(has(log, "Function: js_ks_Material__propsInternal_set")) << log;
    // The refused value leaves the list as it was. This differs from the geometry record, where an
    // object that is no array leaves an empty list behind; here only null empties it.
    EXPECT_EQ(maps.size(), 1U);
    run("m._propsInternal = null;");
    EXPECT_TRUE(material->getPropsInternal().empty());
}

TEST_F(AssetRecordBindingTest, MaterialFieldsEffectsAndCopies) {
    makeEffect("fx");
    run("var m = new jsb.Material(); m.initialize({effectAsset: fx});");
    // The cases share m and only read it; those that change a material create their own, so the
    // order of the cases does not matter. The effect's second technique is what makes {technique:
    // 1} a valid override.
    expectCases({
        {"return [m.effectName, m.technique, m.parent, m.getPasses().length, "
         "m.hash === jsb.Material.getHash(m), jsb.Material.getHash(null)];",
         R"(["fx",0,null,1,true,0])"},
        {"return new jsb.Material().getPasses();", "[]"},
        {"return m.getPasses()[0] === m.getPasses()[0];", "true"},
        // _effectAsset ignores null; effectAsset clears.
        {"const n = new jsb.Material(); n.effectAsset = fx; n._effectAsset = null; "
         "const kept = n.effectAsset === fx; n.effectAsset = null; "
         "return [kept, n.effectAsset, n.effectName];",
         R"([true,null,""])"},
        // A copy with overrides takes the source's effect and only the technique given.
        {"const c = new jsb.Material(); c.copy(m, {technique: 1}); "
         "return [c.effectName, c.technique, c.getPasses().length];",
         R"(["fx",1,1])"},
        {"const c = new jsb.Material(); c.copy(null); return c.effectAsset;", "null"},
        {"const d = new jsb.Material(); d._defines = [{A: 1, B: false}]; "
         "const r = d._defines; return [r.length, r[0].A, r[0].B];",
         "[1,1,false]"},
    });
    // The macro list's own line comes first, then the setter's.
    const std::string log = logOf("m._defines = 5;");
    const size_t own = log.find("sevalue_to_native(ksstd::vector<ks::MacroRecord>), not an object");
    const size_t setter = log.find("Function: js_ks_Material__defines_set");
    // Both positions must be real before they are compared: npos is the largest size_t, so a
    // missing setter line would otherwise satisfy the less-than check.
    ASSERT_NE(own, std::string::npos) << log;
    ASSERT_NE(setter, std::string::npos) << log;
    EXPECT_LT(own, setter);
}

TEST_F(AssetRecordBindingTest, MaterialStatesMergeIntoTheFirstRecord) {
    makeEffect("fx", 2);
    run("var m = new jsb.Material(); "
        "m.initialize({effectAsset: fx, states: [{priority: 1, phase: 'x'}, {priority: 2}]});");
    auto* material = native<ks::Material>("m");
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(material->getStates().size(), 2U);
    // The new list has one record with a priority and no phase. The size drops from 2 to 1 and
    // priority goes from 1 to 3, while phase keeps the 'x' that the first record already held.
    run("m._states = [{priority: 3}];");
    ASSERT_EQ(material->getStates().size(), 1U);
    EXPECT_EQ(material->getStates()[0].priority, 3);
    EXPECT_EQ(material->getStates()[0].phase, std::optional<std::string>("x"));
    EXPECT_EQ(json("const s = m._states; return [s.length, s[0].priority, s[0] !== m._states[0]];"),
              "[1,3,true]");
}

TEST_F(AssetRecordBindingTest, PassesUpdatedCallsTheMaterialWithoutArguments) {
    makeEffect("fx");
    // A function expression is required, because an arrow function has no arguments object of its
    // own. The listener is registered before initialize(), so the pass update made there is the
    // first entry.
    run("var counts = []; var m = new jsb.Material(); "
        "m._onPassesUpdated = function () { counts.push(arguments.length); }; "
        "m._registerPassesUpdatedListener(); m.initialize({effectAsset: fx});");
    EXPECT_EQ(json("return counts;"), "[0]");
    // Destroying the material reports a pass update too, again without arguments, which adds the
    // second 0.
    run("m._destroy();");
    EXPECT_EQ(json("return counts;"), "[0,0]");
}

// As a game does: a material from an effect, a property from script, a texture from script
// pixels; the frame-side state is checked natively.
TEST_F(AssetRecordBindingTest, AScriptMaterialAndTextureReachTheDevice) {
    makeEffect("fx");
    run("var passesUpdated = 0; var m = new jsb.Material(); "
        "m._onPassesUpdated = () => passesUpdated++; m._registerPassesUpdatedListener(); "
        "m.initialize({effectAsset: fx}); m.setPropertyVec4('tint', new jsb.Vec4(1, 2, 3, 4));");
    // initialize() accounts for the single update; setting a property afterwards changes the
    // uniform without reporting new passes.
    EXPECT_EQ(json("return [m.getPasses().length, passesUpdated];"), "[1,1]");
    EXPECT_EQ(components("m._getProperty('tint')"), (std::vector<float>{1, 2, 3, 4}));
    auto* material = native<ks::Material>("m");
    ASSERT_NE(material, nullptr);
    ks::scene::Pass* pass = (*material->getPasses())[0];
    ASSERT_FALSE(pass->getBlocks().empty());
    // The first four floats of the pass's first block are where tint ends up, so the values set
    // from script can be compared with the memory the pass itself holds.
    const float* blockA = pass->getBlocks()[0].data;
    ASSERT_NE(blockA, nullptr);
    EXPECT_EQ(std::vector<float>(blockA, blockA + 4), (std::vector<float>{1, 2, 3, 4}));

    // Cleared so that the upload checked below can only come from the texture made in the next
    // snippet.
    device->lastUpload = {};
    // The empty _onGFXTextureUpdated matters: setting the image also creates the graphics texture,
    // and a registered listener without its method would be reported as an error.
    run("var assigned = []; var img = new jsb.ImageAsset(); img.setWidth(2); img.setHeight(2); "
        "img.setData(new Uint8Array(16).fill(5)); var tex = new jsb.Texture2D(); "
        "tex._onAfterAssignImage = (i) => assigned.push(i === img); "
        "tex._onGFXTextureUpdated = () => {}; tex._registerListeners(); tex.setImage(img);");
    EXPECT_EQ(json("return assigned;"), "[true]");
    // One layer holding all 16 bytes of the 2 by 2 image, four per pixel. Comparing the contents
    // shows that the script's pixels came through unchanged.
    ASSERT_EQ(device->lastUpload.layers.size(), 1U);
    EXPECT_EQ(device->lastUpload.layers[0], std::vector<uint8_t>(16, 5));
}

} // namespace asset_record_binding_test
