/*
 * Drives the script bindings of the middleware module through short JavaScript snippets and
 * compares what the script sees with the state of the native objects behind it. Snippets passed to
 * run, logOf and native leave their var names global, so later steps of a test can use the same
 * objects, while those passed to json are function bodies whose result comes back as JSON text. In
 * that text an undefined array entry shows as null, so some checks use typeof or === to tell the
 * two apart. Refused calls are judged by the logged lines and by the old native state staying as
 * it was. The last fixture keeps ArrayBuffers in script while the native memory behind them moves
 * or is let go.
 */
#include "kestrel/assets/Texture2D.h"
#include "kestrel/bindings/auto/jsb_2d_auto.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_editor_support_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/manual/jsb_geometry_manual.h"
#include "kestrel/bindings/manual/jsb_kestrel_manual.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/editor-support/IOTypedArray.h"
#include "kestrel/editor-support/MiddlewareManager.h"
#include "kestrel/editor-support/SharedBufferManager.h"
#include "kestrel/editor-support/SpriteFrame.h"
#include "kestrel/editor-support/Texture2D.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <functional>
#include <string>
#include <vector>

// The middleware classes on "middleware": textures and their callbacks and real texture, sprite
// frames, shared buffers that grow under the script, and the process-wide manager.

namespace middleware_binding_test {

class MiddlewareBindingTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    MiddlewareBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_gfx, register_all_scene,
                              register_all_assets, register_all_editor_support};
    }
    // The manager belongs to the process, not to the script engine, so it is destroyed here or the
    // next test would find this one's buffers and flags. It goes before the base teardown runs.
    void TearDown() override {
        ks::middleware::MiddlewareManager::destroyInstance();
        kstest::BindingSnippets<kstest::RenderCoreTest>::TearDown();
    }
    static void expectProcessingError(const std::vector<std::string>& lines) {
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    }
};

// The start value is read, not assumed, because earlier calls in the process may have moved the
// counter. With first = 5, the loop's 255 calls end at last = 4, so (4 + 1) % 256 is 5 again and
// the next call must return 5.
TEST_F(MiddlewareBindingTest, ModuleIdsCountRoundEvery256Calls) {
    // One counter for the process: each call is one more, modulo 256.
    EXPECT_EQ(json("const first = middleware.MiddlewareManager.generateModuleID(); let last = "
                   "first; let steps = true; for (let i = 1; i < 256; ++i) { const id = "
                   "middleware.MiddlewareManager.generateModuleID(); steps = steps && id === "
                   "(last + 1) % 256; last = id; } return [steps, (last + 1) % 256 === first, "
                   "middleware.MiddlewareManager.generateModuleID() === first];"),
              "[true,true,true]");
}

// Asking for a view or a length of format 6 creates nothing and gives null and 0, while
// getBufferCount(9) creates the first buffer of its format. Position 4294967296 is 2^32: cut to 32
// bits it would name buffer 0, so the 0 expected there shows that large positions are not wrapped.
TEST_F(MiddlewareBindingTest, ManagerIsProcessWideAndItsWrappersAreCutOffWhenItGoes) {
    expectCases({
        {"const a = middleware.MiddlewareManager.getInstance(); return [a === "
         "middleware.MiddlewareManager.getInstance(), a.getRenderInfoMgr() === "
         "a.getRenderInfoMgr(), a.isRendering, a.isUpdating];",
         "[true,true,false,false]"},
        {"const m = middleware.MiddlewareManager.getInstance(); return [m.getVBTypedArray(6, 0), "
         "m.getIBTypedArray(6, 0), m.getVBTypedArrayLength(6, 0), m.getIBTypedArrayLength(6, "
         "0)];",
         "[null,null,0,0]"},
        // getBufferCount makes the format's buffer; positions past it stay empty.
        {"const m = middleware.MiddlewareManager.getInstance(); const n = m.getBufferCount(9); "
         "const v = m.getVBTypedArray(9, 0); return [n, v instanceof Uint8Array || "
         "ArrayBuffer.isView(v), m.getIBTypedArray(9, 0) !== null, m.getVBTypedArray(9, 5), "
         "m.getVBTypedArrayLength(9, 5), m.getVBTypedArrayLength(9, 4294967296)];",
         "[1,true,true,null,0,0]"},
        {"const m = middleware.MiddlewareManager.getInstance(); m.isRendering = true; const r = "
         "m.isRendering; m.isRendering = false; return [r, "
         "m.getRenderInfoMgr().getSharedBuffer() instanceof Uint32Array, "
         "m.getAttachInfoMgr().getSharedBuffer() instanceof Float32Array];",
         "[true,true,true]"},
    });
    // old and info stay reachable as globals, so their script objects outlive the native manager
    // and can still be called after the collection below.
    run("var old = middleware.MiddlewareManager.getInstance(); var info = "
        "old.getRenderInfoMgr(); middleware.MiddlewareManager.destroyInstance();");
    EXPECT_EQ(ks::middleware::MiddlewareManager::getInstanceIfExists(), nullptr);
    collectGarbage();
    // The old wrappers wrap nothing now: they do nothing, read undefined and say nothing.
    kstest::CapturedLog log;
    // The first four entries are undefined in script and turn into null in the JSON; the last is
    // compared with undefined in the script itself.
    EXPECT_EQ(json("return [old.isRendering, old.getBufferCount(3), old.getRenderInfoMgr(), "
                   "info.getSharedBuffer(), old.update(1) === undefined];"),
              "[null,null,null,null,true]");
    run("old.isRendering = true; old.render(1);");
    EXPECT_EQ(kstest::logLines(log.stop()), std::vector<std::string>{});
    // Neither the reads nor the writes through the old wrappers may bring a manager back to life;
    // only getInstance makes a new one, as the next check shows.
    EXPECT_EQ(ks::middleware::MiddlewareManager::getInstanceIfExists(), nullptr);
    EXPECT_EQ(json("const fresh = middleware.MiddlewareManager.getInstance(); return [fresh !== "
                   "old, fresh.isRendering, typeof fresh.getBufferCount(3)];"),
              R"([true,false,"number"])");
    // No second manager from script: it would take the first one's accessor ids.
    EXPECT_EQ(native<ks::middleware::MiddlewareManager>("var made; try { made = new "
                                                        "middleware.MiddlewareManager(); } "
                                                        "catch (e) {} made"),
              nullptr);
    // An undefined made would give [] and fail the check, so the constructor has to return an
    // object. That object wraps nothing, and its members read undefined.
    EXPECT_EQ(json("return made === undefined ? [] : [made.getBufferCount(3), made.isUpdating];"),
              "[null,null]");
}

// Kind 8 gives a Float32Array of 1024000 bytes, which is 256000 floats, so index 255999 is the
// last one. Marking both ends shows whether a growth carries the whole old block across.
TEST_F(MiddlewareBindingTest, SharedBufferGrowsUnderTheScript) {
    auto* manager = native<ks::middleware::SharedBufferManager>(
        "var calls = []; var m = new middleware.SharedBufferManager(8); var first = "
        "m.getSharedBuffer(); first[0] = 1.5; first[255999] = 2.5; m.setResizeCallback("
        "function () { calls.push([this === m, m.getSharedBuffer() !== first, "
        "m.getSharedBuffer().byteLength]); }); m");
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(json("return [first instanceof Float32Array, first.byteLength, "
                   "m.getSharedBuffer() === first];"),
              "[true,1024000,true]");
    // The appended float takes 4 bytes and writes 1.5 over the 1.5 the script put there, so now[0]
    // is the same either way. 4 + 1999996 makes 2000000 bytes, and a quarter more is 2500000.
    ks::middleware::IOTypedArray* writer = manager->writer();
    writer->appendFloat(1.5F);
    // Room for 2000000 bytes in all: a quarter more, with the old bytes.
    writer->ensureRoom(2000000 - 4, true);
    // The callback's own record shows that the new array is already in place when it runs:
    // getSharedBuffer inside it returns a different view with the new length.
    EXPECT_EQ(json("const now = m.getSharedBuffer(); return [calls, now[0], now[255999], "
                   "now.byteLength];"),
              "[[[true,true,2500000]],1.5,2.5,2500000]");

    // Undefined clears; a value of another kind is refused and keeps the callback.
    std::vector<std::string> lines = logOf("m.setResizeCallback(5);");
    expectProcessingError(lines);
    // 3200000 is beyond the 2500000 bytes there are, so this forces a second growth; a count of 2
    // proves that the refused 5 did not displace the function.
    writer->ensureRoom(3200000, true);
    EXPECT_EQ(json("return calls.length;"), "2");
    // Each pass installs a function before clearing it, so there is something to clear. One that
    // survived the last clear would add a third entry to calls at the growth below.
    for (const char* none : {"undefined", "null"}) {
        run("m.setResizeCallback(function () { calls.push(0); }); m.setResizeCallback(" +
            std::string(none) + ");");
    }
    // The last growth left about 4000000 bytes (3200000 and a quarter more), so 5000000 is sure to
    // grow the buffer again.
    writer->ensureRoom(5000000, true);
    EXPECT_EQ(json("return calls.length;"), "2");

    // These kinds name no array type, so the constructor logs an error and the script object has
    // no native manager behind it. Kind 1, the neighbour of the refused 0, is accepted further
    // down.
    for (const char* kind : {"0", "10", "-1"}) {
        lines = logOf(std::string("var bad = new middleware.SharedBufferManager(") + kind + ");");
        EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of SharedBufferManager"))
            << kind << "\n"
            << joined(lines);
        EXPECT_EQ(native<ks::middleware::SharedBufferManager>("bad"), nullptr);
    }
    // A missing argument is caught by the count check, with another message than a kind that is
    // out of range.
    lines = logOf("var none = new middleware.SharedBufferManager();");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
    EXPECT_EQ(json("return new middleware.SharedBufferManager(1).getSharedBuffer() instanceof "
                   "Int8Array;"),
              "true");
}

TEST_F(MiddlewareBindingTest, TextureTakesOnlyATextureAssetAsItsRealTexture) {
    auto* texture = native<ks::middleware::Texture2D>(
        "var t = new middleware.Texture2D(); var real = new jsb.Texture2D(); t");
    ASSERT_NE(texture, nullptr);
    expectCases({
        {"return [t.getRealTexture(), t.getPixelsWide(), t.getPixelsHigh(), "
         "t.getRealTextureIndex()];",
         "[null,0,0,0]"},
        {"t.setPixelsWide(64); t.setPixelsHigh(32); t.setRealTextureIndex(3); return "
         "[t.getPixelsWide(), t.getPixelsHigh(), t.getRealTextureIndex()];",
         "[64,32,3]"},
    });
    // The JSON null above could stand for null or undefined; typeof settles that an unset real
    // texture reads as undefined.
    EXPECT_EQ(json("return typeof t.getRealTexture();"), R"("undefined")");
    run("t.setRealTexture(real);");
    auto* real = native<ks::Texture2D>("real");
    ASSERT_EQ(texture->getRealTexture(), real);
    EXPECT_EQ(json("return t.getRealTexture() === real;"), "true");
    // Numbers and BigInts must not be taken as raw addresses, and t is a wrapped native object of
    // the wrong class. A refused value leaves the earlier texture set, which also means null and
    // undefined do not clear it.
    for (const char* other : {"4096", "4096n", "'x'", "undefined", "null", "{}", "t"}) {
        std::vector<std::string> lines = logOf(std::string("t.setRealTexture(") + other + ");");
        EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to void *")) << other;
        expectProcessingError(lines);
        EXPECT_EQ(texture->getRealTexture(), real) << other;
    }
    // The texture counts its real texture: the asset outlives its script object.
    const int32_t counted = real->getRefCount();
    run("real = null;");
    collectGarbage();
    // The count was taken while the script object was alive: one for that object and one for the
    // middleware texture. Once the script lets go, the texture's own count is what keeps the asset
    // alive.
    EXPECT_GE(counted, 2);
    EXPECT_EQ(
        json("const r = t.getRealTexture(); return [r !== null, r instanceof jsb.Texture2D];"),
        "[true,true]");
}

TEST_F(MiddlewareBindingTest, TextureParameterCallbackGetsFiveNumbers) {
    auto* texture = native<ks::middleware::Texture2D>(
        "var seen = []; var t = new middleware.Texture2D(); t.setRealTextureIndex(7); "
        "t.setTexParamCallback(function (i, a, b, c, d) { seen.push([this === t, i, a, b, c, "
        "d]); }); t");
    ASSERT_NE(texture, nullptr);
    // The callback gets the real texture index, 7, in front of the four sampling values.
    texture->applySampling({1, 2, 3, 4});
    EXPECT_EQ(json("return seen;"), "[[true,7,1,2,3,4]]");
    std::vector<std::string> lines = logOf("t.setTexParamCallback(5);");
    expectProcessingError(lines);
    texture->applySampling({1, 2, 3, 4});
    // The second entry shows that the refused 5 left the old function in place; after undefined
    // the count stays at 2.
    EXPECT_EQ(json("return seen.length;"), "2");
    run("t.setTexParamCallback(undefined);");
    texture->applySampling({1, 2, 3, 4});
    EXPECT_EQ(json("return seen.length;"), "2");
}

TEST_F(MiddlewareBindingTest, SpriteFrameFormsOfTwoAndFiveArguments) {
    auto* frame = native<ks::middleware::SpriteFrame>(
        "var t = new middleware.Texture2D(); var f = new middleware.SpriteFrame(); "
        "f.initWithTexture(t, {x: 1, y: 2, width: 30, height: 40}); f");
    ASSERT_NE(frame, nullptr);
    // The form with two arguments takes the original size from the rect, here 30 by 40, and leaves
    // the frame not rotated.
    EXPECT_EQ(frame->getRectInPixels().width, 30.0F);
    EXPECT_EQ(frame->getOriginalSizeInPixels().height, 40.0F);
    EXPECT_FALSE(frame->isRotated());
    EXPECT_EQ(json("return [f.getTexture() === t, new middleware.SpriteFrame().getTexture()];"),
              "[true,null]");
    // A null texture is allowed here, and the number 1 is accepted as true for the rotated flag.
    // The offset and original size now come from the arguments instead of the rect.
    EXPECT_EQ(json("return f.initWithTexture(null, {x: 0, y: 0, width: 2, height: 2}, 1, "
                   "{x: 3, y: 4}, {width: 5, height: 6});"),
              "true");
    EXPECT_TRUE(frame->isRotated());
    EXPECT_EQ(frame->getOffsetInPixels().y, 4.0F);
    EXPECT_EQ(frame->getOriginalSizeInPixels().width, 5.0F);
    EXPECT_EQ(frame->getTexture(), nullptr);

    // Three arguments match neither form. As there is more than one valid count, the message names
    // none as expected.
    std::vector<std::string> lines = logOf("f.initWithTexture(t, {x: 0, y: 0}, true);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 3")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    // The count fits but the last argument is no size. The failed conversion is logged first, then
    // the call ends as if no form had matched, so the count message appears for 5 arguments too.
    lines =
        logOf("f.initWithTexture(t, {x: 0, y: 0, width: 1, height: 1}, false, {x: 0, y: 0}, 5);");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to Size failed!")) << joined(lines);
    expectProcessingError(lines);
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 5")) << joined(lines);
    // The width of 5 from the earlier call is still there, so the refused call did not change the
    // original size.
    EXPECT_EQ(frame->getOriginalSizeInPixels().width, 5.0F);

    auto* made = native<ks::middleware::SpriteFrame>(
        "var made = middleware.SpriteFrame.createWithTexture(t, {x: 0, y: 0, width: 8, height: "
        "9}); made");
    ASSERT_NE(made, nullptr);
    // One count while the script object is alive means the factory left no extra reference behind,
    // which would keep the frame from ever being freed.
    EXPECT_EQ(made->getRefCount(), 1);
    EXPECT_EQ(made->getRectInPixels().height, 9.0F);
    EXPECT_EQ(json("const five = middleware.SpriteFrame.createWithTexture(t, {x: 0, y: 0, "
                   "width: 8, height: 9}, true, {x: 1, y: 1}, {width: 2, height: 2}); return "
                   "[made.getTexture() === t, five instanceof middleware.SpriteFrame, "
                   "five.getTexture() === t];"),
              "[true,true,true]");
    // f lost its texture in the five-argument call with null, so a texture found on it now comes
    // from setTexture.
    run("f.setTexture(t); made.setTexture(null);");
    EXPECT_NE(frame->getTexture(), nullptr);
    EXPECT_EQ(made->getTexture(), nullptr);
}

// Every member that hands a script an ArrayBuffer over native memory, against the moves and
// frees of that memory: the buffer a script keeps is detached (byteLength 0) or still maps live
// memory with the bytes it had, never the freed block.
class NativeMemoryBufferTest : public MiddlewareBindingTest {
protected:
    // Assigning replaces the base fixture's list, so its entries are repeated here along with
    // geometry, 2d and the manual bindings. Each manual registration follows the auto one of the
    // same module.
    NativeMemoryBufferTest() {
        _registerCallbacks = {
            register_all_kestrel,         register_all_kestrel_manual, register_all_gfx,
            register_all_scene,           register_all_scene_manual,   register_all_geometry,
            register_all_geometry_manual, register_all_assets,         register_all_2d,
            register_all_editor_support};
    }
};

TEST_F(NativeMemoryBufferTest, BuffersOverMovedOrFreedMemoryAreDetachedOrStayValid) {
    // The check script returns the number 0 for a detached buffer, and this is its JSON text.
    constexpr const char* DETACHED = "0";
    const std::function<void()> nothing = [] {};
    // Looks up m when it is called, since the row's script creates it only then. 3000000 bytes
    // exceed the 1024000 the buffer starts with, so the block has to be replaced.
    const auto growShared = [] {
        se::Value value = run("m");
        auto* manager =
            value.toObject()->findTypedPrivateData<ks::middleware::SharedBufferManager>();
        ASSERT_NE(manager, nullptr);
        manager->writer()->ensureRoom(3000000, true);
    };
    struct Row {
        const char* what;
        const char* make; // sets `ab`, the script's buffer
        const char* move; // script that moves or frees the memory behind it
        std::function<void()> nativeMove;
        const char* expected; // ab.byteLength and, while it is valid, its first floats
    };
    // The spline holds a single knot of three floats, so ab covers 12 bytes. s stays global for
    // the row's second script to change or drop.
    const char* knot =
        "var s = new ns.Spline(0, [{x: 1, y: 2, z: 3}]); "
        "var ab = s.getKnot(0).underlyingData();";
    // Changes to the knot list must detach the buffer, but setKnot writes into the same memory and
    // ab sees 4, 4, 4. Letting a spline or math object go leaves its bytes readable through ab,
    // whereas the node, entity and draw info blocks are detached with their owner. For the sphere,
    // from = 4 skips 16 bytes and reads 4, 1, 2: the last constructor argument, then the first
    // two. The grown shared buffer keeps its old block of 1024000 bytes for ab.
    const std::vector<Row> rows = {
        {"knot, 100 added", knot, "for (let i = 0; i < 100; ++i) s.addKnot({x: i, y: 0, z: 0});",
         nothing, DETACHED},
        {"knot, inserted", knot, "s.insertKnot(0, {x: 9, y: 9, z: 9});", nothing, DETACHED},
        {"knot, removed", knot, "s.removeKnot(0);", nothing, DETACHED},
        {"knot, set anew", knot, "s.setKnots([{x: 5, y: 5, z: 5}]);", nothing, DETACHED},
        {"knot, cleared", knot, "s.clearKnots();", nothing, DETACHED},
        {"knot, mode and knots", knot, "s.setModeAndKnots(1, []);", nothing, DETACHED},
        {"knot, copied over", knot, "ns.Spline.copy(s, new ns.Spline());", nothing, DETACHED},
        {"knot, spline let go", knot, "s = null;", nothing, "[12,1,2,3]"},
        {"knot, written in place", knot, "s.setKnot(0, {x: 4, y: 4, z: 4});", nothing,
         "[12,4,4,4]"},
        {"Vec3 let go", "var ab = new jsb.Vec3(1, 2, 3).underlyingData();", "", nothing,
         "[12,1,2,3]"},
        {"Vec2 let go", "var ab = new jsb.Vec2(1, 2).underlyingData();", "", nothing, "[8,1,2]"},
        {"Vec4 let go", "var ab = new jsb.Vec4(1, 2, 3, 4).underlyingData();", "", nothing,
         "[16,1,2,3]"},
        {"Quat let go", "var ab = new jsb.Quat(1, 2, 3, 4).underlyingData();", "", nothing,
         "[16,1,2,3]"},
        {"Mat3 let go", "var ab = new jsb.Mat3().underlyingData();", "", nothing, "[36,1,0,0]"},
        {"Mat4 let go", "var ab = new jsb.Mat4().underlyingData();", "", nothing, "[64,1,0,0]"},
        {"sphere let go", "var ab = new ns.Sphere(1, 2, 3, 4).underlyingData(); from = 4;", "",
         nothing, "[32,4,1,2]"},
        {"AABB let go", "var ab = new ns.AABB(1, 2, 3, 4, 5, 6).underlyingData(); from = 4;", "",
         nothing, "[48,1,2,3]"},
        {"node's block, node let go",
         "var n = new jsb.Node('n'); var ab = n._initAndReturnSharedBuffer();", "n = null;",
         nothing, DETACHED},
        {"entity's block, entity let go",
         "var e = new n2d.RenderEntity(0); var ab = e.getEntitySharedBufferForJS();", "e = null;",
         nothing, DETACHED},
        {"draw info's block, draw info let go",
         "var d = new n2d.RenderDrawInfo(); var ab = d.getAttrSharedBufferForJS();", "d = null;",
         nothing, DETACHED},
        {"middleware shared buffer, grown",
         "var m = new middleware.SharedBufferManager(8); var ab = m.getSharedBuffer().buffer; "
         "new Float32Array(ab).set([1, 2, 3]);",
         "", growShared, "[1024000,1,2,3]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Reset for each row, or the 4 set by the sphere and AABB rows would carry over to the
        // rows after them.
        run("var from = 0;"); // the first float a row reads
        run(row.make);
        run(row.move);
        row.nativeMove();
        // The second pass can take objects that became unreachable only when the first one
        // released their holders.
        collectGarbage();
        collectGarbage();
        // The length is tested first because making a Float32Array over a detached buffer throws.
        // slice stops at the end of the data, so the 8 bytes of a Vec2 give two floats, not three.
        EXPECT_EQ(json("if (ab.byteLength === 0) return 0; "
                       "return [ab.byteLength, ...new Float32Array(ab).slice(from, from + 3)];"),
                  row.expected);
        // Drops the row's objects and its buffer, so that no row holds memory while the next one
        // runs.
        run("ab = s = n = m = e = d = undefined;");
    }
}

} // namespace middleware_binding_test
