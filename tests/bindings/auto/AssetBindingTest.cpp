/*
 * Runs script snippets against the bound asset classes and compares the results, the log lines and
 * the native objects behind them. Cases that only need a value go through a table of script bodies
 * and expected JSON; the others set up script globals, make one call and then look at both sides.
 * Refused calls are checked twice, for what they log and for the state they must leave alone.
 * Texture tests follow the data down to the recording device, whose last upload is cleared before
 * each check that depends on it.
 */
#include "kestrel/assets/ImageAsset.h"
#include "kestrel/assets/RenderTexture.h"
#include "kestrel/assets/SceneAsset.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/core/platform/Image.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/scene/Scene.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

// The asset classes on "jsb" over a recording device and a render root: the asset base, images,
// scene and text assets, 2D and cube textures with their records, render textures and buffers.

namespace asset_binding_test {

class AssetBindingTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    AssetBindingTest() {
        // The asset bindings hand out types of the other modules, such as gfx.TextureInfo and
        // scenes, so those modules are registered along with them.
        _registerCallbacks = {register_all_kestrel, register_all_gfx, register_all_scene,
                              register_all_assets};
    }

    // The conversion lines naming `function`, then, when given, the count line with `count`.
    static void expectConversionFailure(const std::vector<std::string>& lines,
                                        const std::string& function, int count = -1) {
        EXPECT_TRUE(hasLine(lines, "Function: " + function + "\n") ||
                    hasLine(lines, "Function: " + function))
            << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
        // The count line is asked for only where an overloaded call was refused, as in
        // initDefault__SWIG_1 with 1 argument. Setters and single-signature methods leave `count`
        // at -1.
        if (count >= 0) {
            EXPECT_TRUE(hasLine(lines, "wrong number of arguments: " + std::to_string(count)))
                << joined(lines);
        }
    }
    // A script image of w x h RGBA8 pixels over script memory that the image borrows.
    static void makeImage(const std::string& name, uint32_t width, uint32_t height) {
        // Two script globals come out of this, the image and its bytes: makeImage("img", 2, 1)
        // gives `img` and the 8-byte `imgBytes`, each byte 7. The bytes global must outlive the
        // image's use of them, since the image holds only a pointer.
        run("var " + name + " = new jsb.ImageAsset(); " + name + ".setWidth(" +
            std::to_string(width) + "); " + name + ".setHeight(" + std::to_string(height) +
            "); var " + name + "Bytes = new Uint8Array(" + std::to_string(width * height * 4) +
            ").fill(7);");
        ks::ImageAsset* image = native<ks::ImageAsset>(name);
        uint8_t* bytes = nullptr;
        size_t length = 0;
        // A failed ASSERT leaves only this helper, not the test that called it, so the image would
        // then go on without data.
        ASSERT_TRUE(run(name + "Bytes").toObject()->getTypedArrayData(&bytes, &length));
        image->setData(bytes, static_cast<uint32_t>(length));
    }
};

// Covers defaults and odd writes. A count at 0 stays there when decremented, so two adds and one
// decrement then give 1. A boolean written to _uuid leaves 'k' in place, while the same write to
// _native empties it. Writes to uuid, nativeUrl and isDefault change nothing, and a _nativeUrl
// already set wins over one built from _native.
TEST_F(AssetBindingTest, AssetBaseReadsAndCountsAsTheEngineDoes) {
    // Each row holds a function body and the JSON of what it returns. JSON prints undefined inside
    // an array as null, so a null in an expected list can stand for either; tests that need the
    // difference compare with undefined directly.
    expectCases({
        {"const a = new jsb.Asset(); const d = a._nativeDep; return [a.uuid, a.nativeUrl, "
         "a.isDefault, a.getAssetRefCount(), d.uuid, d.ext, d.__isNative__, "
         "Object.keys(d), d instanceof jsb.Asset];",
         R"(["","",false,0,"","",false,["uuid","ext","__isNative__"],false])"},
        {"const a = new jsb.Asset(); a._native = '/x'; return a.nativeUrl;", R"("x")"},
        {"const a = new jsb.Asset(); a._native = '.x'; return a.nativeUrl;", R"("")"},
        {"const a = new jsb.Asset(); a._native = 'x'; return a.nativeUrl;", R"("")"},
        {"const a = new jsb.Asset(); a._native = '/x'; a._nativeUrl = 'kept'; return a.nativeUrl;",
         R"("kept")"},
        {"const a = new jsb.Asset(); a._native = '.png'; a._uuid = 'u1'; const d = a._nativeDep; "
         "return [d.uuid, d.ext, d.__isNative__, d !== a._nativeDep];",
         R"(["u1",".png",true,true])"},
        {"const a = new jsb.Asset(); a.decAssetRef(); const zero = a.getAssetRefCount(); "
         "a.addAssetRef(); a.addAssetRef(); a.decAssetRef(false); return [zero, "
         "a.getAssetRefCount()];",
         "[0,1]"},
        {"const a = new jsb.Asset(); a.initDefault('u'); return [a.uuid, a.isDefault];",
         R"(["u",true])"},
        {"const a = new jsb.Asset(); a.initDefault(); return [a.uuid, a.isDefault];",
         R"(["",true])"},
        {"const a = new jsb.Asset(); a._uuid = 'k'; a._uuid = true; a._native = 'n'; "
         "a._native = true; return [a._uuid, a._native];",
         R"(["k",""])"},
        {"const a = new jsb.Asset(); a.uuid = 'x'; a.nativeUrl = 'y'; a.isDefault = true; "
         "return [a.uuid, a.nativeUrl, a.isDefault, a.validate()];",
         R"(["","",false,true])"},
        // The engine-core members reach the asset through the prototype chain.
        {"const a = new jsb.Asset(); a.name = 'n'; return [a instanceof jsb.KSObject, a.name];",
         R"([true,"n"])"},
    });
}

TEST_F(AssetBindingTest, AssetPayloadMembersNeverConvert) {
    // The uuid 'kept' is a marker: any refused call that got through to the asset would replace
    // it.
    run("var a = new jsb.Asset(); a.initDefault('kept');");
    auto lines = logOf("a.initDefault('x', 'y');");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 2")) << joined(lines);
    EXPECT_EQ(run("a.uuid").toString(), "kept");

    // One argument is an accepted count, but a boolean is no string here. The overload logs its
    // conversion failure and the dispatcher then reports the count as well.
    lines = logOf("a.initDefault(true);");
    expectConversionFailure(lines, "js_ks_Asset_initDefault__SWIG_1", 1);
    EXPECT_EQ(run("a.uuid").toString(), "kept");

    struct Refused {
        const char* call;
        const char* function;
    };
    // These members take a value of any type, for which there is no conversion from script. Even a
    // plain 1 is refused, and the call answers undefined.
    for (const Refused& r : {Refused{"a.setNativeAsset(1)", "js_ks_Asset_setNativeAsset"},
                             Refused{"a.serialize({})", "js_ks_Asset_serialize"},
                             Refused{"a.deserialize(1, 2)", "js_ks_Asset_deserialize"}}) {
        SCOPED_TRACE(r.call);
        lines = logOf(std::string("var result = ") + r.call + ";");
        EXPECT_TRUE(hasLine(lines, "E/ Can not convert any to specific types")) << joined(lines);
        expectConversionFailure(lines, r.function);
        EXPECT_TRUE(run("result === undefined").toBoolean());
    }
    // The count is checked before any conversion is tried, so a second argument gives the count
    // line alone.
    lines = logOf("a.setNativeAsset(1, 2);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 2, was expecting 1")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "Can not convert any")) << joined(lines);

    // Here the native call itself succeeds and only its result has no script form. That is why
    // there is a conversion line but no "Failed to invoke".
    lines = logOf("var got = a.getNativeAsset();");
    EXPECT_TRUE(hasLine(lines, "E/ should not convert ksstd::any")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "Failed to invoke")) << joined(lines);
    EXPECT_TRUE(run("got === undefined").toBoolean());
}

TEST_F(AssetBindingTest, ImageRecordsAndAssetsConvertTheirFields) {
    // Constructor arguments are ignored, so (1, 2) still reads 0 by 0. Level sizes given as a
    // Uint8Array are read as little-endian 32-bit values: bytes 1,0,0,0,2,0,0,0 become [1,2], and
    // in a five-byte array the odd last byte is dropped. The format list probes both sides of the
    // compressed ranges: 72 and 102 count as compressed, 71 and 103 do not, and 1026 does while
    // 1027 does not.
    expectCases({
        {"const m = new jsb.IMemoryImageSource(1, 2); return [m.width, m.height, m.format, "
         "m.mipmapLevelDataSize];",
         "[0,0,35,[]]"},
        {"const m = new jsb.IMemoryImageSource(); m.mipmapLevelDataSize = [1, 2, 3]; "
         "return m.mipmapLevelDataSize;",
         "[1,2,3]"},
        {"const m = new jsb.IMemoryImageSource(); m.mipmapLevelDataSize = "
         "new Uint8Array([1, 0, 0, 0, 2, 0, 0, 0]); return m.mipmapLevelDataSize;",
         "[1,2]"},
        {"const m = new jsb.IMemoryImageSource(); m.mipmapLevelDataSize = "
         "new Uint8Array([5, 0, 0, 0, 9]); return m.mipmapLevelDataSize;",
         "[5]"},
        {"const m = new jsb.IMemoryImageSource(); m.mipmapLevelDataSize = [4]; "
         "m.mipmapLevelDataSize = null; return m.mipmapLevelDataSize;",
         "[]"},
        {"const i = new jsb.ImageAsset(); return [i.format, i.url, i.getWidth(), i.getData(), "
         "i instanceof jsb.Asset];",
         R"([35,"",0,null,true])"},
        {"const i = new jsb.ImageAsset(); return [35, 71, 72, 102, 103, 1024, 1026, 1027]"
         ".map((f) => { i.format = f; return i.isCompressed(); });",
         "[false,false,true,true,false,true,true,false]"},
        {"const i = new jsb.ImageAsset(); i.setMipmapLevelDataSize(new Uint32Array([16, 4])); "
         "return i.getMipmapLevelDataSize();",
         "[16,4]"},
        {"const t = new jsb.TextAsset(); t.text = 12; const n = t.text; t.text = 'x'; "
         "t.text = true; return [n, t.text];",
         R"(["12",""])"},
    });
    run("var m = new jsb.IMemoryImageSource(); m.mipmapLevelDataSize = [9];");
    // An object with a length is still no array. The setter has to refuse it before touching the
    // list, so [9] survives.
    auto lines = logOf("m.mipmapLevelDataSize = {length: 1};");
    EXPECT_TRUE(hasLine(lines, "E/ [warn] failed to convert to ksstd::vector")) << joined(lines);
    expectConversionFailure(lines, "js_ks_IMemoryImageSource_mipmapLevelDataSize_set");
    EXPECT_EQ(json("return m.mipmapLevelDataSize;"), "[9]");

    run("var i = new jsb.ImageAsset(); i.url = 'a.png';");
    lines = logOf("i.url = true;");
    expectConversionFailure(lines, "js_ks_ImageAsset_url_set");
    EXPECT_EQ(run("i.url").toString(), "a.png");
    lines = logOf("i.setWidth();");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
    // The first call is good and sets the value that the refused second call must leave in place.
    lines = logOf("i.setMipmapLevelDataSize([3]); i.setMipmapLevelDataSize({});");
    expectConversionFailure(lines, "js_ks_ImageAsset_setMipmapLevelDataSize");
    EXPECT_EQ(json("return i.getMipmapLevelDataSize();"), "[3]");
}

TEST_F(AssetBindingTest, ImageDataIsACopyOfItsRecordedLength) {
    makeImage("img", 2, 1);
    // The bytes are changed after the image was given them. Seeing 1 and 9 in getData shows that
    // the image reads the script's memory at the time of the call, while the differing buffer
    // shows that the result is a copy.
    run("imgBytes[0] = 1; imgBytes[7] = 9;");
    EXPECT_EQ(json("const d = img.getData(); return [d instanceof Uint8Array, d.length, d[0], "
                   "d[7], d.buffer !== imgBytes.buffer];"),
              "[true,8,1,9,true]");
    // The copy stays the script's after the image lets go of the bytes.
    run("var copy = img.getData(); img.setNeedFreeData(false);");
    // Clearing the data makes getData answer null. The earlier copy still has its 8 bytes, with 9
    // in the last one.
    native<ks::ImageAsset>("img")->setData(nullptr, 0);
    EXPECT_EQ(json("return [img.getData(), copy.length, copy[7]];"), "[null,8,9]");
}

// The free-data flag frees only bytes the image allocated: script memory and levels borrowed
// from another image stay with their owners (ASan sees any wrong free).
TEST_F(AssetBindingTest, FreeDataFlagAppliesOnlyToBytesTheImageOwns) {
    // Two by two pixels make 16 bytes, which belong to the script's `borrowedBytes`.
    makeImage("borrowed", 2, 2);
    auto lines = logOf("borrowed.setNeedFreeData(true);");
    EXPECT_TRUE(hasLine(lines, "does not own its data")) << joined(lines);
    // Sizes 8 and 8 split the 16 bytes into two level images. Neither one allocated its part, so
    // the flag must be refused on a level just as on the whole image.
    run("borrowed.setMipmapLevelDataSize([8, 8]); var levels = borrowed.extractMipmaps();");
    lines = logOf("levels[1].setNeedFreeData(true); levels = null; borrowed = null;");
    EXPECT_TRUE(hasLine(lines, "does not own its data")) << joined(lines);
    // Dropping the variables is not enough: the images have to be destroyed for a wrong free to
    // happen, and the collection makes that possible before the bytes are read again.
    collectGarbage();
    EXPECT_EQ(run("borrowedBytes[15]").toInt32(), 7); // still the script's memory

    // A decoded image owns its pixels: the flag is taken and the image frees them.
    auto* decoded = new ks::Image();
    auto* pixels = static_cast<uint8_t*>(std::malloc(16));
    std::memset(pixels, 3, 16);
    ASSERT_TRUE(decoded->initWithRawData(pixels, 16, 2, 2));
    // The test frees its own buffer at once, so the decoded image has to hold a copy of the 16
    // bytes.
    std::free(pixels);
    ks::IntrusivePtr<ks::ImageAsset> owner(new ks::ImageAsset());
    owner->setNativeAsset(std::any(decoded));
    // The asset must keep the pixels without the decoded image, which is deleted before ownership
    // is checked.
    delete decoded;
    EXPECT_TRUE(owner->ownsData());
    kstest::CapturedLog quiet;
    // Switching the flag on, off and on again must not free anything early or twice. It ends on,
    // so the asset is destroyed with the flag set.
    owner->setNeedFreeData(true);
    owner->setNeedFreeData(false);
    owner->setNeedFreeData(true);
}

TEST_F(AssetBindingTest, SceneAssetHoldsTheScriptsScene) {
    ks::IntrusivePtr<ks::Scene> scene(new ks::Scene("s"));
    se::Value wrapped;
    // The native scene is wrapped and published as the global `s`, so that script and test speak
    // of the same object. The test's own pointer keeps the scene alive for the count checks below.
    ASSERT_TRUE(kit::toScript(scene.get(), &wrapped));
    global()->setProperty("s", wrapped);
    EXPECT_EQ(json("const a = new jsb.SceneAsset(); const none = a.getScene(); a.setScene(s); "
                   "return [none, a.getScene() === s];"),
              "[null,true]");
    run("var held = new jsb.SceneAsset(); held.setScene(s); s = null;");
    // Taken while `held` has the scene. Only the difference matters, as script wrappers may hold
    // references of their own; clearing the scene must give back exactly one.
    const int before = scene->getRefCount();
    run("held.setScene(null);");
    EXPECT_EQ(scene->getRefCount(), before - 1);
    EXPECT_EQ(json("return held.getScene();"), "null");
}

TEST_F(AssetBindingTest, TextureBaseFieldsChangeOnlyTheirFields) {
    // The plain and underscored names reach the same field: width = 512 reads back through _width.
    // With two arguments, setWrapMode(1, 2) leaves _wrapR at 1; a third argument sets it, even to
    // 0. A width of 3000000000 is above the signed 32-bit limit and must come back whole, while
    // _format keeps -1.
    expectCases({
        {"const t = new jsb.TextureBase(); t.width = 512; const a = t._width; t._width = 3; "
         "t._height = 9; return [a, t.width, t.height];",
         "[512,3,9]"},
        {"const t = new jsb.TextureBase(); t._format = -1; return [t._format, t.getPixelFormat()];",
         "[-1,-1]"},
        {"const t = new jsb.TextureBase(); t.setWrapMode(1, 2); return [t._wrapS, t._wrapT, "
         "t._wrapR];",
         "[1,2,1]"},
        {"const t = new jsb.TextureBase(); t.setWrapMode(2, 1, 0); return [t._wrapS, t._wrapT, "
         "t._wrapR];",
         "[2,1,0]"},
        {"const t = new jsb.TextureBase(); return [t.getGFXTexture(), t.isCompressed, "
         "t.getAnisotropy(), typeof t.getId(), t.getHash() >= 0];",
         "[null,false,0,\"string\",true]"},
        {"const t = new jsb.TextureBase(); t._width = 3000000000; return t._width;", "3000000000"},
    });
    run("var t = new jsb.TextureBase(); var first = t.getGFXSampler();");
    ASSERT_TRUE(run("first !== null").toBoolean());
    // Writing the field directly changes the setting but keeps the sampler already fetched.
    EXPECT_TRUE(
        run("t._minFilter = 1; t.getGFXSampler() === first && t._minFilter === 1").toBoolean());
    // Only the setters fetch the sampler of the new settings.
    EXPECT_TRUE(run("t.setFilters(1, 1); t.getGFXSampler() !== first").toBoolean());
    // Repeated reads must answer the same script object, not a new wrapper for each call.
    EXPECT_TRUE(run("t.getSamplerInfo().minFilter === 1 && t.getSamplerInfo() === "
                    "t.getSamplerInfo()")
                    .toBoolean());
    // Both two and three arguments are accepted, so the message for one argument names no single
    // expected count.
    auto lines = logOf("t.setWrapMode(1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
}

TEST_F(AssetBindingTest, Texture2DCreatesResetsAndDescribesItself) {
    struct CreateCase {
        const char* call;
        uint32_t width, height, format, levels, base, max;
    };
    // The shorter calls show the defaults: format 35, one level, base level 0 and maximum level
    // 1000. The third row sets all six values, with base and maximum both 1 so that neither can
    // pass by default. A reset from a plain object fills the missing fields the same way.
    for (const CreateCase& c : {CreateCase{"create(64, 32)", 64, 32, 35, 1, 0, 1000},
                                CreateCase{"create(64, 32, 35, 7)", 64, 32, 35, 7, 0, 1000},
                                CreateCase{"create(8, 4, 35, 2, 1, 1)", 8, 4, 35, 2, 1, 1},
                                CreateCase{"reset({width: 4, height: 2})", 4, 2, 35, 1, 0, 1000}}) {
        SCOPED_TRACE(c.call);
        // The arrow function gives each case its own `t`, so no setting carries over from the row
        // before.
        auto* texture = native<ks::Texture2D>(std::string("(() => { const t = new "
                                                          "jsb.Texture2D(); t.") +
                                              c.call + "; return t; })()");
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->getWidth(), c.width);
        EXPECT_EQ(texture->getHeight(), c.height);
        EXPECT_EQ(static_cast<uint32_t>(texture->getPixelFormat()), c.format);
        EXPECT_EQ(texture->mipmapLevel(), c.levels);
        EXPECT_EQ(texture->getBaseLevel(), c.base);
        EXPECT_EQ(texture->getMaxLevel(), c.max);
    }
    // One argument is too few and seven are one too many; the table above uses two, four and six.
    for (const char* bad : {"t.create(1)", "t.create(1, 2, 3, 4, 5, 6, 7)"}) {
        run("var t = new jsb.Texture2D();");
        auto lines = logOf(bad);
        EXPECT_TRUE(hasLine(lines, "wrong number of arguments")) << joined(lines);
    }
    auto lines = logOf("new jsb.Texture2D().reset();");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
    // The count is right this time, but a number is no create info, so the failure comes from the
    // conversion.
    lines = logOf("new jsb.Texture2D().reset(5);");
    expectConversionFailure(lines, "js_ks_Texture2D_reset");

    makeImage("named", 2, 2);
    // The description takes its name from the url of the first image, and the text "Dimension64"
    // without a space is what is expected. The create infos tell a 2D texture (type 1, one layer)
    // from a cube (type 3, six layers). An optional format reads undefined until it is set, and
    // null clears it again. A string field turns 7 into "7" but true into an empty string.
    expectCases({
        {"named.url = 'a.png'; const t = new jsb.Texture2D(); t.create(64, 32); "
         "t.syncMipmapsForJS([named]); return t.description();",
         R"("<ks.Texture2D | Name = a.png | Dimension64 x 32>")"},
        {"const t = new jsb.Texture2D(); const i = t.getGfxTextureCreateInfo(0, 35, 1, 0); "
         "return [i instanceof gfx.TextureInfo, i.type, i.layerCount];",
         "[true,1,1]"},
        {"const c = new jsb.TextureCube(); const i = c.getGfxTextureCreateInfo(0, 35, 1, 0); "
         "const v = c.getGfxTextureViewCreateInfo(null, 35, 0, 1); return [i.type, "
         "i.layerCount, v.type, v.layerCount, v.texture];",
         "[3,6,3,6,null]"},
        {"const c = new jsb.ITexture2DCreateInfo(); const r = [c.width, c.format, c.maxLevel]; "
         "c.format = 35; r.push(c.format); c.format = null; r.push(c.format); return r;",
         "[0,null,null,35,null]"},
        {"const d = new jsb.ITexture2DSerializeData(); d.base = 7; const b = d.base; "
         "d.base = true; return [b, d.base];",
         R"(["7",""])"},
    });
}

TEST_F(AssetBindingTest, UploadDataPassesTheScriptBytesWithTheirLength) {
    // Three levels: the full chain of 4 x 4 (64, 16 and 4 bytes).
    run("var t = new jsb.Texture2D(); t.create(4, 4, 35, 3);");
    auto* texture = native<ks::Texture2D>("t");
    ASSERT_NE(texture->getGFXTexture(), nullptr);
    struct UploadCase {
        const char* call;
        uint32_t level, layer;
        uint8_t first; // the first byte the device got
    };
    // Each byte holds its own index, so the first byte to arrive tells where the upload began: a
    // view starting at byte 4 must deliver 4.
    run("var bytes = new Uint8Array(80); for (let i = 0; i < 80; ++i) bytes[i] = i;");
    // The rows cover a typed array with an offset, a bare ArrayBuffer, a call with level and
    // layer, and a data holder. All bring enough bytes: the view at offset 4 still has 76 for the
    // 64 of level 0, and levels 1 and 2 need only 16 and 4.
    for (const UploadCase& c :
         {UploadCase{"t.uploadData(new Uint8Array(bytes.buffer, 4))", 0, 0, 4},
          UploadCase{"t.uploadData(bytes.buffer, 1)", 1, 0, 0},
          UploadCase{"t.uploadData(bytes, 2, 0)", 2, 0, 0},
          UploadCase{"t.uploadData(new jsb.JSBNativeDataHolder(new Uint8Array(bytes.buffer, 3)))",
                     0, 0, 3}}) {
        SCOPED_TRACE(c.call);
        // Without this, a call that uploaded nothing would pass on the record of the row before.
        device->lastUpload = {};
        run(c.call);
        ASSERT_EQ(device->lastUpload.regions.size(), 1U);
        EXPECT_EQ(device->lastUpload.regions[0].texSubres.mipLevel, c.level);
        EXPECT_EQ(device->lastUpload.regions[0].texSubres.baseArrayLayer, c.layer);
        ASSERT_FALSE(device->lastUpload.layers[0].empty());
        EXPECT_EQ(device->lastUpload.layers[0][0], c.first);
    }
    // Shorter than the level: the texture refuses it, nothing reaches the device.
    device->lastUpload = {};
    // Level 0 needs 4 * 4 * 4 = 64 bytes, so 63 is the largest size that must be refused.
    run("t.uploadData(new Uint8Array(63));");
    EXPECT_TRUE(device->lastUpload.regions.empty());

    // The overload is chosen by the number of arguments, and the log names the one that was tried:
    // SWIG_2 for one argument, SWIG_1 for two.
    auto lines = logOf("t.uploadData({});");
    expectConversionFailure(lines, "js_ks_SimpleTexture_uploadData__SWIG_2", 1);
    lines = logOf("t.uploadData(5, 1);");
    expectConversionFailure(lines, "js_ks_SimpleTexture_uploadData__SWIG_1", 2);
    lines = logOf("t.uploadData();");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0")) << joined(lines);
}

TEST_F(AssetBindingTest, Texture2DImageListsKeepNullsAndOneReferencePerImage) {
    // 4 x 4: a list of three images is the texture's full chain.
    makeImage("a", 4, 4);
    makeImage("b", 4, 4);
    auto* imageA = native<ks::ImageAsset>("a");
    auto* imageB = native<ks::ImageAsset>("b");
    // A new texture has no image and an empty list. After setMipmaps the script gets back the very
    // objects it passed in, and the device texture exists.
    expectCases({
        {"const t = new jsb.Texture2D(); return [t.getImage(), t.getMipmaps()];", "[null,[]]"},
        {"const t = new jsb.Texture2D(); t.setMipmaps([a, b]); return [t.getImage() === a, "
         "t.getMipmaps()[1] === b, t.getGFXTexture() !== null];",
         "[true,true,true]"},
    });
    // The null keeps its place. Dropping it would move `b` from index 2 to index 1, and so to
    // another level.
    run("var t = new jsb.Texture2D(); t.setMipmaps([a, null, b]);");
    EXPECT_EQ(json("const m = t.getMipmaps(); return [m.length, m[0] === a, m[1], m[2] === b];"),
              "[3,true,null,true]");
    // The list holds one reference per image; the converted temporary keeps none.
    collectGarbage();
    run("t.syncMipmapsForJS(null);");
    // Counted with the list empty and earlier garbage collected, so that later changes come from
    // the list alone.
    const int refsA = imageA->getRefCount();
    const int refsB = imageB->getRefCount();
    run("t.syncMipmapsForJS([a, null, b, a]);");
    // `a` stands in the list twice and counts twice; `b` counts once and the null adds nothing.
    EXPECT_EQ(imageA->getRefCount(), refsA + 2);
    EXPECT_EQ(imageB->getRefCount(), refsB + 1);

    auto* texture = native<ks::Texture2D>("t");
    ks::gfx::Texture* before = texture->getGFXTexture();
    ASSERT_NE(before, nullptr);
    // Syncing with null empties the list and returns its references, but leaves the device texture
    // as it was. The same pointer must come back.
    run("t.syncMipmapsForJS(null);");
    EXPECT_TRUE(texture->getMipmaps().empty());
    EXPECT_EQ(texture->getGFXTexture(), before);
    EXPECT_EQ(imageA->getRefCount(), refsA);

    auto lines = logOf("t.setMipmaps({});");
    EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector")) << joined(lines);
    expectConversionFailure(lines, "js_ks_Texture2D_setMipmaps");
    // An element that is no image fails the list; the texture is not called.
    run("t.syncMipmapsForJS([a]);");
    // In both lists `a` converts and the second element does not. The size stays 1 because the
    // list is refused as a whole, not cut at the bad element.
    for (const char* bad : {"t.setMipmaps([a, 5])", "t.setMipmaps([a, new jsb.TextAsset()])"}) {
        lines = logOf(bad);
        expectConversionFailure(lines, "js_ks_Texture2D_setMipmaps");
        EXPECT_EQ(texture->getMipmaps().size(), 1U) << bad;
    }
}

TEST_F(AssetBindingTest, CubeRecordsConvertFaceByFace) {
    makeImage("face", 1, 1);
    makeImage("other", 1, 1);
    // Writing null or undefined to a face is ignored, so `front` still holds the image. Assigning
    // a layout reuses elements already there: left 16 stays in the first one, which gives [16,8],
    // while the second is new and gives [0,4]. Null empties the layout. The mode is a signed
    // 32-bit number: 2.9 is cut to 2 and 3000000000 stops at 2147483647.
    expectCases({
        {"const m = new jsb.ITextureCubeMipmap(); return [m.front, m.back, m.left, m.right, "
         "m.top, m.bottom];",
         "[null,null,null,null,null,null]"},
        {"const m = new jsb.ITextureCubeMipmap(); m.front = face; m.front = null; "
         "m.front = undefined; return m.front === face;",
         "true"},
        {"const a = new jsb.TextureCubeMipmapAtlasInfo(); a.layout = [{left: 16}]; "
         "a.layout = [{width: 8}, {width: 4}]; return a.layout.map((l) => [l.left, l.width]);",
         "[[16,8],[0,4]]"},
        {"const a = new jsb.TextureCubeMipmapAtlasInfo(); a.layout = [{left: 1}]; "
         "a.layout = null; return a.layout;",
         "[]"},
        {"const a = new jsb.TextureCubeMipmapAtlasInfo(); const v = a.atlas; v.top = face; "
         "return [a.atlas === v, a.atlas.top === face, a.layout[0]];",
         "[true,true,null]"},
        {"const d = new jsb.TextureCubeSerializeData(); return [d.base, d.rgbe, d.mipmapMode, "
         "d.mipmaps, d.mipmapAtlas === d.mipmapAtlas];",
         R"(["",false,0,[],true])"},
        {"const c = new jsb.TextureCube(); const r = []; for (const v of [2.9, -1, 3000000000]) "
         "{ c._mipmapMode = v; r.push(c._mipmapMode); } return r;",
         "[2,-1,2147483647]"},
        {"const d = new jsb.TextureCubeSerializeData(); d.mipmapMode = 3000000000; "
         "return d.mipmapMode;",
         "2147483647"},
    });
    run("var a = new jsb.TextureCubeMipmapAtlasInfo(); a.layout = [{left: 3}];");
    // A lone object is no list. The old layout with left 3 must survive the refused assignment.
    auto lines = logOf("a.layout = {width: 1};");
    EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector")) << joined(lines);
    expectConversionFailure(lines, "js_ks_TextureCubeMipmapAtlasInfo_layout_set");
    EXPECT_EQ(json("return a.layout.map((l) => l.left);"), "[3]");

    run("var d = new jsb.TextureCubeSerializeData();");
    // This list behaves otherwise than the layout above. The bad face at index 1 is logged, yet
    // the assignment goes through: that face becomes an empty string and its neighbour 'b' is
    // kept.
    lines = logOf("d.mipmaps = [{front: 'f'}, {front: true, back: 'b'}];");
    // The type's name in the log comes from typeid and differs between compilers, so the expected
    // line is built from the same call.
    EXPECT_TRUE(hasLine(lines, std::string("vector ") +
                                   typeid(ks::TextureCubeSerializeData::Faces).name() +
                                   " convert error at 1"))
        << joined(lines);
    EXPECT_FALSE(hasLine(lines, "Error processing arguments")) << joined(lines);
    EXPECT_EQ(json("return d.mipmaps.map((m) => [m.front, m.back]);"), R"([["f",""],["","b"]])");

    // A face of another class is no image: the record, and the list, fail.
    run("var c = new jsb.TextureCube();");
    // The wrong object sits two levels down, inside the atlas inside the record, and must still
    // make the whole call fail.
    lines = logOf("c.setMipmapAtlasForJS({atlas: {front: new jsb.TextAsset()}});");
    expectConversionFailure(lines, "js_ks_TextureCube_setMipmapAtlasForJS");
    lines = logOf("c.setMipmaps({});");
    EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector")) << joined(lines);
    expectConversionFailure(lines, "js_ks_TextureCube_setMipmaps");
}

TEST_F(AssetBindingTest, CubeLevelsAndTextureGroups) {
    // Seven textures make one cube level of six faces; the seventh is left over and must not start
    // a second level.
    for (int i = 0; i < 7; ++i) makeImage("img" + std::to_string(i), 1, 1);
    run("var textures = []; for (let i = 0; i < 7; ++i) { const t = new jsb.Texture2D(); "
        "t.syncMipmapsForJS([globalThis['img' + i]]); textures.push(t); }");
    // Faces are taken in the order right, left, top, bottom, front, back, so img0 ends up on the
    // right and img5 at the back.
    EXPECT_EQ(json("const c = jsb.TextureCube.fromTexture2DArray(textures); "
                   "const m = c.getMipmaps(); return [c instanceof jsb.TextureCube, m.length, "
                   "m[0].right === img0, m[0].left === img1, m[0].top === img2, "
                   "m[0].bottom === img3, m[0].front === img4, m[0].back === img5];"),
              "[true,1,true,true,true,true,true,true]");
    auto lines = logOf("jsb.TextureCube.fromTexture2DArray();");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
    // The argument is a list, as required, but its element is no texture.
    lines = logOf("jsb.TextureCube.fromTexture2DArray([5]);");
    expectConversionFailure(lines, "js_ks_TextureCube_fromTexture2DArray_static");

    // An empty cube has no image, and setting null keeps it so. Two reads of getImage answer the
    // same view object. After reset the cube has the given size, format 35 and one level.
    expectCases({
        {"const c = new jsb.TextureCube(); return [c.getImage(), c.getMipmaps()];", "[null,[]]"},
        {"const c = new jsb.TextureCube(); c.setImage(null); return c.getMipmaps();", "[]"},
        {"const c = new jsb.TextureCube(); c.setMipmaps([{front: img0, back: img1, left: img2, "
         "right: img3, top: img4, bottom: img5}]); const l = c.getImage(); return [l.front === "
         "img0, l === c.getImage(), c.getGFXTexture() !== null, c.mipmapLevel];",
         "[true,true,true,1]"},
        {"const c = new jsb.TextureCube(); c.reset({width: 4, height: 4}); return [c.width, "
         "c.height, c.getPixelFormat(), c.mipmapLevel];",
         "[4,4,35,1]"},
    });
}

// Views into a cube's level list or a create info's pass read undefined once their storage is
// replaced or freed, instead of reaching freed memory (ASan).
TEST_F(AssetBindingTest, ViewsAreDetachedBeforeTheirStorageGoes) {
    // `level` is a view into the cube's first level, not a copy, and the check that follows makes
    // sure it works before anything is replaced.
    makeImage("face", 1, 1);
    run("var c = new jsb.TextureCube(); c.setMipmapsForJS([{front: face}, {front: face}]); "
        "var level = c.getImage();");
    ASSERT_TRUE(run("level.front === face").toBoolean());
    // Each of these calls replaces or drops the level list in its own way. With setImage(level)
    // the argument itself points into the list that is about to go.
    for (const char* replace : {"c.setMipmapsForJS([{back: face}])", "c.setMipmaps([])",
                                "c.setImage(level)", "c.releaseTexture()", "c.initialize()"}) {
        SCOPED_TRACE(replace);
        // The row before left `level` detached, so the list and the view are made anew.
        run("c.setMipmapsForJS([{front: face}, {front: face}]); level = c.getImage();");
        run(replace);
        collectGarbage();
        // The write must be swallowed as well as the reads. Both faces print as null here, and the
        // line after it confirms that the value is undefined.
        EXPECT_EQ(json("level.front = face; return [level.front, level.back];"), "[null,null]")
            << "a detached view reads nothing";
        EXPECT_TRUE(run("level.front === undefined").toBoolean());
    }
    // setImage with one of the cube's own levels copies it before the list goes.
    run("c.setMipmapsForJS([{front: face}]); c.setImage(c.getImage());");
    EXPECT_TRUE(run("c.getImage().front === face").toBoolean());

    // `pass` is a view into the info and `depth` a view inside that view, so dropping the pass has
    // to detach both.
    run("var info = new jsb.IRenderTextureCreateInfo(); info.passInfo = {colorAttachments: "
        "[{format: 35}]}; var pass = info.passInfo; var depth = pass.depthStencilAttachment;");
    // A change made through `pass` shows in the info: the attachment count goes from one to two.
    // Reading passInfo again gives the same view.
    EXPECT_EQ(json("const again = info.passInfo; pass.colorAttachments = [{}, {}]; return [again "
                   "=== pass, pass instanceof gfx.RenderPassInfo, "
                   "info.passInfo.colorAttachments.length];"),
              "[true,true,2]");
    // Null clears the optional pass. The two older views then read undefined, the nested one
    // included.
    run("info.passInfo = null;");
    collectGarbage();
    EXPECT_EQ(json("return [info.passInfo === undefined, pass.colorAttachments === undefined, "
                   "depth.format === undefined];"),
              "[true,true,true]");
    auto lines = logOf("info.passInfo = 5;");
    expectConversionFailure(lines, "js_ks_IRenderTextureCreateInfo_passInfo_set");
}

TEST_F(AssetBindingTest, RenderTextureRecordsAndWindows) {
    // Unset optional fields read undefined, which prints as null, while width and height start at
    // 0. The value 4294967295 comes back as -1 from externalFlag, a signed 32-bit field, but whole
    // from externalResLow. A second initialize changes the size and keeps the window object.
    // Resizing to 0 by 5000 is held to the range 1 to 2048. Reading 2 by 3 pixels gives 2 * 3 * 4
    // = 24 bytes.
    expectCases({
        {"const i = new jsb.IRenderTextureCreateInfo(); return [i.name, i.passInfo, "
         "i.externalResLow, i.externalResHigh, i.externalFlag, i.width, i.height];",
         "[null,null,null,null,null,0,0]"},
        {"const i = new jsb.IRenderTextureCreateInfo(); i.externalFlag = 4294967295; "
         "i.externalResLow = 4294967295; return [i.externalFlag, i.externalResLow];",
         "[-1,4294967295]"},
        {"const i = new jsb.IRenderTextureCreateInfo(); i.externalFlag = 1; "
         "i.externalFlag = null; return i.externalFlag === undefined;",
         "true"},
        {"const i = new jsb.IRenderTextureCreateInfo(); i.name = 12; const n = i.name; "
         "i.name = true; return [n, i.name];",
         R"(["12",""])"},
        {"const r = new jsb.RenderTexture(); r.initialize({name: 'rt', width: 256, height: 128}); "
         "const w = r.window; r.initialize({name: 'rt', width: 64, height: 64}); return [r.name, "
         "r.width, r.height, w !== null, r.window === w];",
         R"(["rt",64,64,true,true])"},
        {"const r = new jsb.RenderTexture(); r.resize(0, 5000); return [r.width, r.height];",
         "[1,2048]"},
        {"const r = new jsb.RenderTexture(); r.initialize({width: 4, height: 4}); "
         "const p = r.readPixels(0, 0, 2, 3); return [p instanceof Uint8Array, p.length];",
         "[true,24]"},
    });
    run("var r = new jsb.RenderTexture();");
    // Inside a record a boolean name makes the conversion fail, unlike the direct write to `name`
    // above, which stores an empty string. No window may come of it.
    auto lines = logOf("r.initWindow({name: true});");
    expectConversionFailure(lines, "js_ks_RenderTexture_initWindow__SWIG_1", 1);
    EXPECT_TRUE(run("r.window === null").toBoolean());
    lines = logOf("r.initWindow(1, 2);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 2")) << joined(lines);
    // Without a window there is nothing to read. The call logs a line with 7606 and still answers
    // a Uint8Array, an empty one, so scripts can use its length.
    lines = logOf("var pixels = r.readPixels(0, 0, 2, 3);");
    EXPECT_TRUE(hasLine(lines, "7606")) << joined(lines);
    EXPECT_EQ(json("return [pixels instanceof Uint8Array, pixels.length];"), "[true,0]");
    for (const char* bad : {"r.initialize(5)", "r.reset(undefined)"}) {
        lines = logOf(bad);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << bad << joined(lines);
    }
    // Asked again after the whole series of refused calls, none of which may have created a window
    // part way.
    EXPECT_TRUE(run("r.window === null").toBoolean());

    // A native handle from a script stays in the record; the window never gets it.
    lines = logOf("r.initialize({width: 4, height: 4, externalFlag: 8, externalResLow: 4096});");
    EXPECT_TRUE(hasLine(lines, "external resource fields")) << joined(lines);
    auto* texture = native<ks::RenderTexture>("r");
    ASSERT_NE(texture->getGFXTexture(), nullptr);
    // The initialize call goes through in spite of the handle, so the texture exists but carries
    // no external resource.
    EXPECT_EQ(texture->getGFXTexture()->getInfo().externalRes, nullptr);
}

TEST_F(AssetBindingTest, BufferAssetHandsOutTheScriptBuffer) {
    run("var b = new jsb.BufferAsset();");
    // Before a buffer is set the getter fails as a call: it logs the failure and answers undefined
    // instead of an empty buffer.
    auto lines = logOf("var none = b.buffer();");
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Failed to invoke")) << joined(lines);
    EXPECT_TRUE(run("none === undefined").toBoolean());
    lines = logOf("b.buffer(1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 0")) << joined(lines);
    // A plain object is neither a buffer nor a view of one, so the setter logs a failure under its
    // own name.
    lines = logOf("b._nativeAsset = {};");
    EXPECT_TRUE(hasLine(lines, "Function: js_ks_BufferAsset__nativeAsset_set")) << joined(lines);
    // A typed array is accepted, but what is stored is the ArrayBuffer beneath it. Both ways of
    // reading must give that same object, not a copy.
    EXPECT_EQ(json("const u8 = new Uint8Array(4); b._nativeAsset = u8; return [b.buffer() === "
                   "u8.buffer, b._nativeAsset === u8.buffer];"),
              "[true,true]");
    // The end of the engine's tick: the conversion's own reference goes, the asset's stays.
    ks::PendingReleaseList::releaseAll();
    EXPECT_TRUE(run("b.buffer() instanceof ArrayBuffer").toBoolean());
}

// A procedural texture as a game makes it, down to the recorded upload.
TEST_F(AssetBindingTest, ProceduralTextureReachesTheDevice) {
    // Calls recorded before this point would spoil the upload count below.
    ks::gfx::test::CallLog::clear();
    // Four by four pixels of four bytes need exactly the 64 bytes passed here.
    run("var tex = new jsb.Texture2D(); tex.create(4, 4); tex.setFilters(2, 2); "
        "tex.setWrapMode(2, 2); tex.uploadData(new Uint8Array(64).fill(255));");
    auto* texture = native<ks::Texture2D>("tex");
    ASSERT_NE(texture, nullptr);
    // The script getters must lead to the same device objects that the native texture holds, both
    // for the texture and for the sampler.
    EXPECT_EQ(native<ks::gfx::Texture>("tex.getGFXTexture()"), texture->getGFXTexture());
    EXPECT_TRUE(run("tex.getGFXTexture() instanceof gfx.Texture").toBoolean());
    EXPECT_TRUE(run("tex.getGFXSampler() instanceof gfx.Sampler").toBoolean());
    EXPECT_EQ(native<ks::gfx::Sampler>("tex.getGFXSampler()"), texture->getGFXSampler());
    size_t uploads = 0;
    // Setting filters and wrap modes must not cause uploads of their own, so exactly one copy is
    // expected for the whole sequence.
    for (const auto& call : ks::gfx::test::CallLog::snapshot()) {
        if (call.what == "Device.copyBuffersToTexture") ++uploads;
    }
    EXPECT_EQ(uploads, 1U);
    ASSERT_EQ(device->lastUpload.regions.size(), 1U);
    EXPECT_EQ(device->lastUpload.regions[0].texSubres.mipLevel, 0U);
    ASSERT_EQ(device->lastUpload.layers.size(), 1U);
    // The full content is compared, so a short copy or a wrong offset would show too.
    EXPECT_EQ(device->lastUpload.layers[0], std::vector<uint8_t>(64, 255));

    // The record is cleared first; otherwise the good upload above would hide whether the one of
    // 63 bytes was refused.
    device->lastUpload = {};
    run("tex.uploadData(new Uint8Array(63).fill(255));");
    EXPECT_TRUE(device->lastUpload.regions.empty());
}

} // namespace asset_binding_test
