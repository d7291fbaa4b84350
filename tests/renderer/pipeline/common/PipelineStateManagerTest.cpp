/*
 * Checks that pipeline states are cached by pass, shader, vertex layout, render pass and subpass,
 * and that the cache lives and dies with its render core. The fixture puts a fresh render core on
 * a recording device, and the tests then go through the static calls of PipelineStateManager,
 * which find that core by themselves. Two measures run side by side: size() tells what the cache
 * holds now, and the device's creation count tells whether a request made a state or found one.
 * The core has to be alive for a request to succeed and has to go before its device.
 */
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/scene/Pass.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::pipeline::PipelineStateManager;
using ks::scene::Pass;

// GoogleTest builds a new fixture for each test, so each one starts with an empty cache and exact
// size() checks hold without clearing it first.
class PipelineStateManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        renderCore = std::make_unique<ks::RenderCore>(&device);
        gfx::ShaderInfo shaderInfo;
        shaderInfo.name = "s";
        shader = device.createShader(shaderInfo);
        gfx::InputAssemblerInfo iaInfo;
        // Two attributes with different names and formats, so a test can tell from the finished
        // state that the layout arrived whole and in order.
        iaInfo.attributes = {{"a_position", gfx::Format::RGB32F}, {"a_uv", gfx::Format::RG32F}};
        inputAssembler = device.createInputAssembler(iaInfo);
        colorPass = makeRenderPass(gfx::Format::RGBA8);
        hdrPass = makeRenderPass(gfx::Format::RGBA16F);
        // The collision test builds a pass hash from the XOR of these two hashes. Were they equal,
        // that XOR would be 0 and its first case would no longer pair different pass hashes. A
        // fatal failure here skips the test body, but TearDown still runs.
        ASSERT_NE(colorPass->getHash(), hdrPass->getHash());
    }
    // The render core goes first because its cached states are objects of the device, and the
    // device goes last, after the fixture's own references. A test may have reset the core
    // already; resetting an empty unique_ptr does nothing.
    void TearDown() override {
        renderCore.reset();
        shader = nullptr;
        inputAssembler = nullptr;
        colorPass = nullptr;
        hdrPass = nullptr;
        device.destroy();
    }

    // The passes made here differ in nothing but the colour format, so a difference between their
    // hashes comes from the format.
    IntrusivePtr<gfx::RenderPass> makeRenderPass(gfx::Format format) {
        gfx::RenderPassInfo info;
        gfx::ColorAttachment color;
        color.format = format;
        info.colorAttachments.push_back(color);
        return device.createRenderPass(info);
    }
    // A pass with that hash; the depth function tells its states apart.
    static IntrusivePtr<Pass> makePass(uint32_t hash, gfx::ComparisonFunc depthFunc) {
        IntrusivePtr<Pass> base = new Pass(nullptr);
        IntrusivePtr<Pass> pass = new Pass(nullptr);
        gfx::DepthStencilState dss;
        dss.depthFunc = depthFunc;
        pass->initPassFromTarget(base.get(), dss, hash); // hash = 0 ^ hash
        return pass;
    }
    // A running count for the fixture's own device. Tests note it before a request and compare the
    // difference, so objects made earlier do not matter.
    uint32_t created() const { return device.createdCount(gfx::ObjectType::PIPELINE_STATE); }

    gfx::test::RecordingDevice device;
    std::unique_ptr<ks::RenderCore> renderCore;
    IntrusivePtr<gfx::Shader> shader;
    IntrusivePtr<gfx::InputAssembler> inputAssembler;
    IntrusivePtr<gfx::RenderPass> colorPass;
    IntrusivePtr<gfx::RenderPass> hdrPass;
};

TEST_F(PipelineStateManagerTest, SameInputsShareOneState) {
    const IntrusivePtr<Pass> pass = makePass(0x1234U, gfx::ComparisonFunc::LESS_EQUAL);
    const uint32_t before = created();
    gfx::PipelineState* state = PipelineStateManager::getOrCreatePipelineState(
        pass.get(), shader.get(), inputAssembler.get(), colorPass.get());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(PipelineStateManager::getOrCreatePipelineState(pass.get(), shader.get(),
                                                             inputAssembler.get(), colorPass.get()),
              state);
    // Two requests, one creation: the second was answered from the cache.
    EXPECT_EQ(created(), before + 1);
    EXPECT_EQ(PipelineStateManager::size(), 1U);

    // The state is described by the pass, the shader, the vertex layout and the render pass.
    EXPECT_EQ(state->getShader(), shader.get());
    EXPECT_EQ(state->getRenderPass(), colorPass.get());
    // The request above named no subpass, so this also pins the default argument to 0.
    EXPECT_EQ(state->getSubpass(), 0U);
    EXPECT_EQ(state->getBindPoint(), gfx::PipelineBindPoint::GRAPHICS);
    ASSERT_EQ(state->getInputState().attributes.size(), 2U);
    EXPECT_EQ(state->getInputState().attributes[0].name, "a_position");
    EXPECT_EQ(state->getInputState().attributes[1].format, gfx::Format::RG32F);
    EXPECT_EQ(state->getDepthStencilState().depthFunc, gfx::ComparisonFunc::LESS_EQUAL);
    EXPECT_EQ(state->getPrimitive(), pass->getPrimitive());

    // Subpass 1 shifts the key: a second state.
    gfx::PipelineState* second = PipelineStateManager::getOrCreatePipelineState(
        pass.get(), shader.get(), inputAssembler.get(), colorPass.get(), 1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, state);
    EXPECT_EQ(second->getSubpass(), 1U);
    // Counted from the same baseline: one state for subpass 0 and one for subpass 1.
    EXPECT_EQ(created(), before + 2);
}

// Different combinations whose 32-bit keys are equal must not share a state.
TEST_F(PipelineStateManagerTest, CollidingKeysKeepTheirOwnStates) {
    const uint32_t r1 = colorPass->getHash();
    const uint32_t r2 = hdrPass->getHash();
    // One side of a colliding pair. Shader and input assembler are left out because both sides
    // share them.
    struct Request {
        uint32_t passHash;
        gfx::ComparisonFunc depthFunc;
        gfx::RenderPass* renderPass;
        uint32_t subpass;
    };
    struct Case {
        const char* what;
        Request first;
        Request second;
    };
    // In the first case, XORing each pass hash with its render-pass hash gives 0x5555 ^ r1 on both
    // sides, as r2 cancels itself. In the second, 33 leaves 1 when divided by 32, and the subpass
    // alone tells the sides apart. In the third, the pass hashes differ in bit 31 alone, which a
    // 32-bit left shift by 1 pushes out.
    const Case cases[] = {
        {"pass and render-pass hashes cancel",
         {0x5555U, gfx::ComparisonFunc::LESS, colorPass.get(), 0},
         {0x5555U ^ r1 ^ r2, gfx::ComparisonFunc::GREATER, hdrPass.get(), 0}},
        {"subpass 33 shifts like subpass 1",
         {0x7777U, gfx::ComparisonFunc::LESS, colorPass.get(), 1},
         {0x7777U, gfx::ComparisonFunc::LESS, colorPass.get(), 33}},
        {"the shift drops the top bit",
         {0x0F0FU, gfx::ComparisonFunc::LESS, colorPass.get(), 1},
         {0x0F0FU ^ 0x80000000U, gfx::ComparisonFunc::NEVER, colorPass.get(), 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the states of the case before, so that the count of 2 below belongs to this case.
        PipelineStateManager::destroyAll();
        const IntrusivePtr<Pass> firstPass = makePass(c.first.passHash, c.first.depthFunc);
        const IntrusivePtr<Pass> secondPass = makePass(c.second.passHash, c.second.depthFunc);
        const uint32_t attributes = inputAssembler->getAttributesHash();
        const uint32_t id = shader->getTypedID();
        // Proves the premise before the cache is asked: if the keys differed, separate states
        // would say nothing about collisions. A change to computeKey that fails here calls for new
        // cases in the table.
        ASSERT_EQ(
            PipelineStateManager::computeKey(c.first.passHash, c.first.renderPass->getHash(),
                                             attributes, id, c.first.subpass),
            PipelineStateManager::computeKey(c.second.passHash, c.second.renderPass->getHash(),
                                             attributes, id, c.second.subpass));

        gfx::PipelineState* first = PipelineStateManager::getOrCreatePipelineState(
            firstPass.get(), shader.get(), inputAssembler.get(), c.first.renderPass,
            c.first.subpass);
        gfx::PipelineState* second = PipelineStateManager::getOrCreatePipelineState(
            secondPass.get(), shader.get(), inputAssembler.get(), c.second.renderPass,
            c.second.subpass);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        // The second request is the one that could wrongly be handed the first's state, so its own
        // render pass, subpass and depth function are checked.
        EXPECT_EQ(second->getRenderPass(), c.second.renderPass);
        EXPECT_EQ(second->getSubpass(), c.second.subpass);
        EXPECT_EQ(second->getDepthStencilState().depthFunc, c.second.depthFunc);
        EXPECT_EQ(PipelineStateManager::size(), 2U);
        // Each combination keeps finding its own.
        EXPECT_EQ(PipelineStateManager::getOrCreatePipelineState(
                      firstPass.get(), shader.get(), inputAssembler.get(), c.first.renderPass,
                      c.first.subpass),
                  first);
        EXPECT_EQ(PipelineStateManager::getOrCreatePipelineState(
                      secondPass.get(), shader.get(), inputAssembler.get(), c.second.renderPass,
                      c.second.subpass),
                  second);
    }
}

TEST_F(PipelineStateManagerTest, DestroyAllEmptiesTheCache) {
    const IntrusivePtr<Pass> pass = makePass(0x42U, gfx::ComparisonFunc::LESS);
    // Held by a counted pointer, because destroyAll() releases the cache's reference and a raw
    // pointer could not be read afterwards.
    const IntrusivePtr<gfx::PipelineState> held = PipelineStateManager::getOrCreatePipelineState(
        pass.get(), shader.get(), inputAssembler.get(), colorPass.get());
    ASSERT_NE(held, nullptr);
    // Includes the reference held here and the cache's, so exactly one fewer is expected after
    // destroyAll().
    const int32_t references = held->getRefCount();

    PipelineStateManager::destroyAll();
    EXPECT_EQ(PipelineStateManager::size(), 0U);
    EXPECT_EQ(held->getRefCount(), references - 1); // the cache let its reference go
    EXPECT_EQ(held->getShader(), nullptr);          // and destroyed the state

    const uint32_t before = created();
    gfx::PipelineState* again = PipelineStateManager::getOrCreatePipelineState(
        pass.get(), shader.get(), inputAssembler.get(), colorPass.get());
    ASSERT_NE(again, nullptr);
    // The old state is still held, so its address cannot have been reused and different pointers
    // do mean a new object.
    EXPECT_NE(again, held.get());
    EXPECT_EQ(created(), before + 1);
    // The first call takes the state made above with it, so `again` must not be read from here on;
    // the second runs on an empty cache.
    PipelineStateManager::destroyAll(); // twice in a row is harmless
    PipelineStateManager::destroyAll();
    EXPECT_EQ(PipelineStateManager::size(), 0U);
}

TEST_F(PipelineStateManagerTest, MissingInputsGiveNoState) {
    const IntrusivePtr<Pass> pass = makePass(0x42U, gfx::ComparisonFunc::LESS);
    struct Case {
        const char* what;
        const Pass* pass;
        gfx::Shader* shader;
        gfx::InputAssembler* ia;
        gfx::RenderPass* renderPass;
    };
    // Each row leaves out one of the four inputs and keeps the other three valid, so a refusal can
    // be put down to the input it names.
    const Case cases[] = {
        {"pass", nullptr, shader.get(), inputAssembler.get(), colorPass.get()},
        {"shader", pass.get(), nullptr, inputAssembler.get(), colorPass.get()},
        {"input assembler", pass.get(), shader.get(), nullptr, colorPass.get()},
        {"render pass", pass.get(), shader.get(), inputAssembler.get(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gfx::PipelineState* state = nullptr;
        const auto lines = kstest::captureLogLines([&] {
            state = PipelineStateManager::getOrCreatePipelineState(c.pass, c.shader, c.ia,
                                                                   c.renderPass);
        });
        EXPECT_EQ(state, nullptr);
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  "[ERROR]: PipelineStateManager: a pipeline state needs a pass, a "
                  "shader, an input assembler and a render pass");
    }
    // A refused request must leave no entry behind, not even a null one.
    EXPECT_EQ(PipelineStateManager::size(), 0U);
}

// The cache is its device's: states are made on the device the render core was made for, and
// with no render core alive there is nothing to cache into.
TEST_F(PipelineStateManagerTest, StatesBelongToTheRenderCoresDevice) {
    const IntrusivePtr<Pass> pass = makePass(0x42U, gfx::ComparisonFunc::LESS);
    gfx::test::RecordingDevice other;
    ASSERT_TRUE(other.initialize(gfx::DeviceInfo())); // now the newest device
    // The premise of the test: a cache that took the newest device instead of its core's would now
    // create on `other`, and the two counts below would show it.
    ASSERT_EQ(gfx::Device::getInstance(), &other);
    const uint32_t before = created();
    EXPECT_NE(PipelineStateManager::getOrCreatePipelineState(pass.get(), shader.get(),
                                                             inputAssembler.get(), colorPass.get()),
              nullptr);
    EXPECT_EQ(created(), before + 1); // on the render core's device
    EXPECT_EQ(other.createdCount(gfx::ObjectType::PIPELINE_STATE), 0U);
    EXPECT_EQ(renderCore->getPipelineStates().getDevice(), &device);
    other.destroy();

    renderCore.reset(); // the device's states go with its render core
    EXPECT_EQ(PipelineStateManager::size(), 0U);
    gfx::PipelineState* state = nullptr;
    // All four inputs are still alive and valid here, so the missing render core is the one reason
    // left for the refusal, and the log line must say so.
    const auto lines = kstest::captureLogLines([&] {
        state = PipelineStateManager::getOrCreatePipelineState(
            pass.get(), shader.get(), inputAssembler.get(), colorPass.get());
    });
    EXPECT_EQ(state, nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "[ERROR]: PipelineStateManager: no render core to cache a pipeline state");
    PipelineStateManager::destroyAll(); // without a render core: nothing to do
}

} // namespace
