/*
 * Runs scripts against the graphics bindings and compares three things with fixed expectations:
 * the JSON the scripts return, the lines they log, and the calls that reach a recording backend.
 * The fixture builds that backend, optionally wraps it in an agent that runs work on a render
 * thread, and then hands scripts the globals `device` and `cmd`. Recorded commands become visible
 * once they are flushed and the agent has caught up, so a check on the backend has to follow a
 * sync. Lifetime tests drop script references, force a collection and count the deletions logged.
 * A derived fixture repeats the setup with small size limits.
 */
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_gfx_manual.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "kestrel/gfx/proxy/SwapchainAgent.h"
#include "kestrel/platform/apple/modules/SystemWindow.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/SystemWindows.h"

#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIScreen.h"
#include "platform-shims/uikit/UIView.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The graphics objects from scripts, on the recording device as the process device: directly
// (the parameter false) and behind the device agent (true). What a script records is read from
// the backend's command buffer once the agent has run it.

namespace gfx_object_binding_test {

using ks::gfx::test::CallLog;
using ks::gfx::test::RecordingCommandBuffer;
using ks::gfx::test::RecordingDevice;
using ks::gfx::test::RecordingSwapchain;
using kstest::BindingTest;

// The bool parameter picks the device arrangement, and `_device` and `_backend` are the same
// object when it is false. Tests drive scripts through the inherited helpers and read results from
// `_backend`, so expectations hold for both arrangements unless a test asks GetParam() itself.
class GfxObjectBindingTest : public BindingTest, public ::testing::WithParamInterface<bool> {
protected:
    // The callbacks are set in the constructor because SetUp() runs later, and by then the base
    // fixture must already have the list. The manual registration stands last, after the two
    // generated ones.
    GfxObjectBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_gfx, register_all_gfx_manual};
    }
    void SetUp() override {
        _backend = new RecordingDevice();
        // The hook is assigned before the device is wrapped and initialised, so the limits belong
        // to the device from the start. 1 << 20 is 1048576 bytes, the figure the limit messages
        // are later compared with.
        if (_smallLimits) {
            _backend->configure = [](RecordingDevice& device) {
                device.capabilities().maxBufferSize = 1 << 20;
                device.capabilities().maxTextureSize = 4096;
            };
        }
        // With an agent, `_device` is a second object around the backend; without one, both
        // pointers name the same object. The cast gives the two branches of the conditional a
        // common type.
        _device = GetParam() ? static_cast<ks::gfx::Device*>(new ks::gfx::DeviceAgent(_backend))
                             : _backend;
        ASSERT_TRUE(_device->initialize(ks::gfx::DeviceInfo()));
        BindingTest::SetUp();
        // The device is already initialised here, and the base SetUp() has run, so a script can be
        // executed. `device` and `cmd` are declared with var at top level so that later scripts in
        // the same test can use them.
        run("var device = gfx.DeviceManager.create(); var cmd = device.commandBuffer;");
        // Wait first, then clear: behind the agent, calls made during setup could otherwise be
        // logged after the clear and show up in a test's counts.
        sync();
        recorded().commands.clear();
        CallLog::clear();
    }
    void TearDown() override {
        BindingTest::TearDown(); // the wrappers let go of their objects first
        // A test whose script destroyed the device sets the flag, which avoids a second destroy().
        // The object itself is still deleted below in both cases.
        if (!_destroyedByScript) _device->destroy();
        // One delete is enough: it frees the backend itself when used directly, and the agent
        // otherwise, which owns the backend. Deleting `_backend` as well would free it twice.
        delete _device;
        CallLog::clear();
    }
    // Returns once the render thread has run what was recorded (nothing to wait for directly).
    void sync() {
        // The cast to DeviceAgent is valid only when the parameter is true, since `_device` is
        // otherwise the recording device itself.
        if (GetParam()) {
            static_cast<ks::gfx::DeviceAgent*>(_device)->getMessageQueue()->kickAndWait();
        }
    }
    // What the script recorded into the device's command buffer, as the backend saw it.
    std::vector<std::string> commands() {
        // Flushes, waits, copies and then clears, so each call returns what was recorded since the
        // previous one. A test can therefore assert that refused calls recorded nothing by
        // expecting an empty list, and a second call does not repeat the first one's lines.
        run("device.flushCommands([cmd]);");
        sync();
        std::vector<std::string> out = recorded().commands;
        recorded().commands.clear();
        return out;
    }
    // Goes through `_backend` rather than `_device`, because behind the agent the device's own
    // command buffer is a different object from the one that records. Read it after a sync(), or
    // the render thread may still be adding to it.
    RecordingCommandBuffer& recorded() {
        return *static_cast<RecordingCommandBuffer*>(_backend->getCommandBuffer());
    }
    // Collects what scripts let go, lets the agent run it, and expects no buffer or texture to
    // have been deleted.
    void collectDeletingNothing() {
        // Clearing first limits the log to what this collection causes. The log is not cleared
        // afterwards, so a caller that goes on counting deletions starts from zero textures and
        // zero buffers.
        CallLog::clear();
        collectGarbage();
        sync();
        EXPECT_FALSE(calls("Texture.delete"));
        EXPECT_FALSE(calls("Buffer.delete"));
    }
    static bool calls(const std::string& name) { return count(name) != 0; }
    // Names are compared whole, including any number in them: "Buffer.update 32" counts updates of
    // 32 bytes, and "Buffer.update" alone would not match it.
    static size_t count(const std::string& name) {
        const std::vector<std::string> names = CallLog::names();
        return static_cast<size_t>(std::count(names.begin(), names.end(), name));
    }

    RecordingDevice* _backend{nullptr}; // owned by the agent when there is one
    ks::gfx::Device* _device{nullptr};
    // Set this before the script that destroys the device runs, so that TearDown() knows about it
    // even if an expectation in that test fails.
    bool _destroyedByScript{false};
    // Read in SetUp(), so a derived fixture has to set it in its constructor.
    bool _smallLimits{false}; // the backend names a buffer and a texture size limit

    // Log fragments shared by the refusal tests. A call with several overloads usually logs a line
    // for the form that failed and then NO_FORM once no form is left, which is why many tests look
    // for both.
    static constexpr const char* CONVERSION = "Error processing arguments";
    static constexpr const char* NO_FORM = "wrong number of arguments";
    static constexpr const char* NOT_A_VECTOR = "[warn] failed to convert to ksstd::vector";
    // A texture, a render pass with one colour attachment and a framebuffer over them.
    static constexpr const char* PASS = R"(
        var tex = device.createTexture({format: 35, width: 4, height: 4, usage: 0x10 | 2}, false);
        var rp = device.createRenderPass({colorAttachments: [{format: 35}]});
        var fb = device.createFramebuffer({renderPass: rp, colorTextures: [tex]});
    )";
};

// Each test runs twice, and the generator turns the parameter into a readable suffix, so a failure
// shows at once whether it needs the agent.
INSTANTIATE_TEST_SUITE_P(Devices, GfxObjectBindingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("BehindAgent") : std::string("Direct");
                         });

TEST_P(GfxObjectBindingTest, GFXObjectAndBufferBasics) {
    // `o` is made straight after `b`, so its object id is exactly one higher; creating anything
    // between the two would break that expectation. A null argument to getObjectID gives 0 instead
    // of an error.
    EXPECT_EQ(
        json("const b = device.createBuffer({size: 8}, false); const o = new gfx.GFXObject(2);"
             "return [o.objectType, o.objectID === b.objectID + 1, o.typedID, "
             "gfx.GFXObject.getObjectID(null), gfx.GFXObject.getObjectID(b) === b.objectID, "
             "b instanceof gfx.GFXObject];"),
        "[2,true,0,0,true,true]");
    for (const char* code : {"new gfx.GFXObject()", "new gfx.GFXObject(1, 2)"}) {
        EXPECT_TRUE(hasLine(logOf("try { " + std::string(code) + "; } catch (e) {}"),
                            "wrong number of arguments"))
            << code;
    }
    // An absent stride hashes like a stride of 1, so the default has to be applied before the hash
    // is taken. The next check shows the same default, where 64 bytes at stride 1 give a count of
    // 64.
    EXPECT_EQ(json("return gfx.Buffer.computeHash({}) === gfx.Buffer.computeHash({stride: 1});"),
              "true");
    // Writing `usage` does not stick: 9 is assigned and 0 is read back. After destroy() the size,
    // stride and count all read 0, while the values saved in `was` beforehand stay as they were.
    EXPECT_EQ(
        json("const b = device.createBuffer({size: 64}, false); const was = [b.size, b.stride,"
             " b.count]; b.usage = 9; const usage = b.usage; b.destroy();"
             "return [was, usage, b.size, b.stride, b.count];"),
        "[[64,1,64],0,0,0,0]");
}

TEST_P(GfxObjectBindingTest, CommandBufferFormsRecordWhatTheyConvert) {
    run(PASS);
    run("cmd.begin(); cmd.begin(rp, 2, fb);");
    // The form without arguments records subpass 0, and the three-argument form passes its 2
    // through.
    EXPECT_EQ(commands(), (std::vector<std::string>{"begin subpass=0", "begin subpass=2"}));

    struct Case {
        const char* code;
        std::vector<std::string> recorded;
    };
    // An empty list, undefined and null all mean no dynamic offsets and record the same line as
    // leaving the argument out. In the counted form the count decides: 2 over the values 7, 8, 9
    // records 7 and 8. A typed-array view is read from its own start, so subarray(2) of the same
    // values yields 9 and not 7.
    const Case binds[] = {
        {"cmd.bindDescriptorSet(0, ds);", {"bindDescriptorSet set=0"}},
        {"cmd.bindDescriptorSet(0, ds, []);", {"bindDescriptorSet set=0"}},
        {"cmd.bindDescriptorSet(0, ds, undefined);", {"bindDescriptorSet set=0"}},
        {"cmd.bindDescriptorSet(0, ds, null);", {"bindDescriptorSet set=0"}},
        {"cmd.bindDescriptorSet(1, ds, new Uint32Array([4, 5, 6]));",
         {"bindDescriptorSet set=1 4 5 6"}},
        {"cmd.bindDescriptorSet(1, ds, 2, new Uint32Array([7, 8, 9]).buffer);",
         {"bindDescriptorSet set=1 7 8"}},
        {"cmd.bindDescriptorSet(1, ds, 1, new Uint32Array([7, 8, 9]).subarray(2));",
         {"bindDescriptorSet set=1 9"}},
    };
    run("var ds = device.createDescriptorSet({layout: device.createDescriptorSetLayout({})});");
    for (const Case& c : binds) {
        run(c.code);
        EXPECT_EQ(commands(), c.recorded) << c.code;
    }

    // Forms that fail record nothing: a plain object as offsets, null data, more offsets than
    // the data holds.
    const std::vector<std::string> plain = logOf("cmd.bindDescriptorSet(0, ds, {});");
    // The plain object fails inside the list form, which logs the conversion warning and its own
    // name. Overload resolution then has nothing left to try and logs the general line as well, so
    // all three are expected from one call.
    EXPECT_TRUE(hasLine(plain, NOT_A_VECTOR)) << joined(plain);
    EXPECT_TRUE(hasLine(plain, "js_ks_gfx_CommandBuffer_bindDescriptorSet__SWIG_2"))
        << joined(plain);
    EXPECT_TRUE(hasLine(plain, NO_FORM)) << joined(plain);
    EXPECT_TRUE(hasLine(logOf("cmd.bindDescriptorSet(0, ds, 0, null);"),
                        "js_ks_gfx_CommandBuffer_bindDescriptorSet__SWIG_0"));
    // Three offsets are asked of an array holding two, so the count is checked against the data
    // before anything is read.
    EXPECT_TRUE(hasLine(logOf("cmd.bindDescriptorSet(0, ds, 3, new Uint32Array(2));"),
                        "more dynamic offsets than the data holds"));
    // All refusals above share this one check: had any of them reached the command buffer, its
    // bind would appear in this flush.
    EXPECT_TRUE(commands().empty());
}

TEST_P(GfxObjectBindingTest, RenderPassFormsPadColoursAndRefuseWhatTheyLack) {
    run(PASS);
    // One Color object: the list form fails (logged), the single-colour form records.
    const std::vector<std::string> single = logOf(
        "cmd.beginRenderPass(rp, fb, {x: 0, y: 0, width: 4, height: 4}, "
        "new gfx.Color(0, 1, 0, 1), 1, 0);");
    // The warning is expected even though the call succeeds. The list overload is tried first and
    // logs its failure, then the single-colour overload takes the object, and its command is the
    // first of the three compared below.
    EXPECT_TRUE(hasLine(single, NOT_A_VECTOR)) << joined(single);
    EXPECT_TRUE(hasLine(single, "js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_2"))
        << joined(single);
    // An empty colour list and null colours are both accepted although the pass has one colour
    // attachment. Secondaries may be an empty list, or null with a count of 0, and both record
    // zero secondaries.
    run("cmd.beginRenderPass(rp, fb, {x: 0, y: 0, width: 4, height: 4}, [], 1, 0, []);"
        "cmd.beginRenderPass(rp, fb, {x: 1, y: 2, width: 3, height: 4}, null, 0.5, 3, null, 0);");
    EXPECT_EQ(commands(),
              (std::vector<std::string>{
                  "beginRenderPass area=0,0,4x4 depth=1.000000 stencil=0 secondaries=0",
                  "beginRenderPass area=0,0,4x4 depth=1.000000 stencil=0 secondaries=0",
                  "beginRenderPass area=1,2,3x4 depth=0.500000 stencil=3 secondaries=0"}));

    struct Refused {
        const char* code;
        const char* line;
    };
    // The cases cover a missing pass or framebuffer, a null entry among the secondaries, a count
    // of 2 with no list behind it, and a list handed to the form that also takes a count. That
    // last form accepts null with count 0 in the call above, but not an empty array.
    const Refused refused[] = {
        {"cmd.beginRenderPass(null, fb, {}, [], 1, 0);", "no render pass or framebuffer"},
        {"cmd.beginRenderPass(rp, undefined, {}, [], 1, 0);", "no render pass or framebuffer"},
        {"cmd.beginRenderPass(rp, fb, {}, [], 1, 0, [null]);",
         "a secondary command buffer is null"},
        {"cmd.beginRenderPass(rp, fb, {}, null, 1, 0, null, 2);",
         "secondary command buffers counted but not given"},
        {"cmd.beginRenderPass(rp, fb, {}, null, 1, 0, [], 0);",
         "js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_0"},
    };
    for (const Refused& r : refused) {
        const std::vector<std::string> lines = logOf(r.code);
        EXPECT_TRUE(hasLine(lines, r.line)) << r.code << "\n" << joined(lines);
        // A specific reason alone is not enough: each refusal must also end overload resolution,
        // so that the script call fails as a whole.
        EXPECT_TRUE(hasLine(lines, NO_FORM)) << r.code;
    }
    EXPECT_TRUE(commands().empty());
}

TEST_P(GfxObjectBindingTest, DrawBarriersAndCustomCommands) {
    run("var ia = device.createInputAssembler({}); ia.vertexCount = 7; ia.vertexOffset = -1;");
    // Vertex offsets are unsigned 32-bit values, so -1 wraps to 4294967295. Comparing `drawInfo`
    // with itself checks that two reads return the same script object and not a new copy each
    // time.
    EXPECT_EQ(json("return [ia.vertexOffset, ia.drawInfo === ia.drawInfo];"), "[4294967295,true]");
    // Assigning a record replaces it completely: fields it does not name return to 0, so the
    // vertexCount of 7 and the wrapped offset set earlier are gone, and only indexCount is 6.
    run("ia.drawInfo = {indexCount: 6}; cmd.draw(ia);");
    EXPECT_EQ(json("return [ia.vertexCount, ia.indexCount, ia.vertexOffset];"), "[0,6,0]");
    EXPECT_TRUE(hasLine(logOf("cmd.draw(null);"), "js_ks_gfx_CommandBuffer_draw"));

    run("var b = device.getGeneralBarrier({}); cmd.pipelineBarrier(b);"
        "cmd.pipelineBarrier(b, null, null, 0, null, null, 0);"
        "cmd.pipelineBarrier(b, [], [], [], []);");
    const std::vector<std::string> recorded = commands();
    ASSERT_EQ(recorded.size(), 4U); // the draw and three barriers
    // The barriers are compared with one another instead of with fixed text, because the point is
    // that null lists, empty lists and omitted lists record the same thing.
    EXPECT_EQ(recorded[1], recorded[2]);
    EXPECT_EQ(recorded[2], recorded[3]);
    // A buffer barrier given without its buffer, and a count of 1 given without a list, are each
    // refused with one line, hence the count of 2.
    const std::vector<std::string> refused = logOf(
        "cmd.pipelineBarrier(b, [device.getBufferBarrier({})], [], [], []);"
        "cmd.pipelineBarrier(b, null, null, 1, null, null, 0);");
    EXPECT_EQ(countLines(refused, NO_FORM), 2U) << joined(refused);

    // Neither a callback that throws nor a null one stops the command from being recorded. The
    // number 5 is refused, so the final flush holds two custom commands and not three.
    EXPECT_EQ(json("return [cmd.customCommand(() => { throw 1; }), cmd.customCommand(null)];"),
              "[null,null]");
    EXPECT_TRUE(hasLine(logOf("cmd.customCommand(5);"), "js_ks_gfx_CommandBuffer_customCommand"));
    EXPECT_EQ(commands(), (std::vector<std::string>{"customCommand", "customCommand"}));
}

TEST_P(GfxObjectBindingTest, DeviceObjectsAndLists) {
    // The device and its two records keep one script object each, so identity comparison works in
    // scripts. An out-of-range format such as 500 reports no features instead of failing.
    EXPECT_EQ(json("return [gfx.DeviceManager.create() === device, "
                   "gfx.DeviceManager.create({}) === device, device.hasFeature(10), "
                   "device.getFormatFeatures(500), device.memoryStatus === device.memoryStatus, "
                   "device.capabilities === device.capabilities];"),
              "[true,true,false,0,true,true]");
    // Equal records give the same cached sampler from the device, while `new gfx.Sampler` makes a
    // separate object with an equal hash. Scripts may compare hashes to find equal samplers, but
    // not object identity across the two routes.
    EXPECT_EQ(json("const s = device.getSampler({minFilter: 1}); "
                   "return [s === device.getSampler({minFilter: 1}), s.info.minFilter, "
                   "new gfx.Sampler({minFilter: 1}).hash === gfx.Sampler.computeHash({minFilter: "
                   "1}), new gfx.Sampler({minFilter: 1}) !== s];"),
              "[true,1,true,true]");
    // This is the first swapchain of the test, so the list has exactly one entry, and that entry
    // is the same script object the creation returned.
    EXPECT_EQ(json("const sc = device.createSwapchain({width: 4, height: 4}); "
                   "const all = device.getSwapchains(); return [all.length, all[0] === sc];"),
              "[1,true]");

    // Lists with null entries, counts without lists and a null query pool stop before the
    // device.
    CallLog::clear();
    const std::vector<std::string> refused = logOf(
        "device.flushCommands([cmd, null]); device.flushCommands(null, 2);"
        "device.acquire([null]); device.getQueryPoolResults(null);"
        "device.queue.submit({}, 1); device.queue.submit([null]);");
    // Six calls are made but five lines are expected: the null query pool is reported by a message
    // of its own, checked on the next line.
    EXPECT_EQ(countLines(refused, NO_FORM), 5U) << joined(refused);
    EXPECT_TRUE(hasLine(refused, "js_ks_gfx_Device_getQueryPoolResults: no query pool"));
    // Checking for absent calls needs the wait first, because behind the agent a call that slipped
    // through might not be logged yet.
    sync();
    EXPECT_FALSE(calls("Device.acquire 1"));
    EXPECT_FALSE(calls("Device.getQueryPoolResults"));
    EXPECT_FALSE(calls("Queue.submit"));
}

TEST_P(GfxObjectBindingTest, CollectedWrappersReleaseWhatTheyOwn) {
    // The function scope leaves no global holding the objects, so a collection can take all of
    // their wrappers once it returns.
    run("(() => { device.createSwapchain({width: 4, height: 4}); device.createShader({}); "
        "device.createQueryPool({}); device.getSampler({mipFilter: 1}); })();");
    // Read before the collection, this shows that the swapchain did exist, which gives the empty
    // list afterwards its meaning.
    EXPECT_EQ(_device->getSwapchains().size(), 1U);
    collectGarbage();
    sync();
    EXPECT_TRUE(_device->getSwapchains().empty()); // the list forgot the deleted swapchain
    // The cached sampler lives on in the device.
    EXPECT_EQ(json("return device.getSampler({mipFilter: 1}).info.mipFilter;"), "1");
}

TEST_P(GfxObjectBindingTest, ViewsKeepWhatTheyViewAlive) {
    // Sources reachable only through their views, made by both creation and initialize.
    run("(() => {"
        "  globalThis.texView = device.createTexture({texture: device.createTexture("
        "      {format: 35, width: 4, height: 4, usage: 2}, false), format: 35}, true);"
        "  globalThis.bufView = device.createBuffer({buffer: device.createBuffer({size: 64},"
        "      false), offset: 16, range: 32}, true);"
        "  globalThis.later = device.createTexture({format: 35, width: 2, height: 2}, false);"
        "  later.initialize({texture: device.createTexture({format: 35, width: 4, height: 4},"
        "      false), format: 35}, true);"
        "})();");
    // The sources have no script references left by now, so a view that did not hold its source
    // would cause a deletion here.
    collectDeletingNothing();
    EXPECT_EQ(json("return [texView.viewInfo.texture.width, later.viewInfo.texture.width];"),
              "[4,4]");
    // The sizes fit the views exactly: the buffer view covers 32 bytes, from 16 to 48 of a 64-byte
    // buffer, and 4x4 texels of this format take 64 bytes. Both calls go through the views after
    // the collection, so they need living sources.
    run("bufView.update(new Uint8Array(32));"
        "device.copyBuffersToTexture([new Uint8Array(64)], texView,"
        "    [{texExtent: {width: 4, height: 4}}]);");
    sync();
    EXPECT_TRUE(calls("Buffer.update 32"));
    EXPECT_TRUE(calls("Device.copyBuffersToTexture"));

    // Once the views go, their sources go with them.
    run("texView = bufView = later = null;");
    // The log was last cleared inside collectDeletingNothing(), so the counts start there. The
    // four textures are the two views and their two sources; `later` counts once, although it was
    // initialised twice. The two buffers are the view and its source.
    collectGarbage();
    sync();
    const std::vector<std::string> logged = CallLog::names();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), std::string("Texture.delete")), 4);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), std::string("Buffer.delete")), 2);
}

// A native that names objects (a framebuffer its pass and textures, an input assembler its
// buffers, a set its layout and what is bound in it, a pipeline its shader, layout and pass)
// holds them: collecting every script object the script let go of deletes none of them, and
// they read back through their holders. A set reads back a script's own sampler while it lives
// and draws with the device's sampler of the same record, so the script's may go; the command
// buffer's queue, which the natives do not count, is kept through its holder's script object.
TEST_P(GfxObjectBindingTest, ObjectsKeepWhatTheyNameAlive) {
    // Everything that is not put on globalThis stays local to this function, so only the six
    // holders keep it reachable. The sampler and the queue are watched through WeakRef objects,
    // which observe a script object without keeping it alive.
    run("(() => {"
        "  const rp = device.createRenderPass({colorAttachments: [{format: 35}]});"
        "  const tex = device.createTexture({format: 35, width: 4, height: 4, usage: 0x12}, false);"
        "  const vb = device.createBuffer({size: 64, usage: 0x20}, false);"
        "  const ib = device.createBuffer({size: 12, usage: 0x40}, false);"
        "  const layout = device.createDescriptorSetLayout({bindings: [{binding: 0, "
        "      descriptorType: 1, count: 2}, {binding: 1, descriptorType: 16, count: 1}]});"
        "  const ubo = device.createBuffer({size: 16, usage: 0x10}, false);"
        "  const bound = device.createTexture({format: 35, width: 2, height: 2}, false);"
        "  const sampler = new gfx.Sampler({minFilter: 1});"
        "  const queue = device.createQueue({type: 0});"
        "  globalThis.fb = device.createFramebuffer({renderPass: rp, colorTextures: [tex]});"
        "  globalThis.ia = device.createInputAssembler({vertexBuffers: [vb], indexBuffer: ib});"
        "  globalThis.ds = device.createDescriptorSet({layout: layout});"
        "  ds.bindBuffer(0, ubo, 1); ds.bindTexture(1, bound); ds.bindSampler(1, sampler);"
        "  globalThis.pl = device.createPipelineLayout({setLayouts: [layout]});"
        "  globalThis.ps = device.createPipelineState({shader: device.createShader({}), "
        "      pipelineLayout: pl, renderPass: rp});"
        "  globalThis.cb = device.createCommandBuffer({queue: queue, type: 1});"
        "  globalThis.givenBack = ds.getSampler(1) === sampler;"
        "  globalThis.refs = [sampler, queue].map((o) => new WeakRef(o));"
        "  globalThis.alive = () => refs.map((r) => r.deref() !== undefined);"
        "})();");
    collectDeletingNothing();
    // The set returned the script's own sampler while it was alive, but does not keep that script
    // object, so the first flag is false. The queue's script object must survive because its
    // holder `cb` depends on it.
    EXPECT_EQ(json("return [givenBack, alive()];"), "[true,[false,true]]");
    // Reading each object back through its holder proves more than the absence of deletions. The
    // buffer was bound at index 1 of binding 0, hence getBuffer(0, 1) and its 16 bytes. With the
    // script's sampler gone, the set answers with the device's cached sampler of the same record.
    EXPECT_EQ(json("return [fb.colorTextures[0].width, fb.renderPass === ps.renderPass, "
                   "ia.vertexBuffers[0].size, ia.indexBuffer.size, ds.layout === "
                   "pl.getSetLayouts()[0], ds.getBuffer(0, 1).size, ds.getTexture(1).width, "
                   "ds.getSampler(1) === device.getSampler({minFilter: 1}), "
                   "cb.queue === refs[1].deref(), ps.shader !== null];"),
              "[4,true,64,12,true,16,2,true,true,true]");

    // A binding replaced, or an object made again from other records, lets go of what it named.
    run("ds.bindBuffer(0, null, 1); fb.initialize({renderPass: fb.renderPass});"
        "ia.initialize({vertexBuffers: [ia.vertexBuffers[0]]});");
    CallLog::clear();
    collectGarbage();
    sync();
    EXPECT_EQ(count("Texture.delete"), 1U) << "the framebuffer's old texture";
    EXPECT_EQ(count("Buffer.delete"), 2U) << "the old index buffer and the unbound block";
    // What was not replaced must still be there: the 64-byte vertex buffer was carried over into
    // the new record, and the texture at binding 1 was not touched.
    EXPECT_EQ(json("return [ia.vertexBuffers[0].size, ds.getTexture(1).width, alive()];"),
              "[64,2,[false,true]]");

    // Once the holders go, everything they named goes with them.
    run("fb = ia = ds = pl = ps = cb = null;");
    CallLog::clear();
    collectGarbage();
    sync();
    // The framebuffer's texture, the index buffer and the uniform block went in the previous step,
    // so one texture and one buffer remain to be deleted. The queue's flag now turns false too,
    // since its holder is gone.
    EXPECT_EQ(count("Texture.delete"), 1U) << "the set's texture";
    EXPECT_EQ(count("Buffer.delete"), 1U) << "the vertex buffer";
    EXPECT_EQ(json("return alive();"), "[false,false]");
}

// A script may let go of what it bound before the commands that name it reach the backend:
// behind the agent those objects outlive the flush that runs them, and go after it.
TEST_P(GfxObjectBindingTest, WhatACommandBufferBoundOutlivesTheScriptsReferencesUntilItRuns) {
    // The three sets are bound by different overloads: without offsets, with an empty list, and
    // with a count of 0 over empty data. Each form has to keep its set alive on its own. `ia`
    // stays global because the draw is issued after the collection.
    run("(() => {"
        "  const rp = device.createRenderPass({colorAttachments: [{format: 35}]});"
        "  const fb = device.createFramebuffer({renderPass: rp, colorTextures: ["
        "      device.createTexture({format: 35, width: 4, height: 4, usage: 0x12}, false)]});"
        "  const ps = device.createPipelineState({shader: device.createShader({}), "
        "      renderPass: rp});"
        "  const layout = device.createDescriptorSetLayout({bindings: [{binding: 0, "
        "      descriptorType: 16, count: 1}]});"
        "  const sets = [0, 1, 2].map(() => device.createDescriptorSet({layout: layout}));"
        "  sets[0].bindTexture(0, device.createTexture({format: 35, width: 2, height: 2}, false));"
        "  sets[0].update();"
        "  globalThis.ia = device.createInputAssembler({vertexBuffers: ["
        "      device.createBuffer({size: 64, usage: 0x20}, false)]});"
        "  cmd.begin();"
        "  cmd.beginRenderPass(rp, fb, {x: 0, y: 0, width: 4, height: 4}, [], 1, 0);"
        "  cmd.bindPipelineState(ps); cmd.bindInputAssembler(ia);"
        "  cmd.bindDescriptorSet(0, sets[0]); cmd.bindDescriptorSet(1, sets[1], []);"
        "  cmd.bindDescriptorSet(2, sets[2], 0, new Uint32Array(0));"
        "  globalThis.refs = [rp, fb, ps, ...sets].map((o) => new WeakRef(o));"
        "})();");
    // This is the last clear in the test, so the final count of 2 covers deletions both before and
    // after the flush. That makes it hold without the agent as well, where no moment of deletion
    // is asserted.
    CallLog::clear();
    collectGarbage();
    sync();
    // The six script objects are the pass, the framebuffer, the pipeline state and the three sets.
    // All are gone, so anything that keeps the natives alive from here on is on the native side.
    EXPECT_EQ(json("return refs.map((r) => r.deref() !== undefined);"),
              "[false,false,false,false,false,false]");
    if (GetParam()) {
        EXPECT_EQ(count("Texture.delete"), 0U) << "before the flush";
    }
    // The recording is finished only after its script objects are collected, so the flush has to
    // execute binds whose arguments no script can reach any more.
    run("cmd.draw(ia); cmd.endRenderPass(); cmd.end();");
    const std::vector<std::string> recorded = commands();
    EXPECT_EQ(recorded.size(), 10U); // begin, the pass, five binds, the draw, end pass, end
    EXPECT_EQ(count("Texture.delete"), 2U) << "the framebuffer's and the set's, once run";
}

TEST_P(GfxObjectBindingTest, ScriptNumbersNeverReachADeviceAsAddresses) {
    run("var sc = device.createSwapchain({width: 4, height: 4});");
    // Each window handle route is tried with an invented value: createSurface with a number and
    // with a BigInt, creation, and initialize. That gives four equal lines, and the texture's
    // `externalRes` has a message of its own.
    const std::vector<std::string> lines = logOf(
        "sc.createSurface(4096); sc.createSurface(123n); "
        "device.createSwapchain({windowHandle: 4096}); sc.initialize({windowHandle: 64});"
        "device.createTexture({externalRes: 4096}, false);");
    EXPECT_EQ(countLines(lines, "the window handle is no system window's"), 4U) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "externalRes from a script is refused")) << joined(lines);
    EXPECT_EQ(json("return sc.getWindowHandle();"), "undefined");
    // The check behind these refusals is also called natively, with the same invented number and
    // with 0, which does not count as a window handle either.
    EXPECT_FALSE(jsb_gfx_isSystemWindowHandle(4096));
    EXPECT_FALSE(jsb_gfx_isSystemWindowHandle(0));
}

// The game view's handle as the platform layer issues it (the view's address, as on a device),
// reported by window 1 of the test window manager; the window and the view go with the fixture.
struct IssuedWindowHandle {
    // The order matters: the view has to sit in the window's root controller, and the delegate has
    // to be installed, before gameViewHandle() is asked. Only then is the handle registered with
    // the window manager, under id 1.
    IssuedWindowHandle() {
        struct Delegate final : ui::ApplicationDelegate {
            ui::Window* window() const override { return shown.get(); }
            std::shared_ptr<ui::Window> shown;
        };
        auto delegate = std::make_shared<Delegate>();
        delegate->shown = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
        auto controller = std::make_shared<ui::ViewController>();
        controller->setView(std::make_shared<ui::View>(delegate->shown->bounds()));
        delegate->shown->setRootViewController(controller);
        ui::Application::sharedApplication()->setDelegate(delegate);
        handle = ks::SystemWindow::gameViewHandle();
        manager = &kstest::systemWindows();
        manager->add(1, handle, 4, 4);
    }
    // Undoes the two process-wide changes, the manager's window and the application's delegate, so
    // that a later test does not find them.
    ~IssuedWindowHandle() {
        manager->clear();
        ui::Application::sharedApplication()->setDelegate(nullptr);
    }
    // A copy would clear the shared manager and delegate a second time when destroyed, possibly
    // while the other object is still in use.
    IssuedWindowHandle(const IssuedWindowHandle&) = delete;
    IssuedWindowHandle& operator=(const IssuedWindowHandle&) = delete;

    kstest::TestSystemWindowManager* manager{nullptr};
    uint64_t handle{0};
};

// The backend's own swapchain: behind the agent, the one the render thread drives.
const RecordingSwapchain* backendSwapchain(ks::gfx::Swapchain* swapchain) {
    // The casts are checked at run time, so a null result means that the swapchain, or the agent's
    // actor, is not a recording one. Callers must test for null before using it.
    if (auto* agent = dynamic_cast<ks::gfx::SwapchainAgent*>(swapchain)) {
        return dynamic_cast<const RecordingSwapchain*>(agent->getActor());
    }
    return dynamic_cast<const RecordingSwapchain*>(swapchain);
}

TEST_P(GfxObjectBindingTest, AnIssuedWindowHandleGoesBackAsTheBigIntAScriptReceived) {
    // Held by pointer so that the test can end the window's life midway with reset() and then try
    // the same handle again.
    std::unique_ptr<IssuedWindowHandle> issued = std::make_unique<IssuedWindowHandle>();
    ASSERT_NE(issued->handle, 0U);
    se::Value windows;
    // Exposes the test's window manager to scripts as the global `windows`, so the handle comes
    // from a script call and is not injected as a literal.
    ASSERT_TRUE(kit::pointerToScript<ks::ISystemWindowManager>(issued->manager, &windows));
    se::ScriptEngine::getInstance()->getGlobalObject()->setProperty("windows", windows);

    // The window's number makes the first swapchain; the handle that swapchain gives back is a
    // BigInt, and it makes the second swapchain and both surfaces.
    EXPECT_EQ(json("const issued = windows.getWindow(1).getWindowHandle();"
                   "globalThis.first = device.createSwapchain("
                   "    {windowHandle: issued, width: 4, height: 4});"
                   "globalThis.handle = first.getWindowHandle();"
                   "globalThis.second = device.createSwapchain("
                   "    {windowHandle: handle, width: 4, height: 4});"
                   "second.createSurface(handle); first.createSurface(second.getWindowHandle());"
                   "return [typeof handle, handle === BigInt(issued),"
                   "        second.getWindowHandle() === handle];"),
              "[\"bigint\",true,true]");
    sync();
    // Both swapchains must have received the address unchanged, so the expected pointer is rebuilt
    // from the native integer and compared with what the backend holds, not with what a script
    // reads.
    auto* const expected = reinterpret_cast<void*>(static_cast<uintptr_t>(issued->handle));
    for (const char* name : {"first", "second"}) {
        auto* swapchain = native<ks::gfx::Swapchain>(name);
        ASSERT_NE(swapchain, nullptr) << name;
        const RecordingSwapchain* backend = backendSwapchain(swapchain);
        ASSERT_NE(backend, nullptr) << name;
        EXPECT_EQ(backend->getWindowHandle(), expected) << name;
    }
    const std::vector<std::string> logged = CallLog::names();
    // The log has not been cleared since setup, so the two surface calls are all there may be:
    // making the swapchains must not log this name.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), std::string("Swapchain.createSurface")), 2);

    // Once the view is gone the platform no longer reports the handle: the same BigInt is
    // refused, and the surface keeps the handle it had.
    issued.reset();
    const std::vector<std::string> stale =
        logOf("first.createSurface(handle); device.createSwapchain({windowHandle: handle});");
    // Both createSurface and createSwapchain check again on every use. A handle that was accepted
    // earlier in the same test is refused once its view is gone.
    EXPECT_EQ(countLines(stale, "the window handle is no system window's"), 2U) << joined(stale);
    EXPECT_EQ(json("return first.getWindowHandle() === handle;"), "true");
}

TEST_P(GfxObjectBindingTest, RecordsInsideObjectsAreViewsListsAreCopies) {
    run(PASS);
    EXPECT_EQ(
        json("const info = {colorAttachments: [{format: 35}]}; "
             "return gfx.RenderPass.computeHash(info) === device.createRenderPass(info).hash;"),
        "true");
    // The attachment getter returns the same object each time and writes through it reach the
    // pass, so format reads 9 afterwards. The subpass getter returns a fresh list, so pushing onto
    // it leaves the pass with 0 subpasses.
    EXPECT_EQ(json("const d = rp.getDepthStencilAttachment(); d.format = 9; "
                   "const s = rp.getSubpasses(); s.push({}); "
                   "return [d === rp.getDepthStencilAttachment(), "
                   "rp.getDepthStencilAttachment().format, rp.getSubpasses().length];"),
              "[true,9,0]");
    EXPECT_EQ(json("const v = device.createTexture({texture: tex, format: 35}, true); "
                   "return [gfx.Texture.computeHash({texture: tex, format: 35, type: 1}) !== 0, "
                   "v.isTextureView(), v.format, v.getRaw() === v, tex.getGLTextureHandle()];"),
              "[true,true,35,true,0]");
    // A sampler record fits neither of the two overloads, so both names are logged before the
    // general refusal.
    const std::vector<std::string> sampler =
        logOf("gfx.Texture.computeHash(new gfx.SamplerInfo());");
    EXPECT_TRUE(hasLine(sampler, "js_ks_gfx_Texture_computeHash_static__SWIG_0"))
        << joined(sampler);
    EXPECT_TRUE(hasLine(sampler, "js_ks_gfx_Texture_computeHash_static__SWIG_1"))
        << joined(sampler);
    EXPECT_TRUE(hasLine(sampler, NO_FORM)) << joined(sampler);
    EXPECT_EQ(json("const p = device.createPipelineState({}); const r = p.rasterizerState; "
                   "r.cullMode = 0; return [r === p.rasterizerState, p.rasterizerState.cullMode];"),
              "[true,0]");
    // Results are 64-bit, so an id without a result still reads as the BigInt 0 and not as a
    // number. hasResult(5) is asked after getResult(5) here, and answers true in that order.
    EXPECT_EQ(json("const pool = device.createQueryPool({}); const r = pool.getResult(5); "
                   "return [typeof r, String(r), pool.hasResult(5)];"),
              "[\"bigint\",\"0\",true]");
    // The hash carries enough of the record to restore it: the six fields given here must survive
    // packing and unpacking unchanged, so each needs room in the packed form for the value used.
    EXPECT_EQ(json("const info = {minFilter: 1, magFilter: 2, mipFilter: 1, addressU: 2, "
                   "maxAnisotropy: 4, cmpFunc: 3}; const back = "
                   "gfx.Sampler.unpackFromHash(gfx.Sampler.computeHash(info)); "
                   "return Object.keys(info).every(k => back[k] === info[k]);"),
              "true");
}

// ---- the hand-written members

TEST_P(GfxObjectBindingTest, DeviceCopiesHonourOffsetsAndBounds) {
    // Each byte holds its own index, so the values copied back show directly which source offset
    // was read. A 2x2 region of this format takes 16 bytes, which leaves 4 of the 20 to spare.
    run("var tex = device.createTexture({format: 35, width: 2, height: 2}, false);"
        "var bytes = new Uint8Array(20); for (let i = 0; i < 20; ++i) bytes[i] = i;"
        "var region = {texExtent: {width: 2, height: 2, depth: 1}};");
    // From a view at a byte offset: its first byte is the source's fourth.
    run("device.copyBuffersToTexture([bytes.subarray(4)], tex, [region]);");
    EXPECT_EQ(json("const out = new ArrayBuffer(16); device.copyTextureToBuffers(tex, [out], "
                   "[region]); return Array.from(new Uint8Array(out));"),
              "[4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19]");
    // A record object and a plain object copy the same.
    run("device.copyBuffersToTexture([bytes], tex, [new gfx.BufferTextureCopy().copy(region)]);");
    // This time the target is a typed array rather than an ArrayBuffer, and the source is read
    // from its start, so the first and last bytes are 0 and 15.
    EXPECT_EQ(json("const out = new Uint8Array(16); device.copyTextureToBuffers(tex, [out], "
                   "[region]); return out[0] + ',' + out[15];"),
              "\"0,15\"");

    struct Refused {
        const char* code;
        const char* line;
    };
    // The size cases miss narrowly: subarray(8) leaves 12 of the 16 bytes needed, and the target
    // has 15. An empty source list is refused because the region names one layer. The others put a
    // wrong type in each position, and the last one calls the method on an object without a
    // native.
    const Refused refused[] = {
        {"device.copyBuffersToTexture([bytes.subarray(8)], tex, [region]);", "reads 16 bytes"},
        {"device.copyTextureToBuffers(tex, [new Uint8Array(15)], [region]);", "writes 16 bytes"},
        {"device.copyBuffersToTexture({}, tex, [region]);", "Buffers must be an array!"},
        {"device.copyBuffersToTexture([4096], tex, [region]);", CONVERSION},
        {"device.copyBuffersToTexture([bytes], new gfx.Buffer(), [region]);", CONVERSION},
        {"device.copyBuffersToTexture([bytes], 'tex', [region]);", CONVERSION},
        {"device.copyBuffersToTexture([bytes], tex, [5]);", CONVERSION},
        {"device.copyBuffersToTexture([bytes], tex, region);", NOT_A_VECTOR},
        {"device.copyBuffersToTexture([], tex, [region]);", "1 layers but 0"},
        {"cmd.copyBuffersToTexture([bytes], tex, [region]);", CONVERSION},
        {"device.copyTexImagesToTexture([{}], tex, [region]);", CONVERSION},
        {"gfx.Device.prototype.copyBuffersToTexture.call({}, [bytes], tex, [region]);",
         "Invalid Native Object"},
    };
    CallLog::clear();
    for (const Refused& r : refused) {
        const std::vector<std::string> lines = logOf(r.code);
        EXPECT_TRUE(hasLine(lines, r.line)) << r.code << "\n" << joined(lines);
    }
    // Behind the agent, a copy that got past the checks might still be queued, so the wait comes
    // before the two negative checks.
    sync();
    EXPECT_FALSE(calls("Device.copyBuffersToTexture"));
    EXPECT_FALSE(calls("Device.copyTextureToBuffers"));

    // The command buffer's form takes record objects only.
    run("cmd.copyBuffersToTexture([bytes], tex, [new gfx.BufferTextureCopy().copy(region)]);");
    EXPECT_EQ(
        commands(),
        (std::vector<std::string>{"copyBuffersToTexture {level 0 layer 0+1 at 0,0 size 2x2}"}));
}

TEST_P(GfxObjectBindingTest, CreationUpdateAndExecute) {
    // An empty texture record still gets usable defaults: type 1 and one layer, one level and one
    // sample, with width and height 0. A buffer view reports its range of 32 as its size, not the
    // source's 64.
    EXPECT_EQ(json("const b = device.createBuffer({size: 64}, false); "
                   "const v = device.createBuffer({buffer: b, offset: 16, range: 32}, true); "
                   "const t = device.createTexture({}, false); "
                   "return [b.size, b.stride, v.isBufferView(), v.size, t.info.type, t.width, "
                   "t.height, t.info.layerCount, t.info.levelCount, t.info.samples];"),
              "[64,1,true,32,1,0,0,1,1,1]");
    EXPECT_EQ(json("return [gfx.Texture.prototype.initialize.call("
                   "device.createTexture({}, false), {width: 2}, false)];"),
              "[true]"); // the hand-written initialize answers true

    run("var buf = device.createBuffer({size: 32}, false);");
    CallLog::clear();
    // Four floats are 16 bytes, the whole array by default. The second argument is a byte count,
    // not a number of elements, so 8 uploads half of the array.
    run("buf.update(new Float32Array(4)); buf.update(new Float32Array(4), 8);");
    sync();
    EXPECT_TRUE(calls("Buffer.update 16"));
    EXPECT_TRUE(calls("Buffer.update 8"));
    // Each call asks for more than there is or names no buffer: 17 bytes of 16, 64 bytes into a
    // 32-byte buffer (once per update route), two command buffers from a list of one, and the
    // number 5 as a buffer.
    const std::vector<std::string> refused = logOf(
        "buf.update(new Float32Array(4), 17); buf.update(new Float32Array(16));"
        "cmd.execute([cmd], 2); cmd.updateBuffer(5, new Uint8Array(4));"
        "cmd.updateBuffer(buf, new Uint8Array(64));");
    EXPECT_EQ(countLines(refused, CONVERSION), 4U) << joined(refused);
    EXPECT_TRUE(hasLine(refused, "Invalid Native Object")) << joined(refused);
    run("var second = device.createCommandBuffer({queue: device.queue, type: 1});"
        "cmd.updateBuffer(buf, new Uint8Array(4)); cmd.execute([second], 1);");
    // The comparison covers the refused calls on `cmd` too, since they came after setup's clear
    // and no flush ran in between.
    EXPECT_EQ(commands(), (std::vector<std::string>{"updateBuffer 4", "execute 1"}));
}

TEST_P(GfxObjectBindingTest, DescriptorSetBindsReportTheDirtyFlag) {
    run("var layout = device.createDescriptorSetLayout({bindings: [{binding: 0, descriptorType: "
        "1, count: 2}, {binding: 1, descriptorType: 16, count: 1}]});"
        "var ds = device.createDescriptorSet({layout: layout});"
        "var buf = device.createBuffer({size: 16, usage: 0x10}, false);"
        "var tex = device.createTexture({format: 35, width: 2, height: 2}, false);");
    // The result tells whether the set is dirty, not whether this bind changed it: repeating the
    // same bind still answers true until an update clears the flag. Index 1 had nothing bound
    // before, so binding there makes the set dirty again in both arrangements.
    EXPECT_EQ(json("const first = ds.bindBufferJSB(0, buf, 0); const again = "
                   "ds.bindBufferJSB(0, buf, 0); ds.update(); return [first, again, "
                   "ds.bindBufferJSB(0, buf, 0), ds.bindBufferJSB(0, buf, 1)];"),
              // The agent's update clears the flag; the Empty device's does nothing.
              GetParam() ? "[true,true,false,true]" : "[true,true,true,true]");
    // Leaving out the index means index 0. An unknown binding and an index beyond the binding's
    // count of 2 both give null, not an error.
    EXPECT_EQ(json("return [ds.getBuffer(0) === ds.getBuffer(0, 0), ds.getBuffer(0) === buf, "
                   "ds.getBuffer(7), ds.getBuffer(0, 5)];"),
              "[true,true,null,null]");
    // The flags of a texture bind reach the set: three arguments bind with none, four with the
    // flags given, the script form too.
    CallLog::clear();
    run("ds.bindTexture(1, tex, 0); ds.bindTexture(1, null, 0, 4); ds.bindTexture(1, tex, 0, 4);"
        "ds.bindTextureJSB(1, null, 0, 8);");
    // The last bind in the sequence passes null, so the slot must read back empty although a
    // texture was bound just before.
    EXPECT_EQ(json("return ds.getTexture(1);"), "null");
    // These sit on either side of the accepted argument counts: one argument is too few and five
    // are too many.
    for (const char* code : {"ds.bindTexture(1);", "ds.bindTexture(1, tex, 0, 4, 5);"}) {
        EXPECT_TRUE(hasLine(logOf(code), NO_FORM)) << code;
    }
}

TEST_P(GfxObjectBindingTest, CachedObjectsWrappersEmptyWhenTheDeviceIsDestroyed) {
    run("var sampler = device.getSampler({minFilter: 1}); var barrier = "
        "device.getGeneralBarrier({}); var own = new gfx.Sampler({minFilter: 1}); "
        "var commands = device.commandBuffer; var queue = device.queue;");
    // Raised before the script runs, so TearDown() skips its own destroy() but still deletes the
    // device object.
    _destroyedByScript = true;
    run("device.destroy();");
    // Nothing reads the deleted caches or the device's own command buffer and queue (the device
    // deletes them outright); a script's own sampler is untouched.
    EXPECT_EQ(json("return [sampler.info, sampler.hash, barrier.hash, own.info.minFilter, "
                   "commands.type, queue.type];"),
              "[null,null,null,1,null,null]");
}

} // namespace gfx_object_binding_test

namespace gfx_object_binding_test {

// Tests written for the base fixture are not repeated here, because a parameterised test belongs
// to the fixture it names. Such a derived fixture also needs an instantiation of its own.
class GfxLimitsBindingTest : public GfxObjectBindingTest {
protected:
    // Base SetUp() reads the flag, and the constructor is the last place where it can be set
    // without overriding that method.
    GfxLimitsBindingTest() { _smallLimits = true; }
};

INSTANTIATE_TEST_SUITE_P(Devices, GfxLimitsBindingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("BehindAgent") : std::string("Direct");
                         });

TEST_P(GfxLimitsBindingTest, SizesPastTheDeviceLimitsAreRefusedAndChangeNothing) {
    // 0xFFFFFFFF is the largest 32-bit size, 4294967295, far past the limit of 1048576, so
    // arithmetic on it could wrap. The width of 4097 is one past the texture limit of 4096, and
    // the resize exceeds it in height alone.
    const std::vector<std::string> log = logOf(
        "var huge = device.createBuffer({size: 0xFFFFFFFF}, false);"
        "var buf = device.createBuffer({size: 64}, false); buf.resize(0xFFFFFFFF);"
        "var wide = device.createTexture({format: 35, width: 4097, height: 4, usage: 2}, false);"
        "var tex = device.createTexture({format: 35, width: 4, height: 4, usage: 2}, false);"
        "tex.resize(4, 8192);");
    EXPECT_TRUE(hasLine(log,
                        "Buffer refused: 4294967295 bytes exceed the device's buffer "
                        "limit of 1048576"))
        << joined(log);
    EXPECT_TRUE(hasLine(log,
                        "Buffer resize refused: 4294967295 bytes exceed the device's "
                        "buffer limit of 1048576"))
        << joined(log);
    EXPECT_TRUE(hasLine(log, "Texture refused: 4097x4x1 exceeds the device's texture size of 4096"))
        << joined(log);
    EXPECT_TRUE(hasLine(log, "Texture refused: 4x8192x1 exceeds the device's texture size of 4096"))
        << joined(log);
    // The refused objects stay as made, uninitialised.
    EXPECT_EQ(json("return [huge.size, buf.size, wide.width, tex.width, tex.height];"),
              "[0,64,0,4,4]");
}

} // namespace gfx_object_binding_test
