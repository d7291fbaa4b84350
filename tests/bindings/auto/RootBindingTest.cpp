/*
 * Runs script snippets through the bindings against a recording gfx device, then compares what the
 * script reads back with what the native objects hold. A shared fixture builds the device, the
 * render core and the main system window before the base set-up, and releases the script's objects
 * before any of them. Tests get a root either from script or natively, give it a pipeline where
 * frames matter, and call frameMove to fire the events that reach the script's methods. Log lines
 * are captured around calls because a refused call often shows only as a line plus null, false or
 * undefined. Where a test starts the render-graph module, it has to take the root down before that
 * module.
 */
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_render_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/renderer/render-graph/layout/LayoutArchiveWriter.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The render root, render windows and their two records as scripts see them, and the root's
// frame events forwarded to script methods.

namespace ks::scene {
// The scene module's record converters.
bool sevalue_to_native(const se::Value& from, ICameraInfo* to, se::Object* ctx);
// Declared by hand so that tests can call the conversions directly, without a bound method in
// between. The parameter types must match the definitions, or the tests no longer link.
bool sevalue_to_native(const se::Value& from, IRenderWindowInfo* to, se::Object* ctx);
} // namespace ks::scene

namespace root_binding_test {

// Passes the module's result on, so a failed registration is still reported to whoever runs the
// callback list.
bool registerScene(se::Object* global) { return register_all_scene(global); }

// Owns the device and the render core that script-made objects work with, so both have to outlive
// those objects. A derived fixture adds its module in its constructor.
class RootBindingTest : public kstest::BindingTest {
protected:
    // The test framework constructs the fixture before calling SetUp, so the list is complete by
    // then. Whatever a derived constructor appends is placed after these four.
    RootBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_gfx, registerScene,
                              register_all_scene_manual};
    }
    // The order counts: the render core takes the device, so the device is created and initialised
    // first, and the script global follows the base set-up. If initialisation fails, the fatal
    // assertion leaves SetUp and the test body does not run.
    void SetUp() override {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        device = std::make_unique<ks::gfx::test::RecordingDevice>();
        ASSERT_TRUE(device->initialize(ks::gfx::DeviceInfo()));
        renderCore = std::make_unique<ks::RenderCore>(device.get());
        kstest::mainSystemWindow(); // system window 1: the root's main window
        kstest::BindingTest::SetUp();
        expose("device", static_cast<ks::gfx::Device*>(device.get()));
    }
    void TearDown() override {
        // Script-made roots and windows go first, as at the engine's shutdown.
        kstest::engine()->cleanup();
        // Must run while the render core and the device still exist, because objects released this
        // late may still hold gfx resources.
        ks::KSObject::deferredDestroy();
        kstest::BindingTest::TearDown();
        // Built on the device, so it goes before the device is destroyed. The device object itself
        // is freed later, with the fixture's own members.
        renderCore.reset();
        device->destroy();
    }

    // A root made by the script, initialised, as the global `root`.
    static ks::Root* scriptRoot() {
        // The closing `root;` makes the object the snippet's value, which is then turned into the
        // native pointer. The global keeps the script object reachable, so a garbage collection
        // does not take it while a test holds the pointer.
        return native<ks::Root>(
            "globalThis.root = new jsb.Root(device); root._initialize(null); "
            "root;");
    }
    // An enabled camera on `window` seen from a node at the origin.
    ks::IntrusivePtr<ks::scene::Camera> camera(ks::scene::RenderWindow* window, uint32_t priority) {
        // The caller has to keep the returned pointer, even when it only wants the window to have
        // something to render. `window` may be null: the camera-list test passes null and attaches
        // its cameras from script.
        ks::IntrusivePtr<ks::scene::Camera> made(new ks::scene::Camera(device.get()));
        ks::scene::ICameraInfo info;
        info.name = "camera";
        info.node = _eye.get();
        info.window = window;
        info.priority = priority;
        made->initialize(info);
        made->setEnabled(true);
        return made;
    }

    std::unique_ptr<ks::gfx::test::RecordingDevice> device;
    std::unique_ptr<ks::RenderCore> renderCore;

private:
    // Shared by the cameras of one test. The camera record names its node by plain pointer, so the
    // fixture holds the reference.
    ks::IntrusivePtr<ks::Node> _eye{new ks::Node("eye")};
};

// The separate `typeof` cases are needed because JSON writes undefined inside an array as null: an
// unset title and a null swapchain look alike in the first case. Assignments convert: 0xFFFFFFFF
// wraps to -1 in the signed flag, and the number 7 becomes the text "7". An optional field set to
// null reads as undefined again, while a handle half set to undefined keeps that value and does
// not return to 0.
TEST_F(RootBindingTest, RecordsStartAtTheirScriptDefaults) {
    expectCases({
        {"const i = new jsb.IRenderWindowInfo(); return [i.title, i.width, i.height, i.swapchain,"
         " i.externalResLow, i.externalResHigh, i.externalFlag];",
         "[null,0,0,null,0,0,0]"},
        {"const i = new jsb.IRenderWindowInfo(); return typeof i.title;", "\"undefined\""},
        {"const i = new jsb.IRenderWindowInfo(); i.externalResHigh = undefined;"
         " return [typeof i.externalResHigh, i.externalResLow];",
         "[\"undefined\",0]"},
        {"const i = new jsb.IRenderWindowInfo(); i.externalFlag = 0xFFFFFFFF; i.title = 7;"
         " return [i.externalFlag, i.title];",
         "[-1,\"7\"]"},
        {"const c = new jsb.ICameraInfo(); return [c.name, c.node, c.window, c.priority,"
         " c.cameraType, c.trackingType, c.usage, c.projection];",
         "[\"\",null,null,0,-1,0,100,0]"},
        {"const c = new jsb.ICameraInfo();"
         " return [typeof c.targetDisplay, typeof c.pipeline];",
         "[\"undefined\",\"undefined\"]"},
        {"const c = new jsb.ICameraInfo(); c.pipeline = 5; return c.pipeline;", "\"5\""},
        {"const c = new jsb.ICameraInfo(); c.targetDisplay = 2; c.targetDisplay = null;"
         " return typeof c.targetDisplay;",
         "\"undefined\""},
    });
}

// Numbers are accepted as text, but a boolean or an object is not. The earlier value is lost too:
// 'forward' becomes an empty string. For the optional pipeline this means it still holds a value,
// since an unset one would read as undefined.
TEST_F(RootBindingTest, StringsOfAnotherKindEmptyTheFieldAndFail) {
    run("globalThis.c = new jsb.ICameraInfo(); c.name = 'cam'; c.pipeline = 'forward';");
    std::vector<std::string> lines = logOf("c.pipeline = true;");
    EXPECT_EQ(json("return c.pipeline;"), "\"\"");
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    lines = logOf("c.name = {};");
    EXPECT_EQ(json("return c.name;"), "\"\"");
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
}

// Keys missing from the script object leave the native defaults in place, so a partial record such
// as {name, priority} is valid input. A bad field turns the result to false without ending the
// conversion, so a caller that ignores the result works with a partly filled record.
TEST_F(RootBindingTest, CameraRecordConverterKeepsDefaultsAndGoesOnAfterABadName) {
    ks::scene::ICameraInfo info;
    se::Value value = run("({name: 'main', priority: 3})");
    EXPECT_TRUE(ks::scene::sevalue_to_native(value, &info, nullptr));
    EXPECT_EQ(info.name, "main");
    EXPECT_EQ(info.priority, 3U);
    EXPECT_EQ(info.cameraType, -1);
    EXPECT_EQ(info.usage, 100U);
    EXPECT_EQ(info.node, nullptr);
    EXPECT_FALSE(info.targetDisplay.has_value());
    EXPECT_FALSE(info.pipeline.has_value());

    ks::scene::ICameraInfo bad;
    value = run("({name: true, priority: 4, targetDisplay: 1, pipeline: 9, usage: -1})");
    kstest::CapturedLog log;
    EXPECT_FALSE(ks::scene::sevalue_to_native(value, &bad, nullptr));
    log.stop();
    EXPECT_EQ(bad.name, "");
    EXPECT_EQ(bad.priority, 4U); // reading went on
    EXPECT_EQ(bad.targetDisplay, std::optional<uint32_t>(1));
    EXPECT_EQ(bad.pipeline, std::optional<std::string>("9"));
    // The field is unsigned, so -1 is stored as 4294967295. Casting back to a signed 32-bit value
    // gives -1 again.
    EXPECT_EQ(static_cast<int32_t>(bad.usage), -1);
    // Not an object at all.
    EXPECT_FALSE(ks::scene::sevalue_to_native(run("5"), &bad, nullptr));
}

// A record names objects by plain pointer: its script object keeps theirs alive.
TEST_F(RootBindingTest, RecordsKeepTheObjectsTheyName) {
    // The window is created inside the assignment, so no script variable refers to it. Only the
    // record's hold keeps it through the collection; without that, the native pointer would
    // dangle.
    run("globalThis.info = new jsb.ICameraInfo(); info.window = new jsb.RenderWindow();");
    collectGarbage();
    ks::scene::RenderWindow* window = native<ks::scene::RenderWindow>("info.window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(json("return info.window.renderWindowId === info.window.renderWindowId;"), "true");
    ks::scene::ICameraInfo converted;
    // Conversion copies the pointer and adds no reference, which is why the count below stays at
    // 1. Native code using the converted record must keep the script's record or window reachable
    // meanwhile.
    EXPECT_TRUE(ks::scene::sevalue_to_native(run("info"), &converted, nullptr));
    EXPECT_EQ(converted.window, window);
    EXPECT_EQ(window->getRefCount(), 1U); // only its script object, which the record holds
}

TEST_F(RootBindingTest, AScriptWindowNeverHandsItsHandleToTheDevice) {
    // One half of the handle is a number and the other is undefined, so the call has to cope with
    // an incomplete pair as well as with a handle it will not use.
    run("globalThis.w = new jsb.RenderWindow();"
        "globalThis.info = new jsb.IRenderWindowInfo(); info.width = 8; info.height = 4;"
        "info.renderPassInfo.colorAttachments = [{format: 35}];"
        "info.externalFlag = 8; info.externalResLow = 1234; info.externalResHigh = undefined;");
    std::vector<std::string> lines;
    lines = kstest::captureLogLines(
        [&] { EXPECT_EQ(json("return w.initialize(device, info);"), "true"); });
    // Initialisation still returns true: the handle is left out with a single line, and the window
    // gets its colour texture without it.
    EXPECT_EQ(countLines(lines, "external resource"), 1U) << joined(lines);
    auto* window = native<ks::scene::RenderWindow>("w");
    ASSERT_EQ(window->getColorTextures().size(), 1U);
    EXPECT_EQ(window->getColorTextures()[0]->getInfo().externalRes, nullptr);
    EXPECT_EQ(json("return [w.width, w.height, w.framebuffer !== null, w.swapchain];"),
              "[8,4,true,null]");
    // The record kept the halves as given.
    EXPECT_EQ(json("return [info.externalResLow, typeof info.externalResHigh];"),
              "[1234,\"undefined\"]");

    // No device: false, one line, the window as it was.
    run("globalThis.v = new jsb.RenderWindow();");
    // The result goes into a global because logOf returns the captured lines. Width 1 is the size
    // before initialisation; reading 8 here would mean that the refused call had already taken
    // values from the record.
    lines = logOf("globalThis.r = v.initialize(null, info);");
    EXPECT_EQ(json("return [r, v.width, v.framebuffer];"), "[false,1,null]");
    EXPECT_EQ(countLines(lines, "initialize needs a device"), 1U) << joined(lines);
}

TEST_F(RootBindingTest, WindowCamerasResizeAndExtraction) {
    run("globalThis.w = new jsb.RenderWindow();"
        "w.initialize(device, {width: 10, height: 10, renderPassInfo: {colorAttachments: "
        "[{format: 35}]}});");
    auto* window = native<ks::scene::RenderWindow>("w");
    ASSERT_NE(window, nullptr);
    auto two = camera(nullptr, 2);
    auto oneA = camera(nullptr, 1);
    auto oneB = camera(nullptr, 1);
    expose("two", two.get());
    expose("oneA", oneA.get());
    expose("oneB", oneB.get());
    // Attached as two, oneA, oneB, oneA, null, the list reads oneA, oneB, two. Lower priority
    // comes first, equal priorities keep their attach order, and the repeated camera and the null
    // add nothing. Each read of `cameras` builds a new array, so changing that array does not
    // change the window.
    run("w.attachCamera(two); w.attachCamera(oneA); w.attachCamera(oneB); w.attachCamera(oneA);"
        "w.attachCamera(null);");
    EXPECT_EQ(json("const c = w.cameras; return [c.length, c[0] === oneA, c[1] === oneB,"
                   " c[2] === two, w.cameras !== w.cameras];"),
              "[3,true,true,true,true]");
    // Three cameras are attached at this point, yet the script's array stays empty: this call does
    // not fill the list passed to it.
    EXPECT_EQ(json("const list = []; w.extractRenderCameras(list); return list.length;"), "0");
    // The flag is cleared first, so the true read below can only come from the resize. It stays
    // set until it is marked as handled.
    run("w.setRenderWindowResizeHandled(); w.resize(20, 6);");
    EXPECT_EQ(json("const a = w.isRenderWindowResized(); w.setRenderWindowResizeHandled();"
                   " return [a, w.isRenderWindowResized(), w.width, w.height];"),
              "[true,false,20,6]");
    // Detaching one leaves two cameras attached, so clearCameras still has something to remove.
    run("w.detachCamera(oneA); w.clearCameras();");
    EXPECT_TRUE(window->getCameras().empty());
}

// A root made with something that is no device says where, as the game wrote it; a node's
// position given a string reads it as a number (the numeric conversions never fail) and stays
// silent.
TEST_F(RootBindingTest, AWrongDeviceNamesTheScriptLine) {
    std::vector<std::string> lines = kstest::captureLogLines([] {
        kstest::engine()->evalString("var made;\n  made = new jsb.Root('device');\n", 0, nullptr,
                                     "main.js");
    });
    // Position 2:10 is the `new` keyword: on the second line, two spaces, `made`, a space, `=` and
    // another space fill columns 1 to 9.
    EXPECT_TRUE(hasLine(lines,
                        "[ERROR]:   at main.js:2:10 (new jsb.Root): argument 1 is a "
                        "string, a gfx.Device is expected"))
        << joined(lines);
    EXPECT_EQ(countLines(lines, "  at "), 1u) << joined(lines);
    lines = kstest::captureLogLines([] {
        kstest::engine()->evalString(
            "var n = new jsb.Node();\n"
            "n.setPositionInternal('zero', '2', 3, false);\n",
            0, nullptr, "main.js");
    });
    EXPECT_TRUE(lines.empty()) << joined(lines);
    const ks::Node* node = native<ks::Node>("n");
    ASSERT_NE(node, nullptr);
    // The text '2' arrives as the number 2. The x value is left unchecked, because 'zero' does not
    // spell a number.
    EXPECT_FLOAT_EQ(node->getPosition().y, 2.0F);
    EXPECT_FLOAT_EQ(node->getPosition().z, 3.0F);
}

TEST_F(RootBindingTest, ConstructorCountsAndTheSingleton) {
    EXPECT_EQ(json("return jsb.Root.getInstance();"), "null");
    // Zero and two arguments are both refused. The try block keeps a possible exception from
    // ending the snippet, so the check rests on the logged count alone.
    for (const char* code : {"new jsb.Root();", "new jsb.Root(device, 1);"}) {
        const std::vector<std::string> lines =
            logOf(std::string("try { ") + code + " } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, "wrong number of arguments: ")) << code << joined(lines);
        EXPECT_TRUE(hasLine(lines, ", was expecting 1")) << code << joined(lines);
    }
    // An explicit undefined counts as one argument, so it passes the count check. The root is then
    // made with a null device and still becomes the instance.
    EXPECT_EQ(
        json("const r = new jsb.Root(undefined); return [r.device, jsb.Root.getInstance() === r];"),
        "[null,true]");
    // This second root takes over as the instance from the one made just above, without that one
    // being destroyed explicitly.
    ks::Root* root = scriptRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, ks::Root::getInstance());
    EXPECT_EQ(root->getDevice(), device.get());
    EXPECT_EQ(json("return [jsb.Root.getInstance() === root, root.device === device,"
                   " root._device === device, root.usesCustomPipeline, root.useDeferredPipeline];"),
              "[true,true,true,true,false]");
}

TEST_F(RootBindingTest, FrameCountersAndPlainFields) {
    scriptRoot();
    // Three steps of 0.5 add up to 1.5, exact in binary, so plain equality works. At the third
    // step the three counted frames have been moved into fps, which reads 3, and frameCount has
    // started again from 0.
    run("for (let i = 0; i < 3; ++i) root.frameMove(0.5, i);");
    EXPECT_EQ(json("return [root.cumulativeTime, root.frameTime, root.fps, root.frameCount];"),
              "[1.5,0.5,3,0]");
    // The reset clears the running total only: frameTime and fps keep their last values. Setting
    // fixedFPS to 30 does not alter the measured fps either.
    run("root.resetCumulativeTime(); root.fixedFPS = 30;");
    EXPECT_EQ(json("return [root.cumulativeTime, root.frameTime, root.fps, root.fixedFPS];"),
              "[0,0.5,3,30]");
    // The list getters return a new array on each read, but the elements keep their identity, so a
    // script may compare windows and scenes with ===.
    EXPECT_EQ(json("return [root.windows !== root.windows, root.scenes !== root.scenes,"
                   " root.cameraList !== root.cameraList, root.windows.length,"
                   " root.windows[0] === root.mainWindow];"),
              "[true,true,true,1,true]");
    // The fixture made system window 1 only. An id without a system window gives null, while id 1
    // below gives a render window whose swapchain carries that id.
    EXPECT_EQ(json("return [root.createRenderWindowFromSystemWindow(0),"
                   " root.createRenderWindowFromSystemWindow(7)];"),
              "[null,null]");
    ks::scene::RenderWindow* made =
        native<ks::scene::RenderWindow>("root.createRenderWindowFromSystemWindow(1)");
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made->getSwapchain(), nullptr);
    EXPECT_EQ(made->getSwapchain()->getWindowId(), 1U);

    EXPECT_EQ(json("const s = root.createScene({name: 's'}); return [s instanceof jsb.RenderScene,"
                   " root.scenes.length, root.scenes[0] === s]; "),
              "[true,1,true]");
    run("root.curWindow = root.mainWindow;");
    EXPECT_EQ(json("return root.curWindow === root.mainWindow;"), "true");
    run("root.curWindow = null;");
    EXPECT_EQ(json("return root.curWindow;"), "null");

    // A class of a later module: Null and one line, never a crash; no batcher reads Null.
    ASSERT_NE(ks::Root::getInstance()->getDebugView(), nullptr);
    // The two nulls have different causes. The debug view exists natively but its class is unknown
    // to the script engine, which costs a line; the batcher really is null and reads so silently.
    // Hence one line for two reads.
    ASSERT_EQ(ks::Root::getInstance()->getBatcher2D(), nullptr);
    const std::vector<std::string> lines =
        logOf("globalThis.later = [root.debugView, root.getBatcher2D()];");
    EXPECT_EQ(json("return later;"), "[null,null]");
    EXPECT_EQ(countLines(lines, "js_ks_Root_debugView_get: the class of"), 1U) << joined(lines);
    EXPECT_EQ(countLines(lines, "is not registered yet"), 1U) << joined(lines);
}

TEST_F(RootBindingTest, SystemWindowsNeedADescription) {
    scriptRoot();
    // A plain number is refused just like a missing description. The call returns undefined, which
    // json gives as the bare word because JSON has no value for it.
    for (const char* arg : {"undefined", "null", "5"}) {
        const std::vector<std::string> lines =
            logOf(std::string("globalThis.id = jsb.Root.createSystemWindow(") + arg + ");");
        EXPECT_TRUE(hasLine(lines, "js_ks_Root_createSystemWindow_static")) << arg << joined(lines);
        EXPECT_EQ(json("return id;"), "undefined") << arg;
    }
}

TEST_F(RootBindingTest, TheNativePipelineNeedsTheRenderGraphModule) {
    scriptRoot();
    // Called without an argument, setRenderPipeline asks the render-graph factory for a pipeline.
    // Until Factory::init has run there is none, so the call returns false and the root stays
    // without one.
    std::vector<std::string> lines = logOf("globalThis.ok = root.setRenderPipeline();");
    EXPECT_EQ(json("return ok;"), "false");
    EXPECT_TRUE(
        hasLine(lines, "Factory.createPipeline: the render-graph module is not initialised"))
        << joined(lines);
    EXPECT_EQ(json("return root.customPipeline;"), "null");

    ks::render::test::ArchiveWriter archive; // one root stage "forward"
    // The values are written one after another, so the order and number of these calls are part of
    // the data.
    archive.number(1).number(0).number(1).number(0);
    archive.number(0).number(4294967295.0).string("forward").number(0).number(0).number(0);
    archive.number(0).number(0).number(0).number(0).number(0);
    ks::render::RenderingModule* module = ks::render::Factory::init(
        device.get(), std::vector<uint8_t>(archive.bytes.begin(), archive.bytes.end()));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(json("return root.setRenderPipeline();"), "true");
    EXPECT_NE(ks::Root::getInstance()->getCustomPipeline(), nullptr);
    // The render graph's classes are not registered here: Null and one line.
    lines = logOf("globalThis.p = [root.customPipeline, root.pipeline];");
    EXPECT_EQ(json("return p;"), "[null,null]");
    // Both getters meet the same native pipeline and each reports the unregistered class, giving
    // two lines for two reads.
    EXPECT_EQ(countLines(lines, "is not registered yet"), 2U) << joined(lines);
    // The module is released inside the test, so the root and the script objects have to be taken
    // down here and cannot wait for TearDown. TearDown then calls cleanup a second time, which the
    // engine has to tolerate.
    run("root.destroy();");
    kstest::engine()->cleanup(); // the root goes before the module
    ks::render::Factory::destroy(module);
    ks::render::Factory::deleteAll();
}

// With the render graph's module registered, the engine's pipeline comes back as one object of
// its richest class, whichever getter hands it out first.
class RootWithRenderModuleTest : public RootBindingTest {
protected:
    // The base constructor has already filled the list, so the render module is registered last,
    // after the gfx and scene classes.
    RootWithRenderModuleTest() { _registerCallbacks.push_back(register_all_render); }
};

TEST_F(RootWithRenderModuleTest, TheNativePipelineIsOneRenderGraphPipeline) {
    scriptRoot();
    ks::render::test::ArchiveWriter archive; // one root stage "forward"
    archive.number(1).number(0).number(1).number(0);
    archive.number(0).number(4294967295.0).string("forward").number(0).number(0).number(0);
    archive.number(0).number(0).number(0).number(0).number(0);
    ks::render::RenderingModule* module = ks::render::Factory::init(
        device.get(), std::vector<uint8_t>(archive.bytes.begin(), archive.bytes.end()));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(json("return root.setRenderPipeline();"), "true");
    // `pipeline` is read first and `customPipeline` second, so the equality shows that the second
    // getter finds the script object made by the first. The method check shows that the object
    // offers the pipeline's own calls.
    EXPECT_EQ(json("const p = root.pipeline; return [p instanceof render.Pipeline,"
                   " p === root.customPipeline, typeof p.addRenderWindow];"),
              "[true,true,\"function\"]");
    run("root.destroy();");
    kstest::engine()->cleanup(); // the root goes before the module
    ks::render::Factory::destroy(module);
    ks::render::Factory::deleteAll();
}

TEST_F(RootBindingTest, FrameEventsReachTheRootsScriptObjectInOrder) {
    ks::Root* root = scriptRoot();
    ASSERT_TRUE(root->setRenderPipeline(new kstest::TestPipeline()));
    // The listeners look a method up by name when its event fires, not when they are registered.
    // That is why the handlers can be deleted and replaced further down without registering again.
    run("globalThis.calls = [];"
        "root._onDirectorBeforeCommit = () => calls.push('commit');"
        "root._onDirectorBeforeRender = () => calls.push('render');"
        "root._onDirectorAfterRender = () => calls.push('after');"
        "root._registerListeners();");
    // Taken as a baseline, so the later check measures the growth from one more registration and
    // does not depend on how many listeners the root already has.
    const uint32_t commitListeners = root->getBeforeCommitListeners().size();
    const uint32_t afterListeners = root->getAfterRenderListeners().size();
    root->frameMove(0.1F, 1); // no camera: nothing
    EXPECT_EQ(json("return calls;"), "[]");
    auto eye = camera(root->getMainWindow(), 0);
    root->frameMove(0.1F, 2);
    EXPECT_EQ(json("return calls;"), "[\"commit\",\"render\",\"after\"]");

    // A missing method: one "[SE_ERROR]" line naming it on every frame, the others still run.
    run("calls = []; delete root._onDirectorAfterRender;");
    // Three frames give three lines and three commit and render pairs: a missing method neither
    // stops the frame nor switches its listener off.
    std::vector<std::string> lines = kstest::captureLogLines([&] {
        root->frameMove(0.1F, 3);
        root->frameMove(0.1F, 4);
        root->frameMove(0.1F, 5);
    });
    EXPECT_EQ(countLines(lines, "_onDirectorAfterRender is not a function: undefined"), 3U)
        << joined(lines);
    EXPECT_EQ(countLines(lines, "[SE_ERROR]"), 3U) << joined(lines);
    EXPECT_EQ(json("return calls;"),
              "[\"commit\",\"render\",\"commit\",\"render\",\"commit\",\"render\"]");

    // Back again it is called without a line.
    run("calls = []; root._onDirectorAfterRender = () => calls.push('after');");
    lines = kstest::captureLogLines([&] { root->frameMove(0.1F, 6); });
    EXPECT_EQ(countLines(lines, "[SE_ERROR]"), 0U) << joined(lines);
    EXPECT_EQ(json("return calls;"), "[\"commit\",\"render\",\"after\"]");

    // Registered again: each call adds a set, so every method runs twice per frame, in
    // registration order, and a missing one is reported once per set.
    run("calls = []; root._registerListeners();");
    EXPECT_EQ(root->getBeforeCommitListeners().size(), commitListeners + 1);
    EXPECT_EQ(root->getAfterRenderListeners().size(), afterListeners + 1);
    root->frameMove(0.1F, 7);
    // Results are grouped by event: both sets handle the commit before either sees the render
    // event.
    EXPECT_EQ(json("return calls;"),
              "[\"commit\",\"commit\",\"render\",\"render\",\"after\",\"after\"]");
    run("calls = []; delete root._onDirectorBeforeRender;");
    // Two frames with two sets make four lookups of the missing method, hence four lines.
    lines = kstest::captureLogLines([&] {
        root->frameMove(0.1F, 8);
        root->frameMove(0.1F, 9);
    });
    EXPECT_EQ(countLines(lines, "_onDirectorBeforeRender is not a function: undefined"), 4U)
        << joined(lines);
    EXPECT_EQ(countLines(lines, "[SE_ERROR]"), 4U) << joined(lines);
    EXPECT_EQ(json("return calls;"),
              "[\"commit\",\"commit\",\"after\",\"after\",\"commit\",\"commit\",\"after\","
              "\"after\"]");
    // The method is borrowed for a plain object with no native root behind it. The call is refused
    // with a line instead of registering anything.
    lines = logOf("jsb.Root.prototype._registerListeners.call({});");
    EXPECT_TRUE(hasLine(lines, "Invalid Native Object")) << joined(lines);
}

// The engine's own frame objects refuse a script's destroy with a line: the root while it runs a
// frame (from a frame event), the device's own queue and command buffer always. The frame goes on
// with them, and the refused call changes nothing.
TEST_F(RootBindingTest, TheFramesOwnObjectsRefuseAScriptsDestroy) {
    ks::Root* root = scriptRoot();
    ASSERT_TRUE(root->setRenderPipeline(new kstest::TestPipeline()));
    auto eye = camera(root->getMainWindow(), 0);
    struct Door {
        const char* handler; // the frame event that destroys
        const char* line;
    };
    // One round for each event, so the refusal is shown to cover the frame from the commit to the
    // end of rendering.
    const Door doors[] = {
        {"_onDirectorBeforeCommit", "Root.destroy: refused while the root runs a frame"},
        {"_onDirectorBeforeRender", "Root.destroy: refused while the root runs a frame"},
        {"_onDirectorAfterRender", "Root.destroy: refused while the root runs a frame"},
    };
    // Registered once for the whole test. In each round only one handler exists, so the other two
    // events log that their method is missing; the checks therefore count one particular line and
    // not the total.
    run("globalThis.calls = []; root._registerListeners();");
    int frame = 0;
    for (const Door& door : doors) {
        SCOPED_TRACE(door.handler);
        // The push comes before the destroy, so `calls` counts handlers that really ran. Without
        // it, an event that never fired would be harder to tell from a destroy that did nothing.
        run(std::string("root.") + door.handler + " = () => { calls.push(1); root.destroy(); };");
        const std::vector<std::string> lines =
            kstest::captureLogLines([&] { root->frameMove(0.1F, ++frame); });
        EXPECT_EQ(countLines(lines, door.line), 1U) << joined(lines);
        // A destroy that goes through leaves the pipeline null, as the end of this test shows, so
        // a pipeline that is still there means nothing was torn down.
        EXPECT_NE(root->getPipeline(), nullptr);
        run(std::string("delete root.") + door.handler + ";");
    }
    EXPECT_EQ(json("return calls.length;"), "3");
    EXPECT_EQ(
        countLines(kstest::captureLogLines([&] { root->frameMove(0.1F, ++frame); }), "refused"),
        0U);

    // The device's own queue and command buffer, in a frame event or not.
    const struct {
        const char* code;
        const char* line;
    } owns[] = {
        {"device.queue.destroy();", "Queue.destroy: the device's own queue is kept"},
        {"device.commandBuffer.destroy();",
         "CommandBuffer.destroy: the device's own command buffer is kept"},
    };
    ks::gfx::Queue* queue = device->getQueue();
    ks::gfx::CommandBuffer* commandBuffer = device->getCommandBuffer();
    // Cleared so that the destroy counts below cover only the attempts made by this loop.
    ks::gfx::test::CallLog::clear();
    // Each call is tried twice, first outside a frame and then from a frame event, and is refused
    // with one line both times.
    for (const auto& own : owns) {
        SCOPED_TRACE(own.code);
        std::vector<std::string> lines = logOf(own.code);
        EXPECT_EQ(countLines(lines, own.line), 1U) << joined(lines);
        run(std::string("root._onDirectorBeforeRender = () => { ") + own.code + " };");
        lines = kstest::captureLogLines([&] { root->frameMove(0.1F, ++frame); });
        EXPECT_EQ(countLines(lines, own.line), 1U) << joined(lines);
        run("delete root._onDirectorBeforeRender;");
    }
    EXPECT_EQ(device->getQueue(), queue);
    EXPECT_EQ(device->getCommandBuffer(), commandBuffer);
    // Unchanged pointers alone would not prove that the objects were left intact. The call log
    // shows that neither destroy reached the recording objects.
    const std::vector<std::string> calls = ks::gfx::test::CallLog::names();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Queue.destroy"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Cmd.destroy"), 0);

    // Outside a frame the root's destroy goes through.
    run("root.destroy();");
    EXPECT_EQ(root->getPipeline(), nullptr);
}

// A root made natively has no script object: its first event makes one of the Root class, with
// "_ctor" run, and the next events reuse it.
TEST_F(RootBindingTest, ARootWithoutAScriptObjectGetsOneAtItsFirstEvent) {
    auto root = std::make_unique<ks::Root>(device.get());
    root->_initialize();
    ASSERT_TRUE(root->setRenderPipeline(new kstest::TestPipeline()));
    auto eye = camera(root->getMainWindow(), 0);
    // The methods are set on the prototype because the script object that will receive the events
    // does not exist yet. Own properties would disappear with the first wrapper.
    run("globalThis.ctors = 0; globalThis.seen = [];"
        "jsb.Root.prototype._ctor = function() { ctors++; };"
        "jsb.Root.prototype._onDirectorBeforeCommit = function() { seen.push(this); };");
    expose("r", root.get());
    // Exposing the root made a first wrapper, used here only to register. It is then dropped and
    // the counter reset, so the one construction counted below belongs to the object the event
    // creates.
    run("r._registerListeners(); globalThis.r = undefined; ctors = 0;");
    collectGarbage();
    root->frameMove(0.1F, 1);
    root->frameMove(0.1F, 2);
    // Two frames give two calls but one constructor run. `seen` also holds the object, so it
    // cannot be collected between the frames.
    EXPECT_EQ(json("return [ctors, seen.length, seen[0] === seen[1],"
                   " seen[0] instanceof jsb.Root, jsb.Root.getInstance() === seen[0]];"),
              "[1,2,true,true,true]");
    run("seen = [];");
    // Cleanup comes before the reset, so the wrapper is gone while the root it points to still
    // exists.
    kstest::engine()->cleanup(); // the wrapper never owned the root
    root.reset();
}

// Two sets of listeners keep nothing of the script: the wrapper the script dropped is collected,
// each set finds the root's new script object, and the sets go with the root.
TEST_F(RootBindingTest, TwoListenerSetsOutliveTheScriptsWrapperAndGoWithTheRoot) {
    auto root = std::make_unique<ks::Root>(device.get());
    root->_initialize();
    ASSERT_TRUE(root->setRenderPipeline(new kstest::TestPipeline()));
    auto eye = camera(root->getMainWindow(), 0);
    // The handler only counts and stores no `this`, so nothing in the script keeps the wrapper
    // reachable. Being on the prototype, it is also found by a script object made later.
    run("globalThis.seen = 0;"
        "jsb.Root.prototype._onDirectorBeforeCommit = function() { seen++; };");
    expose("r", root.get());
    run("r._registerListeners(); r._registerListeners(); globalThis.r = undefined;");
    collectGarbage();
    root->frameMove(0.1F, 1);
    root->frameMove(0.1F, 2);
    // Two frames with two sets make four calls, so both sets still reach the root after the
    // wrapper they were registered through was dropped.
    EXPECT_EQ(json("return seen;"), "4");
    kstest::engine()->cleanup(); // the wrapper never owned the root
    root.reset();
}

} // namespace root_binding_test
