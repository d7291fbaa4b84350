/*
 * Drives Pass from its description to a compiled shader and checks what can be read back at each
 * stage: ids, handles, uniform memory, bound textures, hash, pipeline states and shader variants.
 * A test starts from a shared description, changes the part under test, initialises a pass and
 * then compares its getters, or the log lines captured around the call, with worked-out values.
 * Log output counts as behaviour here, so an extra or missing warning can fail a test. The classic
 * path runs while no rendering module is installed. The last two tests install one in the global
 * factory to reach the render-graph path, and set it back to null when they finish.
 */
#include "kestrel/scene/Pass.h"

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/root/Root.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/RenderCoreFixture.h"
#include "tests/support/render/TestRenderingModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::MaterialProperty;
using ks::scene::Pass;

namespace {

using kstest::TestRenderingModule;

using kstest::captureLogLines;
using kstest::withoutInfoLines;

// A root with a classic pipeline on a recording device (uniform offsets aligned to 256), the
// built-in textures and a program "p" of three blocks and two sampler-textures.
class PassTest : public kstest::RenderCoreTest {
protected:
    // A fatal assertion in the base SetUp returns from that function alone, so the failure is
    // checked here before programLib is used. The program has to be defined before a pass that
    // names "p" is initialised.
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        if (HasFatalFailure()) return;
        programLib->define(shader());
    }

    static ks::IShaderInfo shader() {
        ks::IShaderInfo s;
        s.name = "p";
        // Comes back as the part after the bar in the program key "0|100" that the hash test
        // checks.
        s.hash = 100;
        s.glsl4 = {"vert", "frag", std::nullopt};
        s.defines = {{"USE_INSTANCING", "boolean", {}, {}, {}, {}, {}},
                     {"USE_X", "boolean", {}, {}, {}, {}, {}}};
        const auto fragment = gfx::ShaderStageFlagBit::FRAGMENT;
        // Handles and sizes in the tests follow from these members. In B, colors takes floats 0 to
        // 7, mid 8 to 11, rest 12 to 23 and scale is float 24, which makes 25 floats. Adding or
        // reordering a member shifts the expected offsets, the block count and the neighbour that
        // the overflow test watches.
        s.blocks = {{0, "A", {{"tint", gfx::Type::FLOAT4, 1}}, fragment, {}},
                    {1,
                     "B",
                     {{"colors", gfx::Type::FLOAT4, 2},
                      {"mid", gfx::Type::FLOAT4, 1},
                      {"rest", gfx::Type::FLOAT4, 3},
                      {"scale", gfx::Type::FLOAT, 1}},
                     fragment,
                     {}},
                    {2, "C", {{"world", gfx::Type::MAT4, 1}}, fragment, {}}};
        // These bindings continue after the three blocks, so 3 and 4 are the numbers the texture
        // tests pass to getTexture and bindTexture.
        s.samplerTextures = {{3, "envMap", gfx::Type::SAMPLER_CUBE, 1, fragment, {}},
                             {4, "mainTexture", gfx::Type::SAMPLER2D, 1, fragment, {}}};
        return s;
    }

    // Describes a pass over "p" with one uniform default, one texture default and two aliases.
    // tintAlpha points at component 3 of tint, while lost points at a name the program does not
    // declare, so that looking it up has to fail. B, C and mainTexture get no entry and therefore
    // show the type defaults.
    static ks::IPassInfoFull info() {
        ks::IPassInfoFull i;
        i.program = "p";
        i.properties.emplace();
        ks::PassPropertyMap& props = *i.properties;
        props["tint"].type = 16;
        props["tint"].value = std::vector<float>{1, 2, 3, 4};
        props["envMap"].type = 31;
        props["envMap"].value = std::string("black");
        props["tintAlpha"].handleInfo = ks::IPropertyHandleInfo{"tint", 3, gfx::Type::FLOAT};
        props["lost"].handleInfo = ks::IPropertyHandleInfo{"nothing", 0, gfx::Type::UNKNOWN};
        return i;
    }

    // Discards whatever initialize logs. A test that checks those lines has to construct the pass
    // itself and capture around its own initialize call.
    IntrusivePtr<Pass> makePass(const ks::IPassInfoFull& description = info()) {
        IntrusivePtr<Pass> pass(new Pass(root.get()));
        captureLogLines([&] { pass->initialize(description); });
        return pass;
    }
};

TEST_F(PassTest, PassIdsOnTheClassicPath) {
    struct Case {
        std::optional<std::string> name;
        uint32_t passID;
    };
    // On this path a pass name does not have to be known: "default" and a missing name both give
    // INVALID_ID, and the pass is still created.
    const Case cases[] = {
        {"forward", 0U}, {"default", Pass::INVALID_ID}, {std::nullopt, Pass::INVALID_ID}};
    for (const Case& c : cases) {
        ks::IPassInfoFull description = info();
        description.pass = c.name;
        EXPECT_EQ(makePass(description)->getPassID(), c.passID) << c.name.value_or("none");
    }
    // Ids given in the description are taken as they are, without a name lookup. No subpass is
    // set, so getSubpassOrPassID falls back to the pass id 3. The phase string, priority and stage
    // keep their defaults even though a phase id was given.
    ks::IPassInfoFull given = info();
    given.phaseID = 2;
    given.passID = 3;
    IntrusivePtr<Pass> pass = makePass(given);
    EXPECT_EQ(pass->getPassID(), 3U);
    EXPECT_EQ(pass->getSubpassOrPassID(), 3U);
    EXPECT_EQ(pass->getPhaseString(), "default");
    EXPECT_EQ(pass->getPriority(), 128U);
    EXPECT_EQ(pass->getStage(), 100U);
}

TEST_F(PassTest, BlocksAreAlignedInOneBufferAndFilledWithDefaults) {
    IntrusivePtr<Pass> pass = makePass();
    const auto& blocks = pass->getBlocks();
    ASSERT_EQ(blocks.size(), 3U);
    // Block offsets are counted in floats, hence the factor 4 to get bytes. A is 16 bytes and B is
    // 100, so each next block starts at the next multiple of 256: 0, 256, 512.
    EXPECT_EQ(blocks[0].offset * 4, 0U);
    EXPECT_EQ(blocks[1].offset * 4, 256U);
    EXPECT_EQ(blocks[2].offset * 4, 512U);
    EXPECT_EQ(blocks[1].count, 25U);
    ASSERT_NE(pass->getRootBlock(), nullptr);
    // The CPU block ends with the last member: C starts at 512 and a mat4 is 64 bytes, giving 576.
    // The GPU buffer is rounded up to the alignment as well, giving 768.
    EXPECT_EQ(pass->getRootBlock()->byteLength(), 576U);
    ASSERT_NE(pass->getRootBuffer(), nullptr);
    EXPECT_EQ(pass->getRootBuffer()->getSize(), 768U);
    // Declared default, type defaults (identity for a mat4).
    EXPECT_EQ(std::get<ks::Vec4>(pass->getUniform(pass->getHandle("tint"))).z, 3.0F);
    // Element 5 lies on the diagonal of a 4x4 matrix in either storage order, so 1 there tells an
    // identity from a zeroed block.
    EXPECT_EQ(std::get<ks::Mat4>(pass->getUniform(pass->getHandle("world"))).m[5], 1.0F);
    EXPECT_TRUE(pass->isRootBufferDirty());

    // Initialising only fills the CPU side and leaves the root buffer dirty. update uploads it and
    // clears the flag.
    pass->update();
    EXPECT_FALSE(pass->isRootBufferDirty());
    const auto* buffer = static_cast<gfx::test::RecordingBuffer*>(pass->getRootBuffer());
    ASSERT_GE(buffer->contents.size(), 16U);
    // Block A starts at byte 0, so the first four floats of the buffer are tint and the last of
    // them is its declared w, 4.
    float uploaded[4];
    std::memcpy(uploaded, buffer->contents.data(), sizeof uploaded);
    EXPECT_EQ(uploaded[3], 4.0F);
}

TEST_F(PassTest, AUniformWithATextureNameTakesItsTypeDefault) {
    ks::IPassInfoFull description = info();
    (*description.properties)["scale"].type = 13;
    (*description.properties)["scale"].value = std::string("white"); // a malformed effect
    // Built by hand because makePass would swallow the warning this test looks for.
    IntrusivePtr<Pass> pass(new Pass(root.get()));
    const auto lines = captureLogLines([&] { pass->initialize(description); });
    EXPECT_THAT(withoutInfoLines(lines),
                testing::ElementsAre("[WARN]: Pass: uniform 'scale' of program 'p' has a texture "
                                     "name as its default"));
    // The unusable default is skipped rather than converted, so the uniform keeps the float
    // default of 0.
    EXPECT_EQ(std::get<float>(pass->getUniform(pass->getHandle("scale"))), 0.0F);
}

TEST_F(PassTest, HandlesForComponentsAndAliases) {
    IntrusivePtr<Pass> pass = makePass();
    const uint32_t mid = pass->getHandle("mid");
    // A handle packs the type from bit 26, the binding from bit 20, the element count from bit 12
    // and the offset in floats in bits 0 to 11. Here that is type 16, binding 1, one element, and
    // offset 8 because the two colors before it take eight floats.
    EXPECT_EQ(mid, (16U << 26) | (1U << 20) | (1U << 12) | 8U);
    EXPECT_EQ(Pass::getCountFromHandle(pass->getHandle("rest")), 3U);
    // A float4 at 8: component 1 is a float3 at 9; offset 3 as a float is at 11.
    EXPECT_EQ(pass->getHandle("mid", 1), (15U << 26) | (1U << 20) | (1U << 12) | 9U);
    EXPECT_EQ(pass->getHandle("mid", 3, gfx::Type::FLOAT),
              (13U << 26) | (1U << 20) | (1U << 12) | 11U);
    // An alias resolves to the same handle as asking for the component directly, so a write
    // through either name lands in the same float.
    EXPECT_EQ(pass->getHandle("tintAlpha"), pass->getHandle("tint", 3, gfx::Type::FLOAT));
    // 0 means "no handle". It is returned both for an alias whose target does not exist and for a
    // name that was never declared, so callers have to test for it before writing.
    EXPECT_EQ(pass->getHandle("lost"), 0U);
    EXPECT_EQ(pass->getBinding("lost"), Pass::INVALID_ID);
    EXPECT_EQ(pass->getBinding("colors"), 1U);
    EXPECT_EQ(pass->getHandle("unknown"), 0U);

    // An offset that leaves bits 0-11 is refused instead of corrupting the binding.
    const auto lines = captureLogLines([&] { EXPECT_EQ(pass->getHandle("tint", 0x1000), 0U); });
    // 0x1000 is 4096, the first offset that needs bit 12, which already belongs to the element
    // count.
    EXPECT_THAT(lines, testing::ElementsAre(testing::HasSubstr("does not fit handle")));
}

TEST_F(PassTest, UniformWritesStayInsideTheirBlock) {
    IntrusivePtr<Pass> pass = makePass();
    const uint32_t scale = pass->getHandle("scale");
    pass->setUniform(scale, MaterialProperty(2.5F));
    EXPECT_EQ(std::get<float>(pass->getUniform(scale)), 2.5F);

    // Array: an empty value leaves its element; values past the element count are dropped.
    const uint32_t rest = pass->getHandle("rest");
    // The handle carries a count of 3, and the three values go to floats 12, 16 and 20 of block B.
    // The empty one in the middle leaves float 16 at the zero it had from initialisation.
    pass->setUniformArray(rest, {ks::Vec4{1, 1, 1, 1}, MaterialProperty(), ks::Vec4{3, 3, 3, 3}});
    EXPECT_EQ(std::get<ks::Vec4>(pass->getUniform(rest)).x, 1.0F);
    // The offset sits in the lowest bits of the handle, so adding 4 moves on by one vec4, to the
    // next array element.
    EXPECT_EQ(std::get<ks::Vec4>(pass->getUniform(rest + 4)).x, 0.0F);
    EXPECT_EQ(std::get<ks::Vec4>(pass->getUniform(rest + 8)).x, 3.0F);
    // A fourth vec4 would start at float 24, which is scale. That is why scale was set to 2.5
    // first and is read again below.
    const auto dropped = captureLogLines([&] {
        pass->setUniformArray(rest, ks::MaterialPropertyList(4, ks::Vec4{9, 9, 9, 9}));
    });
    EXPECT_THAT(dropped, testing::ElementsAre(testing::HasSubstr("4 values for 3 elements")));
    EXPECT_EQ(std::get<float>(pass->getUniform(scale)), 2.5F); // the next uniform is intact

    // A script-made handle past its block is refused.
    const uint32_t beyond = (16U << 26) | (0U << 20) | (1U << 12) | 2U; // block A has 4 floats
    // Offset 2 plus the four floats of a vec4 ends at 6, past the 4 floats of block A, so the
    // write is refused as a whole and logged.
    const auto refused = captureLogLines([&] { pass->setUniform(beyond, ks::Vec4{}); });
    EXPECT_THAT(refused, testing::ElementsAre(testing::HasSubstr("leave block 0 of 4 floats")));
    // Names binding 9 while the program has blocks 0 to 2. Reading through it has to log one line
    // instead of indexing past the blocks.
    const uint32_t noBlock = (16U << 26) | (9U << 20) | (1U << 12);
    EXPECT_EQ(captureLogLines([&] { pass->getUniform(noBlock); }).size(), 1U);

    // Goes back to the default declared in the description, not to the zero of the type, so w is
    // 4.
    pass->resetUniform("tint");
    EXPECT_EQ(std::get<ks::Vec4>(pass->getUniform(pass->getHandle("tint"))).w, 4.0F);
}

TEST_F(PassTest, TexturesResetToTheirBuiltins) {
    IntrusivePtr<Pass> pass = makePass();
    gfx::DescriptorSet* set = pass->getDescriptorSet();
    ASSERT_NE(set, nullptr);
    // The cube sampler turns the declared name "black" into the cube builtin. mainTexture has no
    // property at all and so gets the default 2D texture.
    auto* black = dynamic_cast<ks::TextureBase*>(builtins->getAsset("black-cube-texture"));
    auto* fallback = dynamic_cast<ks::TextureBase*>(builtins->getAsset("default-texture"));
    ASSERT_TRUE(black && fallback);
    EXPECT_EQ(set->getTexture(3), black->getGFXTexture());
    EXPECT_EQ(set->getTexture(4), fallback->getGFXTexture());
    EXPECT_NE(set->getSampler(3), nullptr);

    // No builtin of that name and no sampler hash: nothing is bound.
    ks::IPassInfoFull description = info();
    (*description.properties)["mainTexture"].value = std::string("missing");
    IntrusivePtr<Pass> other(new Pass(root.get()));
    const auto lines = captureLogLines([&] { other->initialize(description); });
    EXPECT_THAT(withoutInfoLines(lines),
                testing::ElementsAre("[WARN]: sampler hash could not be found!"));
    // A fresh pass is used so that nothing was bound at 4 before. The missing name is reported
    // through the sampler warning, and the slot stays null rather than taking the default texture.
    EXPECT_EQ(other->getDescriptorSet()->getTexture(4), nullptr);
}

// The pass's set holds each texture while it stays bound, lets a replaced one go, and holds
// nothing it refused.
TEST_F(PassTest, ATextureBoundThroughThePassLivesWhileItIsBound) {
    IntrusivePtr<Pass> pass = makePass();
    gfx::DescriptorSet* set = pass->getDescriptorSet();
    ASSERT_NE(set, nullptr);
    gfx::TextureInfo textureInfo;
    textureInfo.width = textureInfo.height = 2;
    IntrusivePtr<gfx::Texture> texture = device->createTexture(textureInfo);
    IntrusivePtr<gfx::Texture> other = device->createTexture(textureInfo);
    // Counts are compared with this baseline instead of a fixed number, so references held
    // elsewhere since creation do not matter. Each later check is then one more than the baseline
    // while the pass holds the texture, and equal to it otherwise.
    const int32_t alone = texture->getRefCount();

    pass->bindTexture(4, texture.get());
    EXPECT_EQ(set->getTexture(4), texture.get());
    EXPECT_EQ(texture->getRefCount(), alone + 1);
    pass->bindTexture(4, other.get());
    EXPECT_EQ(texture->getRefCount(), alone);
    EXPECT_EQ(other->getRefCount(), alone + 1);
    // Binding null is a valid way to empty a slot: it releases the texture that was there.
    pass->bindTexture(4, nullptr);
    EXPECT_EQ(other->getRefCount(), alone);

    captureLogLines([&] { pass->bindTexture(99, texture.get()); }); // no such binding
    EXPECT_EQ(texture->getRefCount(), alone);
    pass->bindTexture(4, texture.get());
    // Destroying the pass has to release what its descriptor set still holds, even though the pass
    // object itself is alive until the end of the test.
    pass->destroy();
    EXPECT_EQ(texture->getRefCount(), alone);
}

TEST_F(PassTest, CompilesOnlyWithAPipelineAndKeepsTheLastShader) {
    // This root gets no pipeline. Initialising against it has to succeed quietly and merely leave
    // the shader unset, because compiling needs the pipeline.
    ks::Root bare(device);
    IntrusivePtr<Pass> pass(new Pass(&bare));
    const auto silent = captureLogLines([&] { pass->initialize(info()); });
    EXPECT_TRUE(withoutInfoLines(silent).empty());
    EXPECT_EQ(pass->getShader(), nullptr);
    EXPECT_FALSE(pass->tryCompile());
    pass = nullptr;

    IntrusivePtr<Pass> compiled = makePass();
    // Kept as a plain pointer to compare identity after the failed compile below.
    gfx::Shader* shader = compiled->getShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_NE(compiled->getPipelineLayout(), nullptr);
    // A program that cannot compile keeps the previous shader.
    ks::IPassInfoFull broken = info();
    broken.program = "unknown";
    const auto lines = captureLogLines([&] {
        // doInit takes over the new description without compiling, so the pass now names "unknown"
        // while it still holds the shader of "p". tryCompile then fails and must not replace that
        // shader with null.
        compiled->doInit(broken);
        EXPECT_FALSE(compiled->tryCompile());
    });
    EXPECT_THAT(withoutInfoLines(lines), testing::Contains("[WARN]: create shader unknown failed"));
    EXPECT_EQ(compiled->getShader(), shader);

    // update on a pass that was never initialised has no descriptor set to work with. It reports
    // one error by id and returns.
    IntrusivePtr<Pass> orphan(new Pass(root.get()));
    const auto reported = captureLogLines([&] { orphan->update(); });
    EXPECT_THAT(reported,
                testing::ElementsAre("[ERROR]: error error 12006, please go to " +
                                     ks::debug::ERROR_MAP_URL + "#12006 to see details."));
}

TEST_F(PassTest, BatchingSchemeFollowsInstancingSupport) {
    struct Case {
        ks::MacroValue value;
        bool supported;
        uint32_t scheme;
        ks::MacroValue after;
    };
    // Only the boolean true and the string "true" turn instancing on. The string "1" gives scheme
    // 0 even on a device that supports instancing, and the define is then rewritten to false, so
    // the shader is not compiled with an instancing macro that the batching does not match.
    const Case cases[] = {
        {std::string("true"), true, 1, std::string("true")},
        {std::string("1"), true, 0, false},
        {1, false, 0, false},
        {true, true, 1, true},
    };
    for (const Case& c : cases) {
        // Has to come before makePass, since initialising settles both the scheme and the define.
        device->setFeature(gfx::Feature::INSTANCED_ARRAYS, c.supported);
        ks::IPassInfoFull description = info();
        description.defines["USE_INSTANCING"] = c.value;
        IntrusivePtr<Pass> pass = makePass(description);
        EXPECT_EQ(pass->getBatchingScheme(), c.scheme);
        EXPECT_EQ(pass->getDefines().at("USE_INSTANCING"), c.after);
    }
    // The last row left the device feature switched on, so scheme 0 here comes from the define
    // being absent.
    EXPECT_EQ(makePass()->getBatchingScheme(), 0U);
}

TEST_F(PassTest, VariantsLeaveTheDefinesAsTheyWere) {
    ks::IPassInfoFull description = info();
    description.defines["USE_X"] = false;
    // Turns blending on for the one target, so that asking for a variant also involves the
    // transparency macros that must be undone afterwards.
    description.blendState.emplace();
    description.blendState->targets.emplace(1);
    (*description.blendState->targets)[0].blend = true;
    IntrusivePtr<Pass> pass = makePass(description);
    // A copy, not a reference. A reference would follow the pass, and the comparison below would
    // hold whatever happened.
    const ks::MacroRecord before = pass->getDefines();
    const uint32_t hash = pass->getHash();
    // With nothing to patch, the pass hands out its own shader and makes no variant.
    EXPECT_EQ(pass->getShaderVariant({}), pass->getShader());

    gfx::Shader* variant = pass->getShaderVariant({{"USE_X", true}, {"USE_INSTANCING", true}});
    ASSERT_NE(variant, nullptr);
    EXPECT_NE(variant, pass->getShader());
    EXPECT_EQ(pass->getDefines(), before); // patched and transparency macros restored
    // The hash is worked out again from the current defines and states, so this also catches a
    // leftover that the comparison of defines would miss.
    EXPECT_EQ(pass->updatePassHash(), hash);
}

TEST_F(PassTest, HashCountsTheStatesAndTheVariantKey) {
    IntrusivePtr<Pass> pass = makePass();
    // The key goes into the pass hash, so it is checked first: if the hash differs while the key
    // is right, the cause lies in the states.
    EXPECT_EQ(programLib->getKey("p", pass->getDefines()), "0|100");
    EXPECT_EQ(pass->getHash(), 0xC995B166U); // worked out by a separate script

    ks::IPassInfoFull tweak; // priority, isIndepend and blendColor are not hashed
    tweak.priority = 3;
    tweak.blendState.emplace();
    tweak.blendState->isIndepend = true;
    tweak.blendState->blendColor = gfx::Color{1, 1, 1, 1};
    tweak.rasterizerState.emplace();
    // -0.0 equals 0.0 but has a different bit pattern. The hash must not change, so the two zeros
    // have to be hashed alike.
    tweak.rasterizerState->depthBias = -0.0F;
    Pass::fillPipelineInfo(pass, tweak);
    EXPECT_EQ(pass->updatePassHash(), 0xC995B166U);

    ks::IPassInfoFull biased;
    biased.rasterizerState.emplace();
    biased.rasterizerState->depthBias = 0.5F;
    Pass::fillPipelineInfo(pass, biased);
    EXPECT_EQ(pass->updatePassHash(), 0x7F4D2DC1U);

    ks::IPassInfoFull twoTargets;
    twoTargets.rasterizerState.emplace();
    // Puts the bias back from 0.5, so that the second blend target is what sets this hash apart
    // from the first one.
    twoTargets.rasterizerState->depthBias = 0.0F;
    twoTargets.blendState.emplace();
    twoTargets.blendState->targets.emplace(2);
    Pass::fillPipelineInfo(pass, twoTargets);
    EXPECT_EQ(pass->updatePassHash(), 0x6C919E88U); // a second default target counts

    // Overriding states is left to pass instances. A base pass logs this warning.
    const auto warned = captureLogLines(
        [&] { pass->overridePipelineStates(ks::IPassInfoFull(), ks::IPassStates()); });
    EXPECT_THAT(warned, testing::ElementsAre(
                            "[WARN]: base pass cannot override states, please use pass instance "
                            "instead."));
}

TEST_F(PassTest, StatesRoundTripThroughTheDescription) {
    ks::IPassInfoFull description = info();
    description.rasterizerState.emplace();
    description.rasterizerState->cullMode = gfx::CullMode::FRONT;
    description.depthStencilState.emplace();
    description.depthStencilState->depthWrite = false;
    description.phase = "forward-add";
    // stateOverrides is a separate, optional part of the description. The primitive set in it has
    // to win over the default of the pass.
    description.stateOverrides.emplace();
    description.stateOverrides->primitive = gfx::PrimitiveMode::LINE_LIST;
    IntrusivePtr<Pass> pass = makePass(description);
    EXPECT_EQ(pass->getPrimitive(), gfx::PrimitiveMode::LINE_LIST);
    EXPECT_EQ(pass->getPhaseString(), "forward-add");
    EXPECT_EQ(pass->getPhase(), ks::pipeline::getPhaseBit("forward-add"));

    IntrusivePtr<Pass> copy(new Pass(root.get()));
    // Feeds the description that the pass gives back into a pass that was never initialised.
    // Whatever getPassInfoFull left out would show up as a default here.
    Pass::fillPipelineInfo(copy, pass->getPassInfoFull());
    EXPECT_EQ(copy->getRasterizerState().cullMode, gfx::CullMode::FRONT);
    EXPECT_EQ(copy->getDepthStencilState().depthWrite, 0U);
    // No blend state was described, yet there is one target: a pass has a default target from the
    // start.
    EXPECT_EQ(copy->getBlendState().targets.size(), 1U);
    // Writing the value a new entry starts with records the state but leaves it clean. Changing it
    // to 2 marks it dirty.
    copy->setDynamicState(0x1, 0.0F);
    EXPECT_FALSE(copy->getDynamics().at(0x1).dirty);
    copy->setDynamicState(0x1, 2.0F);
    EXPECT_TRUE(copy->getDynamics().at(0x1).dirty);
}

TEST_F(PassTest, PassesMadeFromATargetKeepItsBlocksAlive) {
    IntrusivePtr<Pass> target = makePass();
    IntrusivePtr<Pass> follower(new Pass(root.get()));
    gfx::DepthStencilState noDepth;
    noDepth.depthTest = 0;
    // The last argument is combined with the target's hash by exclusive or, so 0 gives both passes
    // the same hash. The depth-stencil state is taken from the argument instead of the target.
    follower->initPassFromTarget(target, noDepth, 0);
    EXPECT_EQ(follower->getHash(), target->getHash());
    EXPECT_EQ(follower->getDescriptorSet(), target->getDescriptorSet());
    EXPECT_EQ(follower->getShader(), target->getShader());
    EXPECT_EQ(follower->getDepthStencilState().depthTest, 0U);
    target = nullptr; // the script lets go of the material first
    ASSERT_EQ(follower->getBlocks().size(), 3U);
    EXPECT_EQ(follower->getBlocks()[0].data[3], 4.0F); // still the target's memory (ASan checks)
    // Instanced buffers are kept per key: the same key gives the same buffer again, and another
    // key gives another one.
    EXPECT_EQ(follower->getInstancedBuffer(7), follower->getInstancedBuffer(7));
    EXPECT_NE(follower->getInstancedBuffer(0), follower->getInstancedBuffer(7));
}

// A draw batch re-targets its passes every frame and copies only when the target moved on: every
// change of what it copies must show in the copy.
TEST_F(PassTest, ARetargetedPassFollowsEachChangeOfItsTarget) {
    // Differs from info() in the number of properties and in a define, so a copy left over from
    // the wrong description shows in the comparisons below.
    ks::IPassInfoFull other = info();
    (*other.properties)["scale"].type = 13;
    other.defines["USE_X"] = true;
    struct Case {
        const char* name;
        std::function<void(Pass& target, Pass& copy, Pass& another)> change;
    };
    const Case cases[] = {
        {"nothing", [](Pass&, Pass&, Pass&) {}},
        {"a dynamic state", [](Pass& target, Pass&, Pass&) { target.setDynamicState(4, 1.5F); }},
        {"a define, compiled",
         [](Pass& target, Pass&, Pass&) {
             target.getDefines()["USE_X"] = true;
             target.tryCompile();
         }},
        {"a define, not compiled",
         [](Pass& target, Pass&, Pass&) { target.getDefines()["USE_X"] = true; }},
        {"initialised again",
         [&other](Pass& target, Pass&, Pass&) {
             captureLogLines([&] { target.initialize(other); });
         }},
        {"another target in between",
         [](Pass&, Pass& copy, Pass& another) {
             // The target itself has not changed here, but the copy no longer matches it.
             // Comparing the target with its own earlier state is not enough, because the copy
             // also has to know whom it followed last.
             copy.initPassFromTarget(&another, gfx::DepthStencilState(), 9);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntrusivePtr<Pass> target = makePass();
        IntrusivePtr<Pass> another = makePass(other);
        // A state that the target does not have. If it stayed behind after the detour through this
        // pass, the size check on the dynamics would fail.
        another->setDynamicState(4, 2.5F);
        IntrusivePtr<Pass> copy(new Pass(root.get()));
        gfx::DepthStencilState dss;
        dss.depthTest = 0;
        // The first call fills the copy with key 3 and the second one uses key 5. The key may
        // change while the target does not, so the hash has to be worked out anew even in the
        // "nothing" case.
        copy->initPassFromTarget(target, dss, 3);
        c.change(*target, *copy, *another);
        copy->initPassFromTarget(target, dss, 5);

        EXPECT_EQ(copy->getDefines(), target->getDefines());
        EXPECT_EQ(copy->getProperties().size(), target->getProperties().size());
        EXPECT_EQ(copy->getShader(), target->getShader());
        EXPECT_EQ(copy->getHash(), 5U ^ target->getHash());
        EXPECT_EQ(copy->getProgram(), target->getProgram());
        EXPECT_EQ(copy->getShaderInfo(), target->getShaderInfo());
        EXPECT_EQ(copy->getDepthStencilState().depthTest, 0U);
        ASSERT_EQ(copy->getDynamics().size(), target->getDynamics().size());
        for (const auto& [state, value] : target->getDynamics()) {
            EXPECT_EQ(copy->getDynamics().at(state).value, value.value) << state;
        }
        ASSERT_EQ(copy->getBlocks().size(), target->getBlocks().size());
        for (size_t i = 0; i < target->getBlocks().size(); ++i) {
            EXPECT_EQ(copy->getBlocks()[i].data, target->getBlocks()[i].data) << i;
        }
    }
}

// The variant a pass keeps for the last patches it was asked with is the library's for the
// defines those patches make, whatever changed since.
TEST_F(PassTest, PatchedVariantsFollowThePatchesAndTheDefines) {
    ks::IPassInfoFull description = info();
    description.defines["USE_X"] = false;
    IntrusivePtr<Pass> pass = makePass(description);
    // Works out the answer without the pass's own cache: it lays the patches over a copy of the
    // current defines and asks the library. The pass is captured by reference, so each call sees
    // the defines as they are at that moment.
    const auto expected = [&](const std::vector<ks::scene::IMacroPatch>& patches) {
        ks::MacroRecord defines = pass->getDefines();
        for (const auto& patch : patches) defines[patch.name] = patch.value;
        return programLib->getGFXShader(device, "p", defines, root->getPipeline());
    };
    const std::vector<ks::scene::IMacroPatch> x = {{"USE_X", true}};
    const std::vector<ks::scene::IMacroPatch> instancing = {{"USE_INSTANCING", true}};

    gfx::Shader* first = pass->getShaderVariant(x);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, expected(x));
    // Asking twice in a row may be answered from the remembered variant. Going to other patches
    // and back to x further down checks that the memory is replaced correctly.
    EXPECT_EQ(pass->getShaderVariant(x), first);
    gfx::Shader* second = pass->getShaderVariant(instancing);
    EXPECT_EQ(second, expected(instancing));
    EXPECT_NE(second, first);
    EXPECT_EQ(pass->getShaderVariant(x), first);

    // The same patches over other defines: another variant.
    pass->getDefines()["USE_INSTANCING"] = true;
    // The patches are the same as for first, but USE_INSTANCING is now true underneath. A variant
    // remembered by its patches alone would wrongly return first.
    gfx::Shader* both = pass->getShaderVariant(x);
    EXPECT_EQ(both, expected(x));
    EXPECT_NE(both, first);
    // The defines were edited without compiling, and an empty patch list still returns the shader
    // the pass holds.
    EXPECT_EQ(pass->getShaderVariant({}), pass->getShader());
}

// The render graph's ids: a module that knows none, and a library that throws.
class ThrowingLibrary final : public ks::render::ProgramLibrary {
public:
    void addEffect(const ks::EffectAsset*) override {}
    void precompileEffect(gfx::Device*, ks::EffectAsset*) override {}
    std::string getKey(uint32_t, const std::string&, const ks::MacroRecord&) const override {
        // The first byte is above 0x7F, so as a signed char it is negative: 0xE9 is 233, which
        // reads as -23. The hash check in the test below depends on how it is widened. The bar is
        // not a hex digit and so ends the escape.
        return "\xE9|100";
    }
    gfx::PipelineLayout* getPipelineLayout(gfx::Device*, uint32_t, const std::string&) override {
        return nullptr;
    }
    gfx::DescriptorSetLayout* getMaterialDescriptorSetLayout(gfx::Device*, uint32_t,
                                                             const std::string&) override {
        return nullptr;
    }
    gfx::DescriptorSetLayout* getLocalDescriptorSetLayout(gfx::Device*, uint32_t,
                                                          const std::string&) override {
        return nullptr;
    }
    const ks::IProgramInfo& getProgramInfo(uint32_t, const std::string&) const override {
        // The text of the exception is part of the line that Pass is expected to log.
        throw std::out_of_range("no such phase");
    }
    const gfx::ShaderInfo& getShaderInfo(uint32_t, const std::string&) const override {
        return shaderInfo;
    }
    ks::render::ProgramProxy* getProgramVariant(gfx::Device*, uint32_t, const std::string&,
                                                ks::MacroRecord&, const std::string*) override {
        throw std::runtime_error("variant");
    }
    gfx::PipelineState* getComputePipelineState(gfx::Device*, uint32_t, const std::string&,
                                                ks::MacroRecord&, const std::string*) override {
        throw std::runtime_error("variant");
    }
    const std::vector<int32_t>& getBlockSizes(uint32_t, const std::string&) const override {
        return sizes;
    }
    const std::unordered_map<std::string, uint32_t>& getHandleMap(
        uint32_t, const std::string&) const override {
        return handles;
    }
    uint32_t getProgramID(uint32_t, const std::string&) override {
        throw std::runtime_error("bad_variant_access");
    }
    uint32_t getDescriptorNameID(const std::string&) override { return 0xFFFFFFFFU; }
    std::string_view getDescriptorName(uint32_t) override { throw std::out_of_range("name"); }
    // The const getters above return references to these members, so they have to live as long as
    // the library. They stay empty.
    gfx::ShaderInfo shaderInfo;
    std::vector<int32_t> sizes;
    std::unordered_map<std::string, uint32_t> handles;
};

TEST_F(PassTest, RenderGraphFailuresStopAtThePass) {
    ks::render::Factory::setRenderingModule(
        new TestRenderingModule(std::make_shared<ThrowingLibrary>()));
    IntrusivePtr<Pass> pass(new Pass(root.get()));
    // The description gives no ids, and this module does not know the pass. Initialising stops
    // there with two lines and does not go on to the library.
    const auto noIds = captureLogLines([&] { pass->initialize(info()); });
    EXPECT_THAT(noIds, testing::ElementsAre("[ERROR]: [ERROR] file kestrel/scene/Pass: line 610 ",
                                            "[ERROR]: Invalid pass ID"));

    // With both ids given, the name lookup is skipped and doInit gets as far as getProgramInfo.
    // The exception must end inside Pass, as a log line and a false result.
    ks::IPassInfoFull given = info();
    given.passID = 1;
    given.phaseID = 5;
    const auto thrown = captureLogLines([&] { EXPECT_FALSE(pass->doInit(given)); });
    EXPECT_THAT(thrown,
                testing::ElementsAre("[ERROR]: Pass: getProgramInfo failed: no such phase"));
    // The pass is now only half initialised. Compiling it has to fail with a message as well,
    // without letting the library's exception out.
    EXPECT_FALSE(captureLogLines([&] { EXPECT_FALSE(pass->tryCompile()); }).empty());
    EXPECT_EQ(Pass::getPassHash(pass), 0x7F62A9E0U); // phase id and key bytes, sign-extended
    // The factory is global. A module left in place would send passes made afterwards down the
    // render-graph path.
    ks::render::Factory::setRenderingModule(nullptr);
}

// The render-graph path end to end: a native library with one pass and phase, an effect
// registered in it, and a pass that finds its program, layouts, blocks and variant there.
TEST_F(PassTest, RenderGraphPassesInitialiseAndCompileThroughTheNativeLibrary) {
    auto library = std::make_shared<ks::render::NativeProgramLibrary>();
    ks::render::LayoutGraph& g = library->layoutGraph;
    // The ids returned for the stage and the phase are what the description later carries as
    // passID and phaseID. The phase names the stage as its parent, so the stage has to be added
    // first.
    const uint32_t stage = g.addStage(ksstd::pmr::string("default"), 0, {},
                                      ks::render::LayoutStage{}, ks::render::kNullVertex);
    const uint32_t phase =
        g.addPhase(ksstd::pmr::string("default"), 0, {}, ks::render::LayoutPhase{}, stage);
    // The stage and phase are already in the graph when the library is initialised and the effect
    // is registered, which has to find /default/default.
    library->init(device);
    ks::IShaderInfo s;
    s.name = "rg";
    s.hash = 9;
    s.glsl4 = {"void main() {}", "void main() {}", std::nullopt};
    s.blocks = {
        {4, "Mat", {{"tint", gfx::Type::FLOAT4, 1}}, gfx::ShaderStageFlagBit::FRAGMENT, {}}};
    // The blocks are listed again under entry 1, and entry 0 stays empty.
    s.descriptors.resize(2);
    s.descriptors[1].blocks = s.blocks;
    IntrusivePtr<ks::EffectAsset> effect(new ks::EffectAsset());
    effect->shaders = {s};
    ks::IPassInfoFull registered;
    registered.program = "rg"; // at /default/default
    effect->techniques.push_back({{registered}, std::nullopt});
    library->addEffect(effect.get());
    ks::render::Factory::setRenderingModule(new ks::render::NativeRenderingModule(library));

    IntrusivePtr<Pass> pass(new Pass(root.get()));
    // Keeps the properties of info(), although "rg" declares just tint. Entries such as envMap
    // that match nothing in the program must not cause a warning, as the empty log below confirms.
    ks::IPassInfoFull given = info();
    given.program = "rg";
    given.passID = stage;
    given.phaseID = phase;
    const auto logged = withoutInfoLines(captureLogLines([&] { pass->initialize(given); }));
    EXPECT_TRUE(logged.empty()) << testing::PrintToString(logged);
    // Compares addresses: the pass refers to the library's own program info and does not keep a
    // copy.
    EXPECT_EQ(pass->getShaderInfo(), &library->getProgramInfo(phase, "rg"));
    ASSERT_NE(pass->getShader(), nullptr);
    // getProgramVariant takes the defines by non-const reference and may change them, so it gets a
    // copy instead of the record of the pass.
    ks::MacroRecord defines = pass->getDefines();
    EXPECT_EQ(pass->getShader(),
              library->getProgramVariant(device, phase, "rg", defines)->getShader());
    EXPECT_EQ(pass->getPipelineLayout(), library->getPipelineLayout(device, phase, "rg"));
    ASSERT_EQ(pass->getBlocks().size(), 1U);
    EXPECT_NE(pass->getHandle("tint"), 0U);
    ASSERT_NE(pass->getDescriptorSet(), nullptr);

    // Ids the layout graph does not know stop the pass with their lines.
    ks::IPassInfoFull noSubpass = given;
    // The pass and phase ids are still valid here, so the failure comes from the subpass name
    // alone.
    noSubpass.subpass = "missing";
    EXPECT_THAT(
        withoutInfoLines(captureLogLines([&] { EXPECT_FALSE(pass->doInit(noSubpass)); })),
        testing::ElementsAre(testing::HasSubstr("line 614"), "[ERROR]: Invalid subpass ID"));

    // By name through the module: the layout path finds the pass; an unknown phase stops it.
    ks::IPassInfoFull byName = given;
    // With both ids at this value the names are looked up instead. The pass name exists in the
    // graph and the phase name does not, so doInit has to get past the first lookup and stop at
    // the second.
    byName.passID = 0xFFFFFFFFU;
    byName.phaseID = 0xFFFFFFFFU;
    byName.pass = "default";
    byName.phase = "missing";
    EXPECT_THAT(withoutInfoLines(captureLogLines([&] { EXPECT_FALSE(pass->doInit(byName)); })),
                testing::ElementsAre(testing::HasSubstr("line 618"), "[ERROR]: Invalid phase ID"));
    EXPECT_EQ(pass->getPassID(), stage);
    // Now both names resolve, and the lookup has to end at the same phase id that was given
    // directly before.
    byName.phase = "default";
    EXPECT_TRUE(
        withoutInfoLines(captureLogLines([&] { EXPECT_TRUE(pass->doInit(byName)); })).empty());
    EXPECT_EQ(pass->getPhaseID(), phase);
    ks::render::Factory::setRenderingModule(nullptr);
}

} // namespace
