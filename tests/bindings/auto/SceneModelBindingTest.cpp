/*
 * Snippets of script run against freshly registered bindings, and the results are checked three
 * ways: as JSON text, as log lines, and by reading the native object behind a script global. The
 * fixture registers the generated modules, the manual scene bindings and two helpers, __v and
 * __setx, that read and write wrapped vectors. Tests expose native objects under global names, run
 * setup code, then compare expected text or call native methods directly. Snippets within a test
 * share the script's globals, so earlier cases set the state that later ones read. Objects reached
 * through raw native pointers stay alive only while something in the test, often a script global,
 * still holds them.
 */
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/assets/TextureBase.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <string>
#include <variant>
#include <vector>

// The scene module's cameras, ambient light, octree and models on "jsb", with the hand-written
// model listeners: defaults, views and copies, refused input, and what outlives what.

namespace scene_model_binding_test {

// __v(o): the components of the Vec3, Vec4, Color or gfx Color a script object wraps;
// undefined when it wraps none (the bare bindings have no component accessors).
bool componentsBody(se::State& s) {
    // A missing argument is turned into a null object here, so the single check that follows
    // covers both a call without arguments and an object with no native behind it.
    se::Object* object = s.args().empty() ? nullptr : s.args()[0].toObject();
    if (object == nullptr || object->getPrivateObject() == nullptr) return true;
    std::vector<float> values;
    if (auto* v = object->findTypedPrivateData<ks::Vec3>()) values = {v->x, v->y, v->z};
    if (auto* v = object->findTypedPrivateData<ks::Vec4>()) values = {v->x, v->y, v->z, v->w};
    // The channels come out unscaled: a full red reads 255 here, while the gfx Color below gives
    // its components as stored, such as 0.5. Expected values in the tests must use the scale of
    // the type that was wrapped.
    if (auto* c = object->findTypedPrivateData<ks::Color>()) {
        values = {float(c->r), float(c->g), float(c->b), float(c->a)};
    }
    if (auto* c = object->findTypedPrivateData<ks::gfx::Color>()) values = {c->x, c->y, c->z, c->w};
    // Nothing matched, so the return value is left unset. An empty script array would look like a
    // real but empty vector.
    if (values.empty()) return true;
    return kit::toScript(values, &s.rval());
}
KIT_FUNCTION_ENTRY(componentsEntry, componentsBody, "__v")

// __setx(o, x): writes x of the Vec3 or Vec4 a script object wraps, as the engine's script
// layer does through its accessors.
bool setXBody(se::State& s) {
    // With fewer than two arguments, or an object that wraps nothing, the call does nothing and
    // reports no error. A test that uses it therefore has to check the effect of the write as
    // well.
    se::Object* object = s.args().size() < 2 ? nullptr : s.args()[0].toObject();
    if (object == nullptr || object->getPrivateObject() == nullptr) return true;
    const float x = s.args()[1].toFloat();
    // The write goes straight to the wrapped native vector. If the script object is a view, the
    // owner changes with it; if it is a copy, the owner keeps its value. The tests tell views from
    // copies this way.
    if (auto* v = object->findTypedPrivateData<ks::Vec3>()) v->x = x;
    if (auto* v = object->findTypedPrivateData<ks::Vec4>()) v->x = x;
    return true;
}
KIT_FUNCTION_ENTRY(setXEntry, setXBody, "__setx")

bool withComponents(se::Object* global) {
    // The second function is defined only if the first definition succeeded, and a failure of
    // either is returned to whoever runs the registration.
    return global->defineFunction("__v", componentsEntry) &&
           global->defineFunction("__setx", setXEntry);
}

// Joins the script helpers to a render fixture, so a snippet can use a real device, root window,
// program library and built-in assets. The only thing added here is the list of bindings these
// tests need.
class SceneModelBindingTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    SceneModelBindingTest() {
        // The manual scene bindings come after the generated ones because they add methods to the
        // Model prototype that the generated ones create. The component helpers need only the
        // global object.
        _registerCallbacks = {
            register_all_kestrel, register_all_geometry,     register_all_gfx, register_all_assets,
            register_all_scene,   register_all_scene_manual, withComponents};
    }
    // Hands a native object to the script as the global `name`.
};

// ---- Camera

TEST_F(SceneModelBindingTest, CameraStartsWithTheNativeDefaultsAndChecksItsCounts) {
    // The cast exposes the device under its gfx base type, so the script sees the bound Device
    // class whichever backend created the object.
    expose("device", static_cast<ks::gfx::Device*>(device));
    // Results are compared as JSON text, where an undefined array element prints as null;
    // geometryRenderer is therefore compared with undefined inside the script. shutterValue is a
    // native float, so it equals 1/125 only after Math.fround rounds that double to float
    // precision.
    expectCases({
        {"const c = new jsb.Camera(device); return [c.iso, c.isoValue, c.shutter, "
         "c.shutterValue === Math.fround(1 / 125), c.aperture, c.apertureValue, c.cameraUsage, "
         "c.cameraType, c.isWindowSize, c.isCullingEnabled(), c.geometryRenderer === undefined];",
         "[0,100,7,true,19,16,100,-1,true,true,true]"},
        {"return [jsb.Camera.getStandardExposureValue(), jsb.Camera.getStandardLightMeterScale()];",
         "[0.00002604166729724966,10000]"},
        {"const a = new jsb.Camera(device), b = new jsb.Camera(device); "
         "return a.cameraId !== b.cameraId;",
         "true"},
        // A camera on no device reads the default capabilities.
        {"return new jsb.Camera(null).getClipSpaceMinz();", "-1"},
    });
    // One call has too few arguments and the other too many, so both sides of the count check are
    // covered. The script's own try/catch keeps an exception from ending the snippet, which leaves
    // the log as the evidence.
    for (const char* code : {"new jsb.Camera()", "new jsb.Camera(device, 1)"}) {
        const auto lines = logOf("try { " + std::string(code) + "; } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, "wrong number of arguments: ")) << code;
        EXPECT_TRUE(hasLine(lines, ", was expecting 1")) << code;
    }
    // The two static functions take no arguments, so a single extra one must be refused with the
    // full message, both counts included.
    for (const char* code :
         {"jsb.Camera.getStandardExposureValue(1)", "jsb.Camera.getStandardLightMeterScale(1)"}) {
        EXPECT_TRUE(hasLine(logOf("try { " + std::string(code) + "; } catch (e) {}"),
                            "wrong number of arguments: 1, was expecting 0"))
            << code;
    }
}

// The viewport reads back in the device's own orientation: on a device whose screen-space y
// points down (Metal) a written y comes back as 1 - y - height, and writing that back flips
// it again. Without a window no rotation applies.
TEST_F(SceneModelBindingTest, CameraViewportReadsBackInTheDevicesOrientation) {
    expose("device", static_cast<ks::gfx::Device*>(device));
    // The loop overwrites the capability on the device itself, so the original sign is kept here
    // and put back after the last case.
    const float sign = device->capabilities().screenSpaceSignY;
    struct Case {
        float screenSignY;
        const char* readBack;
        const char* afterWritingItBack;
    };
    // With sign -1 the written y of 0.2 and height of 0.4 read back as 1 - 0.2 - 0.4 = 0.4.
    // Writing that 0.4 back gives 1 - 0.4 - 0.4 = 0.2 on the next read. With sign 1 both reads
    // return the 0.2 that was written.
    const Case cases[] = {
        {1.0F, "[0.1,0.2,0.5,0.4]", "[0.1,0.2,0.5,0.4]"},
        {-1.0F, "[0.1,0.4,0.5,0.4]", "[0.1,0.2,0.5,0.4]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenSignY);
        // Set before the camera is constructed, so that construction, the write and the reads all
        // see the same orientation.
        device->capabilities().screenSpaceSignY = c.screenSignY;
        // These globals are declared with var because the snippet runs once for each case and var
        // may be declared again. Rounding to six decimals removes float noise: 0.1 stored as a
        // float would otherwise print as 0.10000000149011612.
        run("var cam = new jsb.Camera(device);"
            "var rounded = (v) => [v.x, v.y, v.width, v.height].map("
            "    (n) => Math.round(n * 1e6) / 1e6);");
        logOf("cam.viewport = {x: 0.1, y: 0.2, width: 0.5, height: 0.4};"); // warns 8302
        // The order matters: the first snippet only reads, while the second stores the value it
        // has just read and so changes what the camera returns afterwards.
        expectCases({
            {"return rounded(cam.viewport);", c.readBack},
            {"cam.viewport = cam.viewport; return rounded(cam.viewport);", c.afterWritingItBack},
        });
    }
    device->capabilities().screenSpaceSignY = sign;
}

TEST_F(SceneModelBindingTest, CameraViewsWriteThroughAndCopiesDoNot) {
    expose("device", static_cast<ks::gfx::Device*>(device));
    run("var cam = new jsb.Camera(device);");
    // forward hands back the same object on repeated reads, but viewport builds a new one, so
    // setting x on it is lost and the next read is still 0. Numbers are converted on the way in: a
    // stencil of 3.9 is cut to 3 and -1 becomes 0, while a clear flag of 0xFFFFFFFF reads back as
    // the signed 32-bit value -1.
    expectCases({
        {"const f = cam.forward; return f === cam.forward;", "true"},
        {"return [cam.viewport === cam.viewport, cam.viewport];",
         "[false,{\"x\":0,\"y\":0,\"width\":1,\"height\":1,\"type\":7}]"},
        {"cam.viewport.x = 0.5; return cam.viewport.x;", "0"},
        {"cam.clearStencil = 3.9; const a = cam.clearStencil; cam.clearStencil = -1; "
         "return [a, cam.clearStencil];",
         "[3,0]"},
        {"cam.clearFlag = 0xFFFFFFFF; return cam.clearFlag;", "-1"},
        {"cam.clearColor = {x: 0.5, y: 0.25, z: 1, w: 1}; return __v(cam.clearColor);",
         "[0.5,0.25,1,1]"},
        {"return [cam.update(), cam.update(true)];", "[null,null]"}, // undefined in an array
        {"cam.fov = 1; cam.nearClip = 2; return [cam.fov, cam.nearClip];", "[1,2]"},
    });
    // This pointer is borrowed. The script global cam is what keeps the camera alive for the rest
    // of the test, so it must not be reassigned while the pointer is in use.
    auto* camera = native<ks::scene::Camera>("cam");
    ASSERT_NE(camera, nullptr);
    // Two kinds of write are compared with native state: one through the view returned by forward,
    // and one that assigns a plain script object, which the position setter converts to a Vec3.
    run("__setx(cam.forward, 1); cam.position = {x: 4, y: 5, z: 6};");
    EXPECT_EQ(camera->getForward().x, 1.0F);
    EXPECT_EQ(camera->getPosition(), ks::Vec3(4.0F, 5.0F, 6.0F));
    // Projection changes make the next update recompute.
    run("cam.orthoHeight = 3;");
    EXPECT_TRUE(camera->isProjectionDirty());

    auto lines = logOf("try { cam.update(1, 2); } catch (e) {}");
    // update accepts zero or one argument, so the message gives the count it received but no
    // single expected count. The next check makes sure none is printed.
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 2")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    // An exposure index outside its table is refused; the old one stays.
    lines = logOf("cam.iso = 9;");
    EXPECT_TRUE(hasLine(lines, "Camera: iso index 9 is outside 0-3; kept 0")) << joined(lines);
    EXPECT_EQ(json("return cam.iso;"), "0");
    // A refused conversion changes nothing.
    lines = logOf("try { cam.forward = 5; } catch (e) {}");
    // The failure is reported under the setter's own name. The x checked next is the 1 that __setx
    // wrote earlier, which shows that the failed conversion did not overwrite it with a default.
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_Camera_forward_set")) << joined(lines);
    EXPECT_EQ(camera->getForward().x, 1.0F);
}

TEST_F(SceneModelBindingTest, CameraWindowSetterStoresAndChangeTargetWindowAttaches) {
    expose("device", static_cast<ks::gfx::Device*>(device));
    ks::scene::RenderWindow* window = root->getMainWindow();
    ASSERT_NE(window, nullptr);
    expose("win", window);
    // Counts are compared with this starting value because the main window may already have
    // cameras of its own.
    const size_t before = window->getCameras().size();
    run("var cam = new jsb.Camera(device); cam.window = win;");
    // Assigning the window property only records the window on the camera. The window's camera
    // list grows only through changeTargetWindow, so code that needs the camera attached cannot
    // rely on the setter.
    EXPECT_EQ(window->getCameras().size(), before);
    // The getter must return the very object that was exposed as win, not a second wrapper around
    // the same native window.
    EXPECT_EQ(json("return cam.window === win;"), "true");
    run("cam.changeTargetWindow(win);");
    EXPECT_EQ(window->getCameras().size(), before + 1);
    // Detaching takes the camera off the window's list again, so the main window is left as it was
    // before the test.
    run("cam.detachCamera();");
    EXPECT_EQ(window->getCameras().size(), before);
}

// ---- Ambient

TEST_F(SceneModelBindingTest, AmbientInfoPicksItsFormAndEveryColourReadIsACopy) {
    // The test pipeline renders in HDR.
    expectCases({
        {"const i = new jsb.AmbientInfo(); return [i._skyIllumHDR, i._skyIllumLDR, "
         "__v(i._skyColor), __v(i._skyColorHDR), i.skyColor, i.groundAlbedo];",
         "[20000,20000,[0.20000000298023224,0.5,0.800000011920929,1],"
         "[0.20000000298023224,0.5,0.800000011920929,1],null,null]"},
        {"const i = new jsb.AmbientInfo(); i._skyColor = {x: 1, y: 2, z: 3, w: 4}; "
         "return __v(i._skyColorHDR);",
         "[1,2,3,4]"},
        {"const i = new jsb.AmbientInfo(); __setx(i._skyColorHDR, 7); "
         "return __v(i._skyColor)[0];",
         "7"},
        {"const i = new jsb.AmbientInfo(), a = new jsb.Ambient(); i.activate(a); "
         "i.skyIllum = 5; return [i._skyIllumHDR, i._skyIllumLDR, a.skyIllum];",
         "[5,20000,5]"},
        {"const i = new jsb.AmbientInfo(); i.skyLightingColor = {r: 255, g: 128, b: 0, a: 255}; "
         "return __v(i.skyLightingColor);",
         "[255,128,0,255]"},
        {"const i = new jsb.AmbientInfo(); i._skyColor = {x: 2, y: 1, z: 0.5, w: 1}; "
         "return __v(i.skyLightingColor);",
         "[255,127,63,255]"},
        // Every read its own Color: a kept one does not follow later reads.
        {"const i = new jsb.AmbientInfo(); i._skyColor = {x: 1, y: 0, z: 0, w: 1}; "
         "const sky = i.skyLightingColor, ground = i.groundLightingColor; "
         "return [sky === ground, __v(sky), __v(ground)];",
         "[false,[255,0,0,255],[51,51,51,255]]"},
        {"const a = new jsb.Ambient(); const m = [a.enabled, a.mipmapCount]; a.mipmapCount = 300; "
         "return m.concat([a.mipmapCount]);",
         "[false,1,44]"},
    });
    // `skyColor` of the ambient is a view of the member of the mode.
    run("var amb = new jsb.Ambient(); __setx(amb.skyColor, 0.75);");
    auto* ambient = native<ks::scene::Ambient>("amb");
    ASSERT_NE(ambient, nullptr);
    // The pipeline is in HDR mode, so the write through skyColor lands in the HDR member, and the
    // LDR member must still hold its default of 0.2. Both are checked, since a view onto the wrong
    // member would change the other one.
    EXPECT_EQ(ambient->getSkyColorHDR().x, 0.75F);
    EXPECT_EQ(ambient->getSkyColorLDR().x, 0.2F);
    run("__setx(amb.groundAlbedo, 0.5);");
    // groundAlbedo follows the same rule as skyColor: the mode picks the member that the view
    // refers to, and the LDR value stays untouched.
    EXPECT_EQ(ambient->getGroundAlbedoHDR().x, 0.5F);
    EXPECT_EQ(ambient->getGroundAlbedoLDR().x, 0.2F);
    // A refused colour leaves the info as it was.
    const auto lines =
        logOf("var info = new jsb.AmbientInfo(); try { info.skyLightingColor = 3; } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_AmbientInfo_skyLightingColor_set")) << joined(lines);
    // Index 1 is the green component, whose default of 0.5 is exact as a float and so prints
    // without extra digits. Red would print as 0.20000000298023224.
    EXPECT_EQ(json("return __v(info._skyColorHDR)[1];"), "0.5");
}

// ---- Octree settings, boxes and the octree

TEST_F(SceneModelBindingTest, OctreeInfoForwardsOnlyThroughItsPlainProperties) {
    // A name with a leading underscore changes only the info, while the plain name also passes the
    // value to the activated octree. Setting _depth to 3 leaves the octree at 8, and depth = 5
    // then moves it to 5. In the enabled case _enabled is reset to false first, so that enabled =
    // true is a real change.
    expectCases({
        {"const i = new jsb.OctreeInfo(); return [i.enabled, __v(i.minPos), __v(i.maxPos), "
         "i.depth];",
         "[false,[-1024,-1024,-1024],[1024,1024,1024],8]"},
        {"const i = new jsb.OctreeInfo(), t = new jsb.Octree(); i.activate(t); "
         "i._enabled = true; const a = t.isEnabled(); i._enabled = false; i.enabled = true; "
         "return [a, t.isEnabled()];",
         "[false,true]"},
        {"const i = new jsb.OctreeInfo(), t = new jsb.Octree(); i.activate(t); "
         "i._depth = 3; const a = t.getMaxDepth(); i.depth = 5; return [a, t.getMaxDepth()];",
         "[8,5]"},
        {"const i = new jsb.OctreeInfo(), t = new jsb.Octree(); i.activate(t); "
         "i._minPos = {x: -1, y: -1, z: -1}; const a = __v(t.getMinPos()); "
         "i.minPos = {x: -2, y: -2, z: -2}; return [a, __v(t.getMinPos())];",
         "[[-1024,-1024,-1024],[-2,-2,-2]]"},
        // initialize copies the settings without linking the info.
        {"const i = new jsb.OctreeInfo(), t = new jsb.Octree(); i.enabled = true; i.depth = 4; "
         "t.initialize(i); i.depth = 6; return [t.isEnabled(), t.getMaxDepth()];",
         "[true,4]"},
        {"const t = new jsb.Octree(); t.setMaxDepth(0); return t.getMaxDepth();", "0"},
    });
    // A plain number cannot be converted to the settings object, so the call is refused and the
    // log names the binding function.
    auto lines = logOf("try { new jsb.Octree().initialize(5); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_Octree_initialize")) << joined(lines);
}

TEST_F(SceneModelBindingTest, BoxesAreBuiltThreeWaysAndTestPointsAndBoxes) {
    // A single argument is read as center and halfExtents: center 1 with half extent 1 gives 0 to
    // 2 on x. Two arguments are taken as min and max. Borders count as inside, so x = 2 is
    // contained in a box ending at 2, and boxes that meet at x = 1 intersect, while a gap from 1
    // to 1.5 does not. min is a view, but getCenter returns a new vector on each call.
    expectCases({
        {"const b = new jsb.BBox(); return [__v(b.min), __v(b.max)];", "[[0,0,0],[0,0,0]]"},
        {"const b = new jsb.BBox({center: {x: 1, y: 2, z: 3}, halfExtents: {x: 1, y: 1, z: 1}}); "
         "return [__v(b.min), __v(b.max)];",
         "[[0,1,2],[2,3,4]]"},
        {"const b = new jsb.BBox({x: 1, y: 1, z: 1}, {x: 2, y: 3, z: 4}); "
         "return [__v(b.min), __v(b.max)];",
         "[[1,1,1],[2,3,4]]"},
        {"const b = new jsb.BBox({x: 0, y: 0, z: 0}, {x: 2, y: 4, z: 6}); "
         "const c = b.getCenter(); return [__v(c), c === b.getCenter()];",
         "[[1,2,3],false]"},
        {"const b = new jsb.BBox({x: 0, y: 0, z: 0}, {x: 2, y: 2, z: 2}); "
         "return [b.contain({x: 2, y: 1, z: 1}), b.contain({x: 3, y: 1, z: 1}), "
         "b.contain(new jsb.BBox({x: 1, y: 1, z: 1}, {x: 3, y: 3, z: 3})), "
         "b.contain(new jsb.BBox({x: 1, y: 1, z: 1}, {x: 2, y: 2, z: 2}))];",
         "[true,false,false,true]"},
        {"const a = new jsb.BBox({x: 0, y: 0, z: 0}, {x: 1, y: 1, z: 1}); "
         "return [a.intersect({min: {x: 1, y: 0, z: 0}, max: {x: 2, y: 1, z: 1}}), "
         "a.intersect(new jsb.BBox({x: 1.5, y: 0, z: 0}, {x: 2, y: 1, z: 1}))];",
         "[true,false]"},
        {"const b = new jsb.BBox(); __setx(b.min, -3); return __v(b.min)[0];", "-3"},
    });
    // Three arguments fit no constructor form, so the general error is expected.
    auto lines = logOf("try { new jsb.BBox(1, 2, 3); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of BBox")) << joined(lines);
    // One argument matches the count of the center and halfExtents form, so that form is tried
    // first and reports its own failed conversion. The general error follows once no form has
    // accepted the 5, and the positions in the joined log prove this order.
    lines = logOf("try { new jsb.BBox(5); } catch (e) {}");
    const std::string text = joined(lines);
    const size_t form = text.find("js_new_ks_scene_BBox__SWIG_1");
    const size_t illegal = text.find("Illegal arguments for construction of BBox");
    // Both texts must be found before their positions are compared. npos is the largest size_t
    // value, so a missing second text would otherwise pass the less-than check.
    ASSERT_NE(form, std::string::npos) << text;
    ASSERT_NE(illegal, std::string::npos) << text;
    EXPECT_LT(form, illegal) << text;
    // The object lacks y and z, which gives one warning for each of them, two in total. The
    // conversion still goes through: x = 5 lies inside 0 to 9, and the true result shows that the
    // missing components ended up inside the box as well. r is a global so that the later snippet
    // can read it.
    lines = logOf("var r = new jsb.BBox({x: 0, y: 0, z: 0}, {x: 9, y: 9, z: 9}).contain({x: 5});");
    EXPECT_EQ(countLines(lines, "Property '"), 2U) << joined(lines);
    EXPECT_EQ(json("return r;"), "true");
}

TEST_F(SceneModelBindingTest, QueryVisibilityFillsTheGivenArray) {
    expose("device", static_cast<ks::gfx::Device*>(device));
    // The camera is updated before any query so that its frustum matches its node, and the octree
    // is enabled through the activated info. Models get their bounds before being inserted.
    // model(-10) spans z from -11 to -9, in front of the camera, and model(10) spans 9 to 11
    // behind it. The globals front and back keep both models alive, because the octree does not.
    run(R"(
        var cam = new jsb.Camera(device);
        var node = new jsb.Node("eye");
        cam.initialize({name: "c", node: node, projection: 1});
        cam.update(true);
        var tree = new jsb.Octree();
        var info = new jsb.OctreeInfo();
        info.enabled = true;
        info.activate(tree);
        function model(z) {
            const m = new jsb.Model();
            m.createBoundingShape({x: -1, y: -1, z: z - 1}, {x: 1, y: 1, z: z + 1});
            m.node = new jsb.Node("m");
            m.enabled = true;
            tree.insert(m);
            return m;
        }
        var front = model(-10), back = model(10);
    )");
    // The output array starts with four numbers and must end with length 1, so the query replaces
    // the old contents instead of appending to them. Passing undefined as the output is accepted
    // and simply gives the caller nothing.
    expectCases({
        {"const out = [1, 2, 3, 4]; tree.queryVisibility(cam, cam.frustum, false, out); "
         "return [out.length, out[0] === front];",
         "[1,true]"},
        {"return tree.queryVisibility(cam, cam.frustum, false, undefined);", "undefined"},
    });
    // The camera is required, so null is refused before any query takes place. The next call has a
    // valid camera but a number where the output array belongs, and that fails with the vector
    // conversion message instead.
    auto lines = logOf("try { tree.queryVisibility(null, cam.frustum, false, []); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_Octree_queryVisibility")) << joined(lines);
    lines = logOf("try { tree.queryVisibility(cam, cam.frustum, false, 5); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "failed to convert to ksstd::vector")) << joined(lines);
}

TEST_F(SceneModelBindingTest, ModelsOctreesAndSettingsOutliveEachOtherInAnyOrder) {
    expose("device", static_cast<ks::gfx::Device*>(device));
    // filled returns the octree, its settings and the models in one array, so that kept holds the
    // script's lasting references to them. Each part can then be dropped separately by clearing
    // one slot. The three models share the same bounds, z from -11 to -9, so a query sees either
    // all of them or none.
    run(R"(
        var cam = new jsb.Camera(device);
        cam.initialize({name: "c", node: new jsb.Node("eye"), projection: 1});
        cam.update(true);
        function filled() {
            const t = new jsb.Octree();
            const i = new jsb.OctreeInfo();
            i.enabled = true;
            i.activate(t);
            const models = [];
            for (let k = 0; k < 3; ++k) {
                const m = new jsb.Model();
                m.createBoundingShape({x: -1, y: -1, z: -11}, {x: 1, y: 1, z: -9});
                m.node = new jsb.Node("m");
                m.enabled = true;
                t.insert(m);
                models.push(m);
            }
            return [t, i, models];
        }
        var kept = filled();
    )");
    // This first count proves that the three models really are visible. Without it, the 0 expected
    // after the collection could also come from a setup that never showed anything.
    EXPECT_EQ(json("const out = []; kept[0].queryVisibility(cam, cam.frustum, false, out); "
                   "return out.length;"),
              "3");
    // The models go first: the octree holds none of them any more.
    run("kept[2] = null;");
    // No script code removed the models from the octree. Their destruction alone has to take them
    // out, or the next query would walk over freed models.
    collectGarbage();
    EXPECT_EQ(json("const out = []; kept[0].queryVisibility(cam, cam.frustum, false, out); "
                   "return out.length;"),
              "0");
    // The octree goes first: its settings only store from then on.
    run("var info = kept[1]; var model = new jsb.Model(); "
        "model.createBoundingShape({x: -1, y: -1, z: -1}, {x: 1, y: 1, z: 1}); "
        "kept[0].insert(model); kept = null;");
    collectGarbage();
    // The octree is gone while its settings and an inserted model remain. Writing the settings and
    // destroying the model must not reach back into the freed octree, and the settings still
    // return the values just stored.
    EXPECT_EQ(json("info.enabled = false; info.depth = 3; info.minPos = {x: 0, y: 0, z: 0}; "
                   "model.destroy(); return [info.enabled, info.depth];"),
              "[false,3]");
}

// ---- Macro patches and instanced attribute blocks

TEST_F(SceneModelBindingTest, MacroPatchesConstructAndCompareByName) {
    // The constructor takes no arguments or two, and a name of 12 is turned into the string "12".
    // compare answers whether the first name sorts before the second and ignores the values, so
    // equal names give false. A prefix sorts before the longer name, a missing name counts as
    // empty, and "z" sorts before an accented letter. Writing null to value is refused and leaves
    // the 1 in place.
    expectCases({
        {"const p = new jsb.IMacroPatch(); return [p.name, p.value === undefined];", "[\"\",true]"},
        {"const p = new jsb.IMacroPatch(\"a\", 1); return [p.name, p.value];", "[\"a\",1]"},
        {"const p = new jsb.IMacroPatch(\"a\", true); return p.value;", "true"},
        {"const p = new jsb.IMacroPatch(12, \"on\"); return [p.name, p.value];", "[\"12\",\"on\"]"},
        {"const c = jsb.IMacroPatch.compare; return [c({name: \"A\"}, {name: \"B\"}), "
         "c({name: \"B\"}, {name: \"A\"}), c({name: \"A\", value: 1}, {name: \"A\", value: 2}), "
         "c({name: \"ab\"}, {name: \"abc\"}), c({}, {name: \"a\"}), "
         "c({name: \"z\"}, {name: \"\\u00e9\"}), c(new jsb.IMacroPatch(\"a\", 1), {name: \"b\"})];",
         "[true,false,false,true,true,true,true]"},
        {"const p = new jsb.IMacroPatch(\"a\", 1); try { p.value = null; } catch (e) {} "
         "return p.value;",
         "1"},
    });
    // A name without a value fits neither form, and null is not accepted as a value, so both calls
    // end in the same error.
    for (const char* code : {"new jsb.IMacroPatch(\"a\")", "new jsb.IMacroPatch(\"a\", null)"}) {
        const auto lines = logOf("try { " + std::string(code) + "; } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of IMacroPatch")) << code;
    }
}

TEST_F(SceneModelBindingTest, InstancedAttributeBlockKeepsTheArraysItIsGiven) {
    // The block returns the same typed array it was given, not a copy. Null clears the buffer, but
    // a refused value such as 5 leaves the previous one. An array read from views earlier keeps
    // its two elements after views is replaced, and an undefined element survives the round trip.
    expectCases({
        {"const b = new jsb.IInstancedAttributeBlock(), u = new Uint8Array(8); b.buffer = u; "
         "const same = b.buffer === u; b.buffer = null; const cleared = b.buffer; "
         "b.buffer = u; try { b.buffer = 5; } catch (e) {} return [same, cleared, b.buffer === u];",
         "[true,null,true]"},
        {"const b = new jsb.IInstancedAttributeBlock(), f = new Float32Array(4); "
         "b.views = [f, undefined]; const v = b.views; b.views = [new Uint8Array(2)]; "
         "return [v.length, v[0] === f, v[1] === undefined, b.views[0] instanceof Uint8Array];",
         "[2,true,true,true]"},
    });
}

// ---- Model

TEST_F(SceneModelBindingTest, ModelStartsEmptyAndItsSettersKeepTheirRules) {
    // Constructor arguments are ignored. visFlags is read as signed 32-bit, so 2147483648 comes
    // back as -2147483648. Of the types tried, only 3 counts as implemented in script. Bounds need
    // both corners: -1 to 1 gives center 0 and half extent 1, and an undefined corner leaves no
    // bounds. Patch arrays are fresh copies, so editing one does not alter the model. Assigning a
    // scene marks the local data as updated, but assigning null does not.
    expectCases({
        {"const m = new jsb.Model(1, 2, 3); return [m.type, m.tetrahedronIndex, "
         "m.reflectionProbeId, m.reflectionProbeBlendId, m.enabled, m.bakeToReflectionProbe, "
         "m.receiveDirLight, m.inited, m.worldBounds, m.subModels];",
         "[0,-1,-1,-1,false,true,true,false,null,[]]"},
        {"const m = new jsb.Model(); m.visFlags = 2147483648; const a = m.visFlags; "
         "m.visFlags = -1; return [a, m.visFlags];",
         "[-2147483648,-1]"},
        {"const m = new jsb.Model(); m.shadowBias = 0.5; m.reflectionProbeId = 3; "
         "return [m.reflectionProbeId, m.shadowBias, m.shadowNormalBias];",
         "[3,0.5,0]"},
        {"const m = new jsb.Model(); const a = m.isModelImplementedInJS(); m.type = 2; "
         "const b = m.isModelImplementedInJS(); m.type = 3; "
         "return [a, b, m.isModelImplementedInJS()];",
         "[false,false,true]"},
        {"const m = new jsb.Model(); return [m.getLocalSHData(), m.getLocalSHBuffer()];",
         "[null,null]"},
        {"const m = new jsb.Model(); m.createBoundingShape(undefined, {x: 1, y: 1, z: 1}); "
         "return m.worldBounds;",
         "null"},
        {"const m = new jsb.Model(); m.createBoundingShape({x: -1, y: -1, z: -1}, "
         "{x: 1, y: 1, z: 1}); return [__v(m.worldBounds.center), __v(m.worldBounds.halfExtents), "
         "__v(m.modelBounds.center), __v(m.modelBounds.halfExtents)];",
         "[[0,0,0],[1,1,1],[0,0,0],[1,1,1]]"},
        {"const m = new jsb.Model(); const a = m.getMacroPatches(0), b = m.getMacroPatches(0); "
         "return [a !== b, a.length > 0, a[0] instanceof jsb.IMacroPatch];",
         "[true,true,true]"},
        {"const m = new jsb.Model(); m.getMacroPatches(0)[0].value = 99; "
         "return m.getMacroPatches(0)[0].value !== 99;",
         "true"},
        {"const m = new jsb.Model(); return m.setSubModelMaterial(5, null);", "undefined"},
        {"const m = new jsb.Model(); m.attachToScene(null); const a = m._localDataUpdated; "
         "m._localDataUpdated = false; m.detachFromScene(); return [a, m._localDataUpdated];",
         "[true,false]"},
        {"const m = new jsb.Model(), rs = new jsb.RenderScene(); m.scene = null; "
         "const a = m._localDataUpdated; m.scene = rs; return [a, m._localDataUpdated, "
         "m.scene === rs];",
         "[false,true,true]"},
    });
    run("var m = new jsb.Model(); m.worldBounds = new ns.AABB();");
    auto* model = native<ks::scene::Model>("m");
    ASSERT_NE(model, nullptr);
    // The flag is cleared first so that the next writes show which setter raises it. Clearing
    // modelBounds must leave it down, while clearing worldBounds must raise it, even though the
    // new value is null.
    model->setWorldBoundsChanged(false);
    run("m.modelBounds = null;");
    EXPECT_FALSE(model->isWorldBoundsChanged());
    run("m.worldBounds = null;");
    EXPECT_TRUE(model->isWorldBoundsChanged());
    EXPECT_EQ(model->getWorldBounds(), nullptr);
    // updateTransform needs the stamp, so a call without it is refused by the argument count.
    EXPECT_TRUE(hasLine(logOf("try { m.updateTransform(); } catch (e) {}"),
                        "wrong number of arguments: 0, was expecting 1"));
}

// ---- Model listeners

TEST_F(SceneModelBindingTest, SubModelsMadeFromScriptTakeFallbacksAndInstancedValues) {
    ks::IntrusivePtr<ks::EffectAsset> effect(new ks::EffectAsset());
    effect->setName("scene-model-fx");
    effect->shaders = {program()};
    // This attribute is what gives the sub-model an instanced block to write into. Its four 32-bit
    // floats set the length of the view that is checked further down.
    ks::IAttributeInfo tint;
    tint.name = "a_tint";
    tint.format = ks::gfx::Format::RGBA32F;
    tint.isInstanced = true;
    effect->shaders[0].attributes.push_back(tint);
    effect->techniques.resize(1);
    effect->techniques[0].passes.resize(1);
    effect->techniques[0].passes[0].program = "p";
    // The effect goes into both the program library and the asset registry before the material is
    // initialized, because the material and its passes are built from it.
    programLib->registerEffect(effect);
    ks::EffectAsset::registerAsset(effect);
    ks::IntrusivePtr<ks::Material> material(new ks::Material());
    ks::IMaterialInfo info;
    info.effectAsset = effect;
    capture([&] { material->initialize(info); });
    ks::IntrusivePtr<ks::RenderingSubMesh> subMesh(
        new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST));
    expose("mat", material.get());
    expose("mesh", subMesh.get());
    // initSubModel must come first, since the lighting and probe calls write into the descriptor
    // set of an existing sub-model. Each of them receives null as its texture, which is what makes
    // the model bind a built-in fallback.
    run("var m = new jsb.Model(); m.initSubModel(0, mesh, mat); m.updateLightingmap(null, "
        "{x: 1, y: 1, z: 0, w: 0}); m.updateReflectionProbePlanarMap(null); "
        "m.updateReflectionProbeDataMap(null); m.updateReflectionProbeCubemap(null); "
        "m.updateReflectionProbeBlendCubemap(null);");
    auto* model = native<ks::scene::Model>("m");
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->getSubModels().size(), 1U);
    ks::gfx::DescriptorSet* set = model->getSubModels()[0]->getDescriptorSet();
    ASSERT_NE(set, nullptr);
    auto* empty = dynamic_cast<ks::TextureBase*>(builtins->getAsset("empty-texture"));
    auto* cube = dynamic_cast<ks::TextureBase*>(builtins->getAsset("default-cube-texture"));
    ASSERT_TRUE(empty && cube);
    // The fallback has to match the kind of texture a slot expects: these three slots take the
    // flat empty texture, and the two slots in the next loop take the default cube.
    for (uint32_t binding : {11U, 16U, 17U}) {
        EXPECT_EQ(set->getTexture(binding), empty->getGFXTexture()) << binding;
    }
    for (uint32_t binding : {15U, 18U}) {
        EXPECT_EQ(set->getTexture(binding), cube->getGFXTexture()) << binding;
    }
    // Instanced values from a script array (floats) and from a byte array (read as bytes).
    const auto& block = model->getSubModels()[0]->getInstancedAttributeBlock();
    ASSERT_EQ(block.views.size(), 1U);
    const auto* floats = std::get_if<ks::Float32Array>(&block.views[0]);
    ASSERT_NE(floats, nullptr);
    ASSERT_EQ(floats->length(), 4U);
    // The lambda reads the block's memory again on each call, so one captured pointer shows the
    // effect of later script writes. It relies on the sub-model keeping this view and its storage
    // in place until the last check.
    auto values = [floats] {
        const auto* data = reinterpret_cast<const float*>(floats->data());
        return std::vector<float>(data, data + 4);
    };
    run("m._setInstancedAttribute(\"a_tint\", [1, 2, 3, 4]);");
    EXPECT_EQ(values(), (std::vector<float>{1, 2, 3, 4}));
    // Each byte becomes one float by value, so 250 arrives as 250.0. Copying the raw bytes would
    // have filled only one of the four floats, with an unrelated number.
    run("m._setInstancedAttribute(\"a_tint\", new Uint8Array([250, 6, 7, 8]));");
    EXPECT_EQ(values(), (std::vector<float>{250, 6, 7, 8}));
    // A name the sub-model does not have is ignored without touching the existing attribute, so
    // the values from the byte array must still be there.
    run("m._setInstancedAttribute(\"other\", [9, 9, 9, 9]);");
    EXPECT_EQ(values(), (std::vector<float>{250, 6, 7, 8}));

    // The model is destroyed while the effect, material and mesh are still held natively. The
    // script then drops its references, and the effect leaves the registry so that a later lookup
    // cannot find it.
    run("m.destroy(); m = null; mat = null; mesh = null;");
    ks::EffectAsset::remove(effect.get());
}

TEST_F(SceneModelBindingTest, ScriptModelsGetTheirStepsThroughTheirListeners) {
    // Type 3 marks the model as implemented in script. Functions assigned to the instance hide the
    // prototype's methods, and _registerListeners connects them to the native events. Only
    // updateTransform goes on to the native version, through the prototype, and it needs the node
    // set as transform. The others just record their arguments, so the order and content of calls
    // can be compared with one expected array.
    run(R"(
        var calls = [];
        var m = new jsb.Model();
        m.type = 3;
        m.transform = new jsb.Node("t");
        m.updateTransform = function (stamp) {
            calls.push("updateTransform:" + stamp);
            jsb.Model.prototype.updateTransform.call(this, stamp);
        };
        m.updateUBOs = function (stamp) { calls.push("updateUBOs:" + stamp); };
        m._updateLocalDescriptors = function (i, ds) { calls.push("local:" + i); };
        m._updateLocalSHDescriptors = function (i, ds) { calls.push("sh:" + i); };
        m._updateWorldBoundDescriptors = function (i, ds) { calls.push("world:" + i); };
        m._updateInstancedAttributes = function (a, s) { calls.push("attrs:" + a.length); };
        var patches = [];
        m.getMacroPatches = function (i) { calls.push("patches:" + i); return patches; };
        m._registerListeners();
    )");
    auto* model = native<ks::scene::Model>("m");
    ASSERT_NE(model, nullptr);
    // Cleared beforehand, so that finding it true after the update can only come from the native
    // code the script called.
    model->setLocalDataUpdated(false);
    model->updateTransform(42);
    // The mark for a call coming from script must be down again once the script's inner native
    // call has returned.
    EXPECT_FALSE(model->isCalledFromJS());
    EXPECT_TRUE(model->isLocalDataUpdated()); // the native transform update ran
    model->updateUBOs(7);
    model->updateLocalDescriptors(1, nullptr);
    model->updateLocalSHDescriptors(2, nullptr);
    model->updateWorldBoundDescriptors(3, nullptr);
    // Two empty attributes are passed because the script records only the array's length, which
    // appears as attrs:2 in the expected calls.
    model->updateInstancedAttributes({{}, {}}, nullptr);
    EXPECT_TRUE(model->getMacroPatches(4).empty());
    // The native updateTransform ran inside the script's without raising a second event.
    EXPECT_EQ(json("return calls;"),
              "[\"updateTransform:42\",\"updateUBOs:7\",\"local:1\",\"sh:2\",\"world:3\","
              "\"attrs:2\",\"patches:4\"]");

    // The script function returns whatever the global patches holds when it is called, so
    // reassigning that variable changes the next native result without registering anything again.
    // A plain object with name and value is enough for the conversion.
    run("patches = [{name: \"A\", value: true}];");
    auto got = model->getMacroPatches(0);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].name, "A");
    EXPECT_EQ(got[0].value, ks::MacroValue(true));
    // Primitives are never read as objects: the vector warning, or the element line.
    for (const char* result : {"5", "true", "\"text\"", "10n"}) {
        run(std::string("patches = ") + result + ";");
        // The capture starts after the assignment, so the lines it collects come from the native
        // call and its conversion of the script's result.
        kstest::CapturedLog log;
        EXPECT_TRUE(model->getMacroPatches(0).empty()) << result;
        EXPECT_TRUE(hasLine(kstest::logLines(log.stop()), "failed to convert to ksstd::vector"))
            << result;
    }
    run("patches = [5, {name: \"B\"}];");
    kstest::CapturedLog log;
    got = model->getMacroPatches(0);
    const auto lines = kstest::logLines(log.stop());
    // The element that fails to convert still takes up its place, so the result has two entries
    // and the valid patch stays at index 1. The log names index 0 as the one that failed.
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[1].name, "B");
    EXPECT_TRUE(hasLine(lines, "convert error at 0")) << joined(lines);

    // A second registration calls every method twice.
    run("calls = []; m._registerListeners();");
    model->updateUBOs(1);
    EXPECT_EQ(json("return calls;"), "[\"updateUBOs:1\",\"updateUBOs:1\"]");
}

// A script model that removes itself and the next model and adds new ones from its own
// updateTransform, dropping both, and lets the collector run: the scene's update still walks the
// models it began with, minus the removed ones; the new ones are updated from the next update on.
TEST_F(SceneModelBindingTest, AScriptModelChangingTheScenesModelsInItsUpdateChangesTheNextOne) {
    // The first update starts with a, b and c. The step of a is set to null before it runs, so it
    // happens only once. It removes a and b, drops the globals that held them, and forces a
    // collection while the native update is still inside a's listener. The new models and c stay
    // in kept, so the collector cannot take them.
    run(R"(
        var rs = new jsb.RenderScene();
        rs.initialize({name: "r"});
        var calls = [];
        var kept = [];
        function scripted(name, step) {
            const m = new jsb.Model();
            m.type = 3;
            m.enabled = true;
            m.updateTransform = function (stamp) {
                calls.push(name + ":" + stamp);
                if (step) { const s = step; step = null; s(this); }
            };
            m._registerListeners();
            return m;
        }
        var a = scripted("a", (self) => {
            rs.removeModel(self);
            rs.removeModel(b);
            a = null;
            b = null;
            for (let i = 0; i < 8; ++i) {
                const n = scripted("n" + i);
                kept.push(n);
                rs.addModel(n);
            }
            forceGC();
        });
        var b = scripted("b");
        kept.push(scripted("c"));
        rs.addModel(a);
        rs.addModel(b);
        rs.addModel(kept[0]);
    )");
    // b was removed before its turn, so it must not be called, while c must still get its update
    // even though the model list changed under the loop.
    EXPECT_EQ(json("rs.update(1); return calls;"), R"(["a:1","c:1"])");
    // The second update sees the changed list: c plus the eight new models, nine in total, in the
    // order they were added.
    EXPECT_EQ(json("calls = []; rs.update(2); return [calls, rs.models.length];"),
              R"([["c:2","n0:2","n1:2","n2:2","n3:2","n4:2","n5:2","n6:2","n7:2"],9])");
    run("rs.removeModels(); kept = null;");
}

TEST_F(SceneModelBindingTest, AListenerOfACollectedScriptObjectCallsNothing) {
    // The test owns this model natively, so it outlives its script object. That makes it possible
    // to raise events after the script side has been collected.
    ks::IntrusivePtr<ks::scene::Model> model(new ks::scene::Model());
    model->setType(3);
    expose("native", model.get());
    // The listener is created inside a function that returns at once, so no local variable keeps
    // it reachable. Clearing the property and then the global removes the remaining script
    // references before the collection.
    run("var called = 0; (function () { native.updateUBOs = function () { ++called; }; "
        "native._registerListeners(); })(); native.updateUBOs = undefined; native = null;");
    collectGarbage();
    // These events are raised with the script object gone. They must return quietly,
    // getMacroPatches with an empty result, and the global counter shows that the old function was
    // not run.
    model->updateUBOs(1);
    model->updateTransform(1);
    EXPECT_TRUE(model->getMacroPatches(0).empty());
    EXPECT_EQ(json("return called;"), "0");
}

TEST_F(SceneModelBindingTest, InstancedAttributesFromScriptRefuseWhatTheyCannotRead) {
    run("var m = new jsb.Model();");
    // The model has no sub-models, so accepted input has nothing to write to and the calls return
    // undefined, printed as null. An undefined name is accepted here, whereas the boolean name
    // tried below is refused.
    expectCases({
        // The scene manual bindings add both to the Model prototype, beside the generated members.
        {"const p = jsb.Model.prototype; return [typeof p._registerListeners, "
         "typeof p._setInstancedAttribute];",
         "[\"function\",\"function\"]"},
        {"return [m._setInstancedAttribute(\"a\", [1, 2, 3, 4]), "
         "m._setInstancedAttribute(\"a\", new Uint8Array(4)), "
         "m._setInstancedAttribute(undefined, new Float32Array(2))];",
         "[null,null,null]"},
    });
    // The value must be a script array or a typed array; a number is neither, so the arguments are
    // refused as a whole.
    auto lines = logOf("try { m._setInstancedAttribute(\"a\", 5); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_Model_setInstancedAttribute : Error processing arguments"))
        << joined(lines);
    lines = logOf("try { m._setInstancedAttribute(\"a\"); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 2")) << joined(lines);
    lines = logOf("try { m._setInstancedAttribute(true, [1]); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    // The method is borrowed for a plain object that wraps no native model. The binding has to
    // notice this and report it before it uses the missing pointer.
    lines = logOf("try { jsb.Model.prototype._registerListeners.call({}); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "Invalid Native Object")) << joined(lines);
}

} // namespace scene_model_binding_test
