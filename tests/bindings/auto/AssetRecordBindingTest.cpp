#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/assets/ImageAsset.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/assets/primitives/Primitive.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_assets_manual.h"
#include "kestrel/renderer/gfx-base/GFXSampler.h"
#include "kestrel/renderer/gfx-base/GFXTexture.h"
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

class AssetRecordBindingTest : public kstest::RenderCoreTest {
protected:
    AssetRecordBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_gfx, register_all_scene,
                              register_all_assets, register_all_assets_manual};
    }

    static se::Value run(const std::string& code) {
        se::Value result;
        EXPECT_TRUE(eval(code.c_str(), &result)) << code;
        return result;
    }
    static std::string json(const std::string& code) {
        return run("String(JSON.stringify((() => { " + code + " })()))").toString();
    }
    struct Case {
        const char* code; // statements that return the value
        const char* expected;
    };
    static void expectCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(json(c.code), c.expected) << c.code;
    }
    template <typename T>
    static T* native(const std::string& code) {
        se::Value value = run(code);
        se::Object* object = value.toObject();
        return object ? object->findTypedPrivateData<T>() : nullptr;
    }
    static std::string logOf(const std::string& code) {
        kstest::CapturedLog log;
        run(code);
        return log.stop();
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

// ---- Records

TEST_F(AssetRecordBindingTest, RecordsStartFromTheirDefaults) {
    expectCases({
        {"const e = new jsb.Error(); return [e.msg === undefined, Object.keys(e).length];",
         "[true,0]"},
        {"const b = new jsb.BoundingBox(); return [b.min.x, b.min.y, b.min.z, b.max.x, b.max.z];",
         "[0,0,0,0,0]"},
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
}

TEST_F(AssetRecordBindingTest, NativeDepRefusesOtherArgumentCounts) {
    for (const char* args : {"true, 'u'", "true", "true, 'u', 'e', 1"}) {
        SCOPED_TRACE(args);
        const std::string log =
            logOf(std::string("var d; try { d = new jsb.NativeDep(") + args + "); } catch (e) {}");
        EXPECT_TRUE(has(log, "Illegal arguments for construction of NativeDep")) << log;
        EXPECT_EQ(json("return d === undefined ? 'threw' : [d.uuid, d.isValid && d.isValid()];"),
                  R"([null,null])");
    }
    // A uuid that is no text: the form's conversion fails first.
    const std::string log = logOf("try { new jsb.NativeDep(true, {}, 'e'); } catch (e) {}");
    EXPECT_TRUE(has(log, "Function: js_new_ks_Asset_NativeDep__SWIG_1")) << log;
    EXPECT_TRUE(has(log, "Illegal arguments for construction of NativeDep")) << log;
}

TEST_F(AssetRecordBindingTest, GeometryFieldsConvertAsOptionalsAndLists) {
    // A vector field given a number is set to the zero vector and fails.
    std::string log = logOf("var g = new jsb.IGeometry(); g.minPos = 5;");
    EXPECT_TRUE(has(log, "Function: js_ks_IGeometry_minPos_set")) << log;
    EXPECT_EQ(json("return [g.minPos.x, g.minPos.y, g.minPos.z];"), "[0,0,0]");

    // Null unsets a list; an object that is no array sets an empty one and fails.
    EXPECT_EQ(json("g.normals = [1, 2]; g.normals = null; return g.normals === undefined;"),
              "true");
    log = logOf("g.normals = {};");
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
    EXPECT_TRUE(has(log, "convert error at 1")) << log;
    EXPECT_EQ(json("return g.customAttributes.map((c) => c.values);"), "[[3],[]]");

    // A vector field reads as one view of the stored value; writes reach the record.
    auto* geometry = native<ks::IGeometry>("g");
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(json("g.minPos = {x: 1, y: 2, z: 3}; const v = g.minPos; v.x = 7; "
                   "return [v === g.minPos, g.minPos.x];"),
              "[true,7]");
    ASSERT_TRUE(geometry->minPos.has_value());
    EXPECT_FLOAT_EQ(geometry->minPos->x, 7.0F);
    EXPECT_FLOAT_EQ(geometry->minPos->z, 3.0F);
}

TEST_F(AssetRecordBindingTest, GeometryConvertersMergeIntoWhatTheRecordHolds) {
    ks::IGeometry geometry;
    geometry.normals = std::vector<float>{0, 1, 0};
    se::Value plain = run("({positions: [1, 2, 3]})");
    ASSERT_TRUE(ks::sevalue_to_native(plain, &geometry, nullptr));
    EXPECT_EQ(geometry.positions, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(geometry.normals, (std::vector<float>{0, 1, 0}));

    // A wrapped record is copied whole.
    se::Value wrapped = run("const w = new jsb.IGeometry(); w.positions = [4]; w");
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
    const std::string log = logOf("var c = new jsb.DynamicCustomAttribute(); var f = new "
                                  "Float32Array(2); c.values = f; c.values = new Uint8Array(8);");
    EXPECT_TRUE(has(log, "Function: js_ks_DynamicCustomAttribute_values_set")) << log;
    EXPECT_EQ(json("return c.values === f;"), "true");

    // The converter copies a wrapped geometry: the copy holds the same script arrays.
    se::Value source = run("var d = new jsb.IDynamicGeometry(); d.positions = new Float32Array(6); "
                           "d.customAttributes = [{values: new Float32Array(2)}]; d");
    ks::IDynamicGeometry copy;
    ASSERT_TRUE(ks::sevalue_to_native(source, &copy, nullptr));
    EXPECT_EQ(copy.positions.getScriptTypedArray(), run("d.positions").toObject());
    ASSERT_TRUE(copy.customAttributes.has_value());
    ASSERT_EQ(copy.customAttributes->size(), 1U);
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
    uint8_t* start = nullptr;
    size_t length = 0;
    ASSERT_TRUE(run("buf").toObject()->getArrayBufferData(&start, &length));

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
        const std::string count = std::string(call).find(',') != std::string::npos ? "2" : "0";
        EXPECT_TRUE(has(log, "wrong number of arguments: " + count + ", was expecting 1")) << log;
        EXPECT_EQ(image->getData(), start);
    }
    // Another object is no byte source: refused, data kept.
    const std::string log = logOf("img.setData({length: 4});");
    EXPECT_TRUE(has(log, "Function: js_assets_ImageAsset_setData")) << log;
    EXPECT_EQ(image->getData(), start);

    // Values that are no object leave the image without data.
    for (const char* value : {"null", "undefined", "5", "'text'"}) {
        SCOPED_TRACE(value);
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
    collectGarbage();
    collectGarbage();
    auto* image = native<ks::ImageAsset>("img");
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->getData(), nullptr);
    ASSERT_EQ(image->getDataLength(), 32U);
    for (uint32_t i = 0; i < image->getDataLength(); ++i) EXPECT_EQ(image->getData()[i], 9U);

    // Replacing the data lets the old buffer go; the image then reads the new bytes.
    run("img.setData(new Uint8Array([1, 2, 3]));");
    collectGarbage();
    ASSERT_EQ(image->getDataLength(), 3U);
    EXPECT_EQ(image->getData()[2], 3U);
}

TEST_F(AssetRecordBindingTest, ManualMethodsRefuseAReceiverOfAnotherClass) {
    struct Call {
        const char* code;
        const char* body;
    };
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
    EXPECT_EQ(json("t.setImage(img); return calls.splice(0).filter((c) => c.includes('image'));"),
              R"(["image"])");
    // A second registration calls every method twice.
    EXPECT_EQ(json("t._registerListeners(); t.assignImage(img, 0); return calls.splice(0);"),
              R"(["image","image"])");
    // Destroying the texture lets its graphics texture go at once.
    EXPECT_EQ(json("t.destroy(); return calls.splice(0);"), R"(["null","null"])");
}

TEST_F(AssetRecordBindingTest, AMissingMethodIsReportedAndTheOthersRun) {
    run("var calls = []; var t = new jsb.Texture2D(); "
        "t._onAfterAssignImage = () => calls.push('assigned'); t._registerListeners(); "
        "var img = new jsb.ImageAsset(); img.setWidth(2); img.setHeight(2); "
        "img.setData(new Uint8Array(16));");
    const std::string log = logOf("t.reset({width: 2, height: 2}); t.assignImage(img, 0);");
    EXPECT_TRUE(has(log, "_onGFXTextureUpdated is not a function: undefined")) << log;
    EXPECT_EQ(json("return calls;"), R"(["assigned"])");
}

TEST_F(AssetRecordBindingTest, ACollectedSamplerObjectLeavesTheCachedSampler) {
    run("var t = new jsb.Texture2D(); var seen = 0; "
        "t._onGFXSamplerUpdated = (s) => { if (s) seen++; }; "
        "t._registerGFXSamplerUpdatedListener(); t.setFilters(2, 2);");
    EXPECT_EQ(json("return seen;"), "1");
    auto* texture = native<ks::Texture2D>("t");
    ASSERT_NE(texture, nullptr);
    ks::gfx::Sampler* sampler = texture->getGFXSampler();
    ASSERT_NE(sampler, nullptr);
    collectGarbage();
    collectGarbage();
    // Still the device's: the cache hands out the same live sampler.
    EXPECT_EQ(device->getSampler(texture->getSamplerInfo()), sampler);
    EXPECT_EQ(sampler->getInfo().minFilter, texture->getSamplerInfo().minFilter);
}

TEST_F(AssetRecordBindingTest, AListenerOutlivingItsScriptObjectCallsNothing) {
    // The native texture outlives the script object that registered its listeners.
    ks::IntrusivePtr<ks::Texture2D> texture;
    run("var calls = 0; (() => { const t = new jsb.Texture2D(); "
        "t._onGFXSamplerUpdated = () => calls++; t._onGFXTextureUpdated = () => calls++; "
        "t._registerListeners(); t._registerGFXSamplerUpdatedListener(); "
        "globalThis.held = t; })();");
    texture = native<ks::Texture2D>("held");
    ASSERT_NE(texture, nullptr);
    run("held = null;");
    collectGarbage();
    collectGarbage();
    ASSERT_EQ(texture->getScriptObject(), nullptr);
    texture->setFilters(ks::gfx::Filter::POINT, ks::gfx::Filter::POINT);
    ks::ITexture2DCreateInfo info;
    info.width = 2;
    info.height = 2;
    texture->reset(info);
    EXPECT_EQ(json("return calls;"), "0");
}

} // namespace asset_record_binding_test
