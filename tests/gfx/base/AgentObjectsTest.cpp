/*
 * Checks that objects made by a device agent pass their state on to the backend objects used by
 * the render thread. The usual path is a call on the main thread, a sync() that lets the render
 * thread run what was recorded, and then a comparison of the agent's getters with its getActor(),
 * or of the messages and backend calls that ran. Pointers differ on the two sides: an agent
 * answers with agents, an actor with actors. Tests that compare exact lists clear or start their
 * log right before the calls they count.
 */
#include "AgentTestSupport.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/proxy/BufferAgent.h"
#include "kestrel/gfx/proxy/DescriptorSetAgent.h"
#include "kestrel/gfx/proxy/FramebufferAgent.h"
#include "kestrel/gfx/proxy/RenderPassAgent.h"
#include "kestrel/gfx/proxy/ShaderAgent.h"
#include "kestrel/gfx/proxy/SwapchainAgent.h"
#include "kestrel/gfx/proxy/TextureAgent.h"

#include <gtest/gtest.h>

#include <memory>

namespace ks::gfx::test {
namespace {

// Seven calls leave four messages. The clean update() sends nothing, both binds are sent even
// though the second repeats the first, the next update() is sent and the one after it finds the
// set clean, forceUpdate() is sent regardless, and binding 7 is outside the layout, which has
// binding 0 alone.
TEST_F(AgentTest, DescriptorSetRecordsUpdatesOnlyWhenDirty) {
    DescriptorSetLayout* layout = makeUniformLayout();
    DescriptorSet* set = device->createDescriptorSet(DescriptorSetInfo{layout});
    set->addRef();
    Buffer* buffer = makeBuffer(16);
    sync();

    // Created after the sync so that the messages which set up the set and the buffer have already
    // run and stay out of the list.
    MessageNames names;
    set->update(); // clean: nothing
    set->bindBuffer(0, buffer, 0);
    set->bindBuffer(0, buffer, 0); // same object: the base keeps it clean
    set->update();
    set->update();
    set->forceUpdate();
    set->bindBuffer(7, buffer, 0); // refused by the base, not sent on
    sync();
    EXPECT_EQ(names.take(),
              (std::vector<std::string>{"DescriptorSetBindBuffer", "DescriptorSetBindBuffer",
                                        "DescriptorSetUpdate", "DescriptorSetForceUpdate"}));
    EXPECT_EQ(set->getBuffer(0), buffer);
    auto* actor = static_cast<DescriptorSetAgent*>(set)->getActor();
    // The same slot read on both sides: the agent returned the agent buffer above, while the
    // backend set must hold that buffer's actor.
    EXPECT_EQ(actor->getBuffer(0), static_cast<BufferAgent*>(buffer)->getActor());
    buffer->release();
    set->release();
    layout->release();
}

// The render thread may read a bound sampler after the main thread let go of it: a sampler the
// device did not make reaches it as the device's own of the same record.
TEST_F(AgentTest, AnOwnSamplerReachesTheRenderThreadAsTheDevicesOfItsRecord) {
    DescriptorSetLayoutInfo layoutInfo;
    DescriptorSetLayoutBinding binding;
    binding.binding = 0;
    binding.descriptorType = DescriptorType::SAMPLER_TEXTURE;
    binding.count = 1;
    layoutInfo.bindings.push_back(binding);
    IntrusivePtr<DescriptorSetLayout> layout = device->createDescriptorSetLayout(layoutInfo);
    IntrusivePtr<DescriptorSet> set = device->createDescriptorSet(DescriptorSetInfo{layout.get()});
    SamplerInfo info;
    info.magFilter = Filter::POINT;
    auto own = std::make_unique<Sampler>(info);
    set->bindSampler(0, own.get(), 0);
    // Right after the bind the agent still answers with the very pointer it was given.
    EXPECT_EQ(set->getSampler(0), own.get());
    own.reset(); // before the render thread has run the bind
    set->update();
    sync();
    // The lookup by an equal record must give the same object that the bind resolved to, which is
    // why comparing pointers is enough here.
    Sampler* devices = device->getSampler(info);
    // The agent's slot has changed too since the check after the bind, so the getter does not hand
    // out the sampler destroyed above.
    EXPECT_EQ(set->getSampler(0), devices);
    EXPECT_EQ(static_cast<DescriptorSetAgent*>(set.get())->getActor()->getSampler(0), devices);
}

TEST_F(AgentTest, DescriptionRecordsAreCopiedForTheRenderThread) {
    auto info = std::make_unique<ShaderInfo>();
    // At 49 characters the text lives on the heap in the common standard libraries, so a copy that
    // merely shared the caller's pointers would dangle once the record is freed.
    info->name = "a shader name longer than any small-string buffer";
    info->stages.push_back({ShaderStageFlagBit::VERTEX, "void main() { gl_Position = vec4(0); }"});
    info->blocks.push_back(UniformBlock{0, 1, "Block", {{"member", Type::FLOAT4, 1}}, 1, 0});
    Shader* shader = device->createShader(*info);
    shader->addRef();
    info.reset(); // the caller frees its record at once
    sync();
    const Shader* actor = static_cast<ShaderAgent*>(shader)->getActor();
    EXPECT_EQ(actor->getName(), "a shader name longer than any small-string buffer");
    // An ASSERT, because the next line indexes the vector and must not run if it is empty.
    ASSERT_EQ(actor->getStages().size(), 1U);
    EXPECT_EQ(actor->getStages()[0].source, "void main() { gl_Position = vec4(0); }");
    ASSERT_EQ(actor->getBlocks().size(), 1U);
    EXPECT_EQ(actor->getBlocks()[0].members[0].name, "member");
    EXPECT_EQ(shader->getName(), actor->getName()); // getters answer from the agent
    shader->release();
}

TEST_F(AgentTest, FramebufferRecordReachesTheBackendWithActors) {
    RenderPassInfo passInfo;
    passInfo.colorAttachments.resize(2);
    RenderPass* pass = device->createRenderPass(passInfo);
    pass->addRef();
    TextureInfo texInfo;
    texInfo.format = Format::RGBA8;
    texInfo.width = 4;
    texInfo.height = 4;
    Texture* color = device->createTexture(texInfo);
    color->addRef();
    FramebufferInfo fbInfo;
    fbInfo.renderPass = pass;
    // The null in slot 1 is a legal gap. It has to keep its place, so the backend record must also
    // have two entries, an actor and then null, rather than a shortened list.
    fbInfo.colorTextures = {color, nullptr};
    Framebuffer* framebuffer = device->createFramebuffer(fbInfo);
    framebuffer->addRef();
    sync();
    const Framebuffer* actor = static_cast<FramebufferAgent*>(framebuffer)->getActor();
    EXPECT_EQ(actor->getRenderPass(), static_cast<RenderPassAgent*>(pass)->getActor());
    ASSERT_EQ(actor->getColorTextures().size(), 2U);
    EXPECT_EQ(actor->getColorTextures()[0], static_cast<TextureAgent*>(color)->getActor());
    EXPECT_EQ(actor->getColorTextures()[1], nullptr);
    EXPECT_EQ(actor->getDepthStencilTexture(), nullptr);
    framebuffer->release();
    color->release();
    pass->release();
}

// A default record has no render pass. Creation still returns an object that can be referenced and
// released, and the refusal shows up as a log line.
TEST_F(AgentTest, RequiredTranslationsRefuseNulls) {
    testing::internal::CaptureStdout();
    Framebuffer* framebuffer = device->createFramebuffer(FramebufferInfo());
    framebuffer->addRef();
    // No sync comes before this, so the test relies on the refusal being logged by the time
    // createFramebuffer() returns. Ending the capture here also lets a failure message reach the
    // real output.
    const std::string output = testing::internal::GetCapturedStdout();
    // The ID ties the line to this object: with ID 12 the output must contain "[ERROR]:
    // FramebufferAgent 12: initialize refused, no render pass" followed by a line break.
    EXPECT_TRUE(hasAgentLogLine(output, "ERROR",
                                "FramebufferAgent " + std::to_string(framebuffer->getObjectID()) +
                                    ": initialize refused, no render pass"))
        << output;
    framebuffer->release();
}

TEST_F(AgentTest, SwapchainMirrorsTheBackendTextures) {
    SwapchainInfo info;
    info.width = 640;
    info.height = 480;
    Swapchain* swapchain = device->createSwapchain(info);
    // doInit waited for the render thread: the mirrors describe the backend's textures.
    ASSERT_NE(swapchain->getColorTexture(), nullptr);
    EXPECT_EQ(swapchain->getColorTexture()->getFormat(), Format::BGRA8);
    EXPECT_EQ(swapchain->getWidth(), 640U);
    EXPECT_EQ(swapchain->getDepthStencilTexture()->getFormat(), Format::DEPTH_STENCIL);
    EXPECT_EQ(swapchain->getDepthStencilTexture()->getHeight(), 480U);

    // The rotation does not swap the sides: after 800 x 600 with ROTATE_90 the width reads 800.
    // The mirrors are checked without a sync, so they must be up to date when resize() returns.
    swapchain->resize(800, 600, SurfaceTransform::ROTATE_90);
    EXPECT_EQ(swapchain->getWidth(), 800U);
    EXPECT_EQ(swapchain->getDepthStencilTexture()->getWidth(), 800U);
    EXPECT_EQ(swapchain->getSurfaceTransform(), SurfaceTransform::ROTATE_90);
    EXPECT_EQ(swapchain->getGeneration(), 1U);

    // Stands in for a native window; the test compares its address and nothing else.
    int window = 0;
    swapchain->destroySurface();
    EXPECT_EQ(static_cast<SwapchainAgent*>(swapchain)->getActor()->getWindowHandle(), nullptr);
    swapchain->createSurface(&window);
    EXPECT_EQ(static_cast<SwapchainAgent*>(swapchain)->getActor()->getWindowHandle(), &window);
    // The generation was 1 after the resize, so destroying and creating the surface together count
    // as one step.
    EXPECT_EQ(swapchain->getGeneration(), 2U);

    // A mirror does not own the backend texture: dropping the last reference to it deletes
    // nothing; the backend swapchain deletes its own two textures.
    IntrusivePtr<Texture> mirror = swapchain->getColorTexture();
    // Drops the entries of creation, resize and surface changes, leaving the teardown as the whole
    // log.
    CallLog::clear();
    swapchain->destroy();
    mirror = nullptr;
    sync();
    EXPECT_EQ(CallLog::names(),
              (std::vector<std::string>{"Swapchain.destroy", "Texture.delete", "Texture.delete"}));
    delete swapchain;
    sync();
}

// A count of zero must not cost a message. The empty list also shows that sync() adds no name of
// its own, which the exact lists in the other tests depend on.
TEST_F(AgentTest, QueueSubmitOfNothingRecordsNothing) {
    MessageNames names;
    device->getQueue()->submit(nullptr, 0);
    sync();
    EXPECT_TRUE(names.take().empty());
}

TEST_F(AgentTest, ObjectMessagesCarryTheirNames) {
    // Installed before the textures are created, since their init messages are part of the
    // expected list.
    MessageNames names;
    TextureInfo texInfo;
    texInfo.format = Format::RGBA8;
    texInfo.width = 4;
    texInfo.height = 4;
    Texture* texture = device->createTexture(texInfo);
    texture->addRef();
    TextureViewInfo viewInfo;
    viewInfo.texture = texture;
    viewInfo.format = Format::RGBA8;
    Texture* view = device->createTexture(viewInfo);
    view->addRef();
    texture->resize(8, 8);
    // Drops the view's last reference while its texture still exists, giving the first
    // TextureDestruct. The texture is destroyed explicitly and then released, giving
    // TextureDestroy and the second TextureDestruct.
    view->release();
    texture->destroy();
    texture->release();
    sync();
    EXPECT_EQ(names.take(),
              (std::vector<std::string>{"TextureInit", "TextureViewInit", "TextureResize",
                                        "TextureDestruct", "TextureDestroy", "TextureDestruct"}));
}

} // namespace
} // namespace ks::gfx::test
