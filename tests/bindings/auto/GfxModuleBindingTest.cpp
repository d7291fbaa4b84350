#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/renderer/gfx-base/GFXDef-common.h"
#include "tests/support/bindings/BindingHarness.h"

#include <string>
#include <vector>

// The "gfx" module as a whole: its registration, and the render-pass, barrier, layout,
// pipeline-state and info records with the conversions between them and the graphics objects.

namespace gfx_module_binding_test {

using kstest::BindingTest;

class GfxModuleBindingTest : public BindingTest {
protected:
    GfxModuleBindingTest() { _registerCallbacks = {register_all_kestrel, register_all_gfx}; }
    // A snippet's value as JSON text ("undefined" for undefined).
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
    static constexpr const char* CONVERSION_LINE = "Error processing arguments";
};

TEST_F(GfxModuleBindingTest, RegistersEightyFiveClassesWithTheObjectsUnderGFXObject) {
    EXPECT_EQ(json("const n = Object.getOwnPropertyNames(gfx); return [n.length, n[0], n[56], "
                   "n[57], n[63], n[64], n[83], n[84]];"),
              "[85,\"Size\",\"PipelineStateInfo\",\"CommandBufferInfo\",\"DynamicStates\","
              "\"GFXObject\",\"Device\",\"DeviceManager\"]");
    // The eighteen device objects share GFXObject's prototype; the device and its manager not.
    EXPECT_EQ(json("return Object.getOwnPropertyNames(gfx).filter(k => "
                   "Object.getPrototypeOf(gfx[k].prototype) === gfx.GFXObject.prototype).length;"),
              "18");
    // No script constructor makes a graphics object: the instance wraps nothing (a sampler
    // needs its info; the stateless device manager alone constructs without arguments).
    for (const char* name : {"Buffer", "Texture", "Sampler", "Device"}) {
        se::Value made = run(std::string("new gfx.") + name + "()");
        ASSERT_TRUE(made.isObject()) << name;
        EXPECT_EQ(made.toObject()->getPrivateObject(), nullptr) << name;
    }
    EXPECT_TRUE(run("new gfx.Buffer() instanceof gfx.GFXObject").toBoolean());
}

TEST_F(GfxModuleBindingTest, AnExistingNamespaceIsReusedAndAFailingClassIsSkipped) {
    // A "gfx" made before the module registers (here: again, on a fresh object) keeps its own
    // properties; a class that cannot be installed is logged and the others still register.
    run("globalThis.gfx = {mine: 1}; Object.defineProperty(gfx, 'Buffer', "
        "{set() { throw new Error('taken'); }, configurable: true});");
    kstest::CapturedLog log;
    EXPECT_TRUE(register_all_gfx(global()));
    const auto lines = kstest::logLines(log.stop());
    EXPECT_TRUE(hasLine(lines, "failed to register class Buffer")) << joined(lines);
    EXPECT_EQ(countLines(lines, "failed to register class"), 1U) << joined(lines);
    EXPECT_EQ(json("const n = Object.getOwnPropertyNames(gfx); return [gfx.mine, n.length, "
                   "typeof gfx.CommandBuffer, typeof gfx.DeviceManager, typeof gfx.Buffer];"),
              "[1,86,\"function\",\"function\",\"undefined\"]");
}

TEST_F(GfxModuleBindingTest, ARestartRegistersEveryClassAfresh) {
    kstest::engine()->cleanup();
    se::ClassTypeRegistry::clear();
    kstest::engine()->addRegisterCallback(register_all_kestrel);
    kstest::engine()->addRegisterCallback(register_all_gfx);
    ASSERT_TRUE(kstest::engine()->start());
    EXPECT_EQ(json("return [Object.getOwnPropertyNames(gfx).length, "
                   "new gfx.RenderPassInfo().depthStencilAttachment.sampleCount, "
                   "Object.getPrototypeOf(gfx.Queue.prototype) === gfx.GFXObject.prototype];"),
              "[85,1,true]");
}

} // namespace gfx_module_binding_test
