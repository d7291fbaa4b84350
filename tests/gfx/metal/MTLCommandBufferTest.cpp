/*
 * Drives the Metal command buffer, mostly directly and at the end through the device agent, and
 * compares the calls that a Metal shim logs, or the bytes read back, with what is expected. The
 * fixture makes the objects of a frame, remembers how to destroy them and offers helpers that
 * drain the call log. A test usually begins the command buffer, encodes, ends, then submits and
 * presents, and waits for the completion thread before it looks at anything a finished frame
 * changes. A replaced operator new counts heap allocations, which one test reads around its warm
 * frames.
 */
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXPipelineLayout.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXQueryPool.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/metal/MTLBuffer.h"
#include "kestrel/gfx/metal/MTLCommandBuffer.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "kestrel/gfx/metal/MTLPipelineState.h"
#include "kestrel/gfx/metal/MTLTexture.h"
#include "kestrel/gfx/metal/MTLUtils.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "platform-shims/metal/MTLResource.h"

#include "MetalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>

// Every operator new of the program, on any thread: a warm frame of the backend makes none.
// Sanitizers keep their own (they would see malloc'd memory given to operator delete).
namespace {
// Atomic because threads other than the test's may allocate at the same time. Tests use the
// difference between two readings, not the total.
std::atomic<uint64_t> gHeapAllocations{0};
} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(size_t size) {
    ++gHeapAllocations;
    // malloc(0) may return null, which would be taken for exhausted memory here, so a request of
    // zero bytes asks for one.
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted once.
void* operator new[](size_t size) { return operator new(size); }
#endif

namespace ks::gfx::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The block at set 0 binding 0 is what the draw tests declare in their set layouts and bind
// uniform buffers to. The single input has to agree with the a_position attribute that pipeline()
// and the input assemblers describe.
constexpr const char* VERTEX = R"(
    layout(location = 0) in vec2 a_position;
    layout(set = 0, binding = 0) uniform Local { vec4 u_offset; };
    void main() { gl_Position = vec4(a_position, 0.0, 1.0) + u_offset; }
)";
constexpr const char* FRAGMENT = R"(
    precision mediump float;
    layout(location = 0) out vec4 o_color;
    void main() { o_color = vec4(1.0); }
)";

// Every object of a frame, destroyed in reverse order after the test.
class MetalFrameTest : public MetalDeviceTest {
protected:
    // The base class runs first because the next line already uses the device. The command buffer
    // comes from the device and is not passed to keep(), so the cleanups leave it alone.
    void SetUp() override {
        MetalDeviceTest::SetUp();
        cmd = static_cast<KSMTLCommandBuffer*>(device->getCommandBuffer());
    }
    // The completion thread has to be idle before anything is freed, since handlers of the last
    // frame may still run there. Newest first means that a framebuffer goes before the textures it
    // names, and the base class goes last because the cleanups still need the device.
    void TearDown() override {
        mtl::shim::waitForCompletionThread();
        for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) (*it)();
        MetalDeviceTest::TearDown();
    }
    // Held by count, as every holder of a counted object: an input assembler or a set that
    // names one holds it too, and the last to let go frees it.
    template <typename T>
    T* keep(T* object) {
        // The choice is made at compile time from the type T. A counted object gets a reference
        // here that the cleanup gives back, and anything else is deleted outright; both are
        // destroyed first, while the object still exists.
        if constexpr (std::is_base_of_v<ks::RefCounted, T>) object->addRef();
        cleanups.push_back([object] {
            object->destroy();
            if constexpr (std::is_base_of_v<ks::RefCounted, T>) {
                object->release();
            } else {
                delete object;
            }
        });
        return object;
    }
    Texture* texture(Format format, uint32_t width, uint32_t height,
                     TextureUsageBit usage = TextureUsageBit::COLOR_ATTACHMENT |
                                             TextureUsageBit::SAMPLED,
                     TextureFlagBit flags = TextureFlagBit::NONE, uint32_t levels = 1) {
        TextureInfo info;
        // Both transfer usages are added whatever the caller asks for, so a test can upload to the
        // texture and read it back without naming them.
        info.usage = usage | TextureUsageBit::TRANSFER_DST | TextureUsageBit::TRANSFER_SRC;
        info.format = format;
        info.width = width;
        info.height = height;
        info.flags = flags;
        info.levelCount = levels;
        return keep(device->createTexture(info));
    }
    // The load operation applies to the single colour attachment; depth and stencil keep the
    // defaults of RenderPassInfo.
    RenderPass* colorDepthPass(LoadOp load = LoadOp::CLEAR) {
        RenderPassInfo info;
        info.colorAttachments.resize(1);
        info.colorAttachments[0].format = Format::RGBA8;
        info.colorAttachments[0].loadOp = load;
        info.depthStencilAttachment.format = Format::DEPTH_STENCIL;
        return keep(device->createRenderPass(info));
    }
    // Makes its own attachments, in the formats of colorDepthPass(), so the pass handed in has to
    // use the same ones. The textures are kept before the framebuffer and therefore outlive it in
    // TearDown.
    Framebuffer* framebuffer(RenderPass* pass, uint32_t width, uint32_t height) {
        FramebufferInfo info;
        info.renderPass = pass;
        info.colorTextures = {texture(Format::RGBA8, width, height)};
        info.depthStencilTexture = texture(Format::DEPTH_STENCIL, width, height,
                                           TextureUsageBit::DEPTH_STENCIL_ATTACHMENT);
        return keep(device->createFramebuffer(info));
    }
    // One attribute list serves both the shader and the input state, so the two cannot drift
    // apart. The layout may be left null by tests that bind no descriptor set.
    PipelineState* pipeline(RenderPass* pass, PipelineLayout* layout = nullptr,
                            PrimitiveMode primitive = PrimitiveMode::TRIANGLE_LIST) {
        ShaderInfo shaderInfo;
        shaderInfo.name = "offset";
        shaderInfo.stages = {{ShaderStageFlagBit::VERTEX, VERTEX},
                             {ShaderStageFlagBit::FRAGMENT, FRAGMENT}};
        shaderInfo.attributes = {{"a_position", Format::RG32F, false, 0, false, 0}};
        Shader* shader = keep(device->createShader(shaderInfo));
        PipelineStateInfo info;
        info.shader = shader;
        info.pipelineLayout = layout;
        info.renderPass = pass;
        info.primitive = primitive;
        info.inputState.attributes = shaderInfo.attributes;
        return keep(device->createPipelineState(info));
    }
    // TRANSFER_DST is added so that a buffer in device memory can be filled by a copy.
    Buffer* buffer(BufferUsageBit usage, MemoryUsageBit memory, uint32_t size, uint32_t stride) {
        BufferInfo info;
        info.usage = usage | BufferUsageBit::TRANSFER_DST;
        info.memUsage = memory;
        info.size = size;
        info.stride = stride;
        return keep(device->createBuffer(info));
    }
    // The calls logged since the last take that start with `prefix`.
    std::vector<std::string> calls(const std::string& prefix = "") {
        std::vector<std::string> result;
        // Taking empties the whole log, so calls with another prefix are lost too. Tests use a
        // bare calls() for just that, to forget the setup before the step they check. The rfind at
        // position 0 is a test for a prefix, and the empty prefix matches everything.
        for (std::string& call : mtl::shim::CallLog::take()) {
            if (call.rfind(prefix, 0) == 0) result.push_back(std::move(call));
        }
        return result;
    }
    // Compares whole strings, arguments included; a prefix or a part of a call does not count as
    // found.
    static bool has(const std::vector<std::string>& calls, const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    void submitAndPresent() {
        // submit() takes the address of a base class pointer, and the address of cmd has another
        // type that does not convert, hence the local copy.
        CommandBuffer* buffer = cmd;
        device->getQueue()->submit(&buffer, 1);
        device->present();
        // Handlers of the completed frame run on their own thread. Without this wait a test could
        // look at pools or results before they were updated.
        mtl::shim::waitForCompletionThread();
    }

    KSMTLCommandBuffer* cmd{nullptr};
    // Filled by keep() in order of creation and run backwards by TearDown.
    std::vector<std::function<void()>> cleanups;
};

TEST_F(MetalFrameTest, LaterPartialClearsOfASlotLoadAndClearByQuad) {
    RenderPass* pass = colorDepthPass();
    Framebuffer* fbo = framebuffer(pass, 800, 600);
    const Color red{1.0F, 0.0F, 0.0F, 1.0F};
    cmd->begin(nullptr, 0, nullptr);
    // Covers the whole 800 x 600 target, so the clear can be the load action of the pass itself.
    // In Metal's numbering that is load 2 (clear) with store 1 (store).
    cmd->beginRenderPass(pass, fbo, {0, 0, 800, 600}, &red, 2.5F, 7, nullptr, 0);
    cmd->endRenderPass();
    auto first = calls("render.begin");
    ASSERT_EQ(first.size(), 1U);
    EXPECT_NE(first[0].find("load 2 store 1 clear (1 0 0 1)"), std::string::npos) << first[0];
    EXPECT_NE(first[0].find("clear 1 stencil"), std::string::npos) << first[0]; // depth clamped

    // The full clear needed no pipeline, so the one counted further down comes from the partial
    // pass.
    EXPECT_EQ(MTLUtils::clearPipelineCount(), 0U);
    // A load action affects the whole attachment, so clearing a part of it has to load the old
    // contents (load 1) and draw a quad over the rectangle instead.
    cmd->beginRenderPass(pass, fbo, {200, 150, 400, 300}, &red, 1.0F, 0, nullptr, 0);
    const auto partial = calls("render.");
    ASSERT_FALSE(partial.empty());
    EXPECT_NE(partial[0].find("load 1 store 1"), std::string::npos) << partial[0];
    EXPECT_TRUE(has(partial, "render.setViewport 0 0 800 600 0 1"));
    EXPECT_TRUE(has(partial, "render.setScissorRect 200 150 400 300"));
    // The viewport spans the target, so the quad carries the rectangle in clip space: x runs from
    // 200 / 800 * 2 - 1 = -0.5 to 600 / 800 * 2 - 1 = 0.5, and y from 150 / 600 * 2 - 1 = -0.5 to
    // 0.5. Six vertices of two floats make the 48 bytes.
    EXPECT_TRUE(has(partial,
                    "render.setVertexBytes 48 30 [-0.5 0.5 -0.5 -0.5 0.5 -0.5 -0.5 0.5 "
                    "0.5 -0.5 0.5 0.5]"));
    EXPECT_TRUE(has(partial, "render.setFragmentBytes 16 0 [1 0 0 1]"));
    // Primitive type 3 is a triangle list in Metal, here starting at vertex 0 with the six
    // vertices of two triangles.
    EXPECT_TRUE(has(partial, "render.drawPrimitives 3 0 6"));
    EXPECT_EQ(MTLUtils::clearPipelineCount(), 1U);
    cmd->endRenderPass();
    // A different rectangle of the same pass: the area reaches the quad through its vertices and
    // scissor, so it calls for no second pipeline.
    cmd->beginRenderPass(pass, fbo, {0, 0, 100, 100}, &red, 1.0F, 0, nullptr, 0);
    cmd->endRenderPass();
    EXPECT_EQ(MTLUtils::clearPipelineCount(), 1U); // built once per pass
    cmd->end();
    submitAndPresent();
}

TEST_F(MetalFrameTest, QuadClearsWriteOnlyTheAttachmentsThePassClears) {
    RenderPassInfo info;
    info.colorAttachments.resize(3);
    // The middle attachment loads while its neighbours keep the default operation, so a mask
    // applied to the wrong index would show.
    info.colorAttachments[1].loadOp = LoadOp::LOAD;
    info.depthStencilAttachment.format = Format::DEPTH_STENCIL;
    RenderPass* pass = keep(device->createRenderPass(info));
    FramebufferInfo fboInfo;
    fboInfo.renderPass = pass;
    for (int i = 0; i < 3; ++i) fboInfo.colorTextures.push_back(texture(Format::RGBA8, 32, 32));
    fboInfo.depthStencilTexture =
        texture(Format::DEPTH_STENCIL, 32, 32, TextureUsageBit::DEPTH_STENCIL_ATTACHMENT);
    Framebuffer* fbo = keep(device->createFramebuffer(fboInfo));
    // One colour for each attachment of the pass, including the loaded one, whose entry must have
    // no effect.
    const Color colors[3] = {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    cmd->begin(nullptr, 0, nullptr);
    cmd->beginRenderPass(pass, fbo, {0, 0, 32, 32}, colors, 1.0F, 0, nullptr, 0);
    cmd->endRenderPass();
    // The smaller area is what makes the backend build the quad pipeline that is looked up below
    // by the hash of the pass.
    cmd->beginRenderPass(pass, fbo, {0, 0, 16, 16}, colors, 1.0F, 0, nullptr, 0);
    cmd->endRenderPass();
    cmd->end();
    KSMTLPipelineState* clear = MTLUtils::clearPipelineFor(pass->getHash());
    ASSERT_NE(clear, nullptr);
    const auto& record = *clear->getGPUPipelineState();
    const auto& blend = record.mtlRenderPipelineState->descriptor().colorAttachments;
    // A write mask of 15 has the four channel bits set; a mask of 0 lets the quad pass over the
    // attachment without changing it.
    EXPECT_EQ(blend[0].writeMask, 15U);
    EXPECT_EQ(blend[1].writeMask, 0U); // loaded: kept as it was
    EXPECT_EQ(blend[2].writeMask, 15U);
    ASSERT_NE(record.mtlDepthStencilState, nullptr);
    // The pass has a depth attachment, but the quad is there for the colours and must not leave
    // its own depth behind.
    EXPECT_FALSE(record.mtlDepthStencilState->descriptor().depthWriteEnabled);
    submitAndPresent();
}

TEST_F(MetalFrameTest, ResolvesStoreWithMultisampleResolve) {
    RenderPassInfo info;
    info.colorAttachments.resize(2);
    info.colorAttachments[0].sampleCount = SampleCount::X4;
    info.depthStencilAttachment.format = Format::DEPTH_STENCIL;
    info.depthStencilAttachment.depthStoreOp = StoreOp::DISCARD;
    SubpassInfo subpass;
    // Colour 0 holds four samples and resolves into colour 1, which holds one. Index 2 follows
    // these two and stands for depth and stencil.
    subpass.colors = {0};
    subpass.resolves = {1};
    subpass.depthStencil = 2;
    subpass.depthStencilResolve = 2;
    subpass.depthResolveMode = ResolveMode::MAX;
    info.subpasses = {subpass};
    RenderPass* pass = keep(device->createRenderPass(info));
    FramebufferInfo fboInfo;
    fboInfo.renderPass = pass;
    // Built by hand because texture() has no parameter for the sample count, which must match the
    // X4 of the first attachment.
    TextureInfo msaa;
    msaa.usage = TextureUsageBit::COLOR_ATTACHMENT;
    msaa.format = Format::RGBA8;
    msaa.width = msaa.height = 8;
    msaa.samples = SampleCount::X4;
    fboInfo.colorTextures = {keep(device->createTexture(msaa)), texture(Format::RGBA8, 8, 8)};
    fboInfo.depthStencilTexture =
        texture(Format::DEPTH_STENCIL, 8, 8, TextureUsageBit::DEPTH_STENCIL_ATTACHMENT);
    fboInfo.depthStencilResolveTexture =
        texture(Format::DEPTH_STENCIL, 8, 8, TextureUsageBit::DEPTH_STENCIL_ATTACHMENT);
    Framebuffer* fbo = keep(device->createFramebuffer(fboInfo));
    cmd->begin(nullptr, 0, nullptr);
    // Passing null for the colours is allowed and gives the clear value (0 0 0 1). The depth of -3
    // lies below the valid range on purpose.
    cmd->beginRenderPass(pass, fbo, {0, 0, 8, 8}, nullptr, -3.0F, 0, nullptr, 0);
    const auto begin = calls("render.begin");
    ASSERT_EQ(begin.size(), 1U);
    // Store 2 is Metal's multisample resolve, which does not keep the samples, and store 3 keeps
    // them as well. Depth is discarded after the pass and so gets 2, while stencil still has to be
    // stored and gets 3.
    EXPECT_NE(begin[0].find("store 2 clear (0 0 0 1) resolve"), std::string::npos) << begin[0];
    // Depth: discarded when last, plus the resolve; cleared to 0 (clamped).
    EXPECT_NE(begin[0].find("store 2 clear 0 stencil load 2 store 3"), std::string::npos)
        << begin[0];
    cmd->endRenderPass();
    cmd->end();
    submitAndPresent();
}

TEST_F(MetalFrameTest, RedundantStateIsDroppedAndScissorsClampSigned) {
    RenderPass* pass = colorDepthPass();
    Framebuffer* fbo = framebuffer(pass, 64, 32);
    cmd->begin(nullptr, 0, nullptr);
    cmd->beginRenderPass(pass, fbo, {0, 0, 64, 32}, nullptr, 1.0F, 0, nullptr, 0);
    // Forgets what beginning the pass logged, because the comparison below expects the exact list.
    calls();
    const Viewport viewport{0, 0, 32, 16, 0.0F, 1.0F};
    cmd->setViewport(viewport);
    cmd->setViewport(viewport);
    // The target is 64 wide, so nothing is left to the right of x = 70 and the width becomes 0
    // rather than a negative number wrapped to a huge one.
    cmd->setScissor({70, 0, 10, 10}); // past the target: empty
    // The room to the right of x = -4 is 64 + 4 = 68, computed with a sign, so the width of 10
    // stays. The offset itself is passed on as an unsigned 64-bit value.
    cmd->setScissor({-4, 0, 10, 10});
    cmd->setDepthBias(1.0F, 0.0F, 2.0F);
    // The sum is a different float from 1.0F, so a plain comparison for equality would encode this
    // call again.
    cmd->setDepthBias(1.0F + 1e-7F, 0.0F, 2.0F); // within tolerance
    cmd->setDepthBias(1.5F, 0.0F, 2.0F);
    CaptureStdout();
    // Metal has no such state: the call leaves a warning and adds nothing to the log of encoded
    // calls.
    cmd->setLineWidth(2.0F);
    EXPECT_TRUE(
        hasLogLine(GetCapturedStdout(), "WARN", "Metal doesn't support setting line width."));
    // Eight state calls leave five encoded ones. Metal takes the depth bias as bias, slope, clamp,
    // so the arguments (1, 0, 2) show up as 1 2 0.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{
                  "render.setViewport 0 0 32 16 0 1",
                  "render.setScissorRect 70 0 0 10",
                  "render.setScissorRect " + std::to_string(uint64_t(int64_t{-4})) + " 0 10 10",
                  "render.setDepthBias 1 2 0",
                  "render.setDepthBias 1.5 2 0",
              }));
    cmd->endRenderPass();
    cmd->end();
    submitAndPresent();
}

TEST_F(MetalFrameTest, DrawsEncodeIndicesCountsAndBindings) {
    RenderPass* pass = colorDepthPass();
    Framebuffer* fbo = framebuffer(pass, 64, 32);
    DescriptorSetLayoutInfo layoutInfo;
    layoutInfo.bindings = {{0, DescriptorType::UNIFORM_BUFFER, 1, ShaderStageFlagBit::VERTEX, {}}};
    DescriptorSetLayout* setLayout = keep(device->createDescriptorSetLayout(layoutInfo));
    PipelineLayout* layout = keep(device->createPipelineLayout({{setLayout}}));
    // A strip makes the triangle count depend on n - 2, which the counters at the end of the test
    // rely on.
    PipelineState* strip = pipeline(pass, layout, PrimitiveMode::TRIANGLE_STRIP);
    DescriptorSet* set = keep(device->createDescriptorSet({setLayout}));
    Buffer* vertices = buffer(BufferUsageBit::VERTEX, MemoryUsageBit::DEVICE, 96, 8);
    // 64 bytes at a stride of 2 hold 32 indices, so the range of 10 to 15 drawn below fits.
    Buffer* indices = buffer(BufferUsageBit::INDEX, MemoryUsageBit::DEVICE, 64, 2);
    InputAssemblerInfo iaInfo;
    iaInfo.attributes = {{"a_position", Format::RG32F, false, 0, false, 0}};
    iaInfo.vertexBuffers = {vertices};
    iaInfo.indexBuffer = indices;
    InputAssembler* ia = keep(device->createInputAssembler(iaInfo));

    cmd->begin(nullptr, 0, nullptr);
    cmd->beginRenderPass(pass, fbo, {0, 0, 64, 32}, nullptr, 1.0F, 0, nullptr, 0);
    DrawInfo draw;
    draw.indexCount = 6;
    draw.firstIndex = 10;
    // It is not counted either: the totals at the end include the two later draws alone.
    cmd->draw(draw); // no pipeline yet: dropped
    cmd->bindPipelineState(strip);
    cmd->bindInputAssembler(ia);
    cmd->bindDescriptorSet(0, set, 0, nullptr);
    calls();
    CaptureStdout();
    // The layout declares binding 0 but nothing has been bound to it yet. That is reported as an
    // error, and the draw is still encoded.
    cmd->draw(draw);
    // The block's name is what SPIR-V kept once its debug names were stripped.
    const std::string drawLog = GetCapturedStdout();
    EXPECT_NE(drawLog.find("[ERROR]: Buffer binding "), std::string::npos) << drawLog;
    EXPECT_NE(drawLog.find(" at set 0 binding 0 is not bounded.\n"), std::string::npos) << drawLog;
    auto drawn = calls("render.draw");
    ASSERT_EQ(drawn.size(), 1U);
    const std::string indexName =
        mtl::shim::describe(static_cast<KSMTLBuffer*>(indices)->getMTLBuffer().get());
    // Primitive type 4 is a triangle strip and index type 0 is 16 bits wide. The offset is in
    // bytes: firstIndex 10 times the stride 2 gives 20.
    EXPECT_EQ(drawn[0], "render.drawIndexedPrimitives 4 6 0 " + indexName + " 20");

    // An update between draws reaches the next draw: the dirty mark stays until begin.
    Buffer* uniforms = buffer(BufferUsageBit::UNIFORM, MemoryUsageBit::HOST, 16, 16);
    // The set is already bound to the command buffer. Filling it now, without binding it again,
    // has to be enough for the next draw to see the buffer.
    set->bindBuffer(0, uniforms, 0);
    set->update();
    draw.instanceCount = 3;
    cmd->draw(draw);
    const auto bound = calls("render.setVertexBuffer");
    const std::string uniformName =
        mtl::shim::describe(static_cast<KSMTLBuffer*>(uniforms)->getMTLBuffer().get());
    EXPECT_TRUE(has(bound, "render.setVertexBuffer " + uniformName + " 0 0"));
    cmd->endRenderPass();
    cmd->end();
    EXPECT_EQ(cmd->getNumDrawCalls(), 2U);
    EXPECT_EQ(cmd->getNumInstances(), 3U);
    // Six strip indices make 4 triangles. The first draw left instanceCount at its default, which
    // adds nothing to the instance total of 3 but still counts its triangles once, so the sum is 4
    // + 12 = 16.
    EXPECT_EQ(cmd->getNumTris(), 4U + 4U * 3U); // strip: n - 2, times max(instances, 1)

    CaptureStdout();
    // A set index past what the command buffer has room for is reported in the log.
    cmd->bindDescriptorSet(5, set, 0, nullptr);
    EXPECT_NE(GetCapturedStdout().find("set 5 beyond"), std::string::npos);
    submitAndPresent();
}

// A caller (a script) may let go of what it bound before the draw that reads it: the command
// buffer holds the pipeline, assembler and sets it binds until it binds others or commits.
TEST_F(MetalFrameTest, WhatIsBoundLivesUntilTheDrawThatReadsIt) {
    RenderPass* pass = colorDepthPass();
    Framebuffer* fbo = framebuffer(pass, 64, 32);
    DescriptorSetLayoutInfo layoutInfo;
    layoutInfo.bindings = {{0, DescriptorType::UNIFORM_BUFFER, 1, ShaderStageFlagBit::VERTEX, {}}};
    DescriptorSetLayout* setLayout = keep(device->createDescriptorSetLayout(layoutInfo));
    PipelineLayout* layout = keep(device->createPipelineLayout({{setLayout}}));
    Buffer* indices = buffer(BufferUsageBit::INDEX, MemoryUsageBit::DEVICE, 64, 2);
    InputAssemblerInfo iaInfo;
    iaInfo.attributes = {{"a_position", Format::RG32F, false, 0, false, 0}};
    // The vertex and index buffers go through keep() and stay alive anyway. What this test lets go
    // of is the pipeline, the assembler and the set.
    iaInfo.vertexBuffers = {buffer(BufferUsageBit::VERTEX, MemoryUsageBit::DEVICE, 96, 8)};
    iaInfo.indexBuffer = indices;
    ShaderInfo shaderInfo;
    shaderInfo.name = "offset";
    shaderInfo.stages = {{ShaderStageFlagBit::VERTEX, VERTEX},
                         {ShaderStageFlagBit::FRAGMENT, FRAGMENT}};
    shaderInfo.attributes = iaInfo.attributes;
    PipelineStateInfo psoInfo;
    psoInfo.shader = device->createShader(shaderInfo);
    psoInfo.pipelineLayout = layout;
    psoInfo.renderPass = pass;
    psoInfo.inputState.attributes = shaderInfo.attributes;
    // Held by smart pointers rather than by keep(), because a reference kept by the fixture would
    // hide a missing one in the command buffer.
    IntrusivePtr<PipelineState> pso = device->createPipelineState(psoInfo);
    pso->initialize(psoInfo); // a second initialize replaces the first's state (nothing leaks)
    IntrusivePtr<InputAssembler> ia = device->createInputAssembler(iaInfo);
    IntrusivePtr<DescriptorSet> set = device->createDescriptorSet({setLayout});
    set->bindBuffer(0, buffer(BufferUsageBit::UNIFORM, MemoryUsageBit::HOST, 16, 16), 0);
    set->update();

    cmd->begin(nullptr, 0, nullptr);
    cmd->beginRenderPass(pass, fbo, {0, 0, 64, 32}, nullptr, 1.0F, 0, nullptr, 0);
    cmd->bindPipelineState(pso.get());
    cmd->bindInputAssembler(ia.get());
    cmd->bindDescriptorSet(0, set.get(), 0, nullptr);
    // The test's own references go after the bindings and before the draw, so the draw depends on
    // what the command buffer holds.
    pso.reset();
    ia.reset();
    set.reset();
    calls();
    DrawInfo draw;
    draw.indexCount = 6;
    cmd->draw(draw);
    const auto drawn = calls("render.draw");
    ASSERT_EQ(drawn.size(), 1U);
    const std::string indexName =
        mtl::shim::describe(static_cast<KSMTLBuffer*>(indices)->getMTLBuffer().get());
    // Primitive type 3 is the triangle list that the pipeline info defaults to, and firstIndex was
    // left at 0, so the offset is 0.
    EXPECT_EQ(drawn[0], "render.drawIndexedPrimitives 3 6 0 " + indexName + " 0");
    cmd->endRenderPass();
    cmd->end();
    submitAndPresent();
}

// The index-buffer offset is firstIndex x stride: a range past the buffer, or one whose offset
// would wrap in 32 bits, is refused with a line and draws nothing, like a copy region outside
// its texture.
TEST_F(MetalFrameTest, IndexedDrawsOutsideTheIndexBufferAreRefused) {
    RenderPass* pass = colorDepthPass();
    Framebuffer* fbo = framebuffer(pass, 64, 32);
    PipelineLayout* layout = keep(device->createPipelineLayout({}));
    PipelineState* list = pipeline(pass, layout, PrimitiveMode::TRIANGLE_LIST);
    Buffer* vertices = buffer(BufferUsageBit::VERTEX, MemoryUsageBit::DEVICE, 96, 8);
    Buffer* indices = buffer(BufferUsageBit::INDEX, MemoryUsageBit::DEVICE, 64, 2); // 32
    InputAssemblerInfo iaInfo;
    iaInfo.attributes = {{"a_position", Format::RG32F, false, 0, false, 0}};
    iaInfo.vertexBuffers = {vertices};
    iaInfo.indexBuffer = indices;
    InputAssembler* ia = keep(device->createInputAssembler(iaInfo));

    cmd->begin(nullptr, 0, nullptr);
    cmd->beginRenderPass(pass, fbo, {0, 0, 64, 32}, nullptr, 1.0F, 0, nullptr, 0);
    cmd->bindPipelineState(list);
    cmd->bindInputAssembler(ia);
    struct Case {
        uint32_t first;
        uint32_t count;
        bool drawn;
    };
    // The buffer holds indices 0 to 31: 26 + 6 = 32 just fits and 27 + 6 = 33 is one too many.
    // 0x80000000 times the stride 2 would wrap to offset 0 in 32 bits, and 0xFFFFFFFF + 6 would
    // wrap to 5, so both would look valid if the check were done in 32 bits.
    const Case cases[] = {
        {26, 6, true},           {27, 6, false},          {0, 33, false},
        {0x80000000U, 6, false}, {0xFFFFFFFFU, 6, false}, {0, 0xFFFFFFFFU, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.count));
        // Empties the log, so the count below belongs to this case alone.
        calls();
        DrawInfo draw;
        draw.firstIndex = c.first;
        draw.indexCount = c.count;
        CaptureStdout();
        cmd->draw(draw);
        const std::string log = GetCapturedStdout();
        EXPECT_EQ(calls("render.drawIndexed").size(), c.drawn ? 1U : 0U);
        // The message has to appear exactly when the draw is refused: a draw that fits must not be
        // reported, and a refused one must not be silent.
        EXPECT_EQ(log.find("are outside the index buffer (64 bytes)") != std::string::npos,
                  !c.drawn)
            << log;
    }
    cmd->endRenderPass();
    cmd->end();
    submitAndPresent();
}

TEST_F(MetalFrameTest, UploadsWidenRowsAndMakeMipmaps) {
    CaptureStdout();
    // Both calls pass a null destination, which is logged and leaves the command buffer usable for
    // the rest of the test.
    cmd->updateBuffer(nullptr, "x", 1);
    cmd->copyBuffersToTexture(nullptr, nullptr, nullptr, 0);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(hasLogLine(out, "ERROR", "KSMTLCommandBuffer::updateBuffer: buffer is nullptr."));
    EXPECT_TRUE(
        hasLogLine(out, "ERROR", "KSMTLCommandBuffer::copyBufferToTexture: texture is nullptr"));

    Texture* rgb = texture(Format::RGB8, 4, 4, TextureUsageBit::SAMPLED);
    std::vector<uint8_t> pixels(4 * 4 * 3);
    // Pixel i holds the bytes 3i, 3i + 1 and 3i + 2, so the values read back tell which source
    // byte ended up where.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
    BufferTextureCopy region;
    region.texExtent = {4, 4, 1};
    const uint8_t* source = pixels.data();
    device->copyBuffersToTexture(&source, rgb, &region, 1);

    // Rows twice as long as the copy: uploaded one row at a time.
    Texture* rows = texture(Format::RGBA8, 4, 2, TextureUsageBit::SAMPLED);
    std::vector<uint8_t> wide(8 * 2 * 4, 0);
    for (uint32_t y = 0; y < 2; ++y) {
        // Texel (x, y) gets 10y + x + 1 in red, so the second row starts with 11. The four texels
        // of padding after each row stay 0 and would show if the stride were ignored.
        for (uint32_t x = 0; x < 4; ++x) wide[(y * 8 + x) * 4] = uint8_t(10 * y + x + 1);
    }
    BufferTextureCopy strided;
    // The stride counts texels, not bytes: 8 texels of 4 bytes put the second row at byte 32 of
    // the source.
    strided.buffStride = 8;
    strided.texExtent = {4, 2, 1};
    source = wide.data();
    device->copyBuffersToTexture(&source, rows, &strided, 1);

    Texture* mipmapped =
        texture(Format::RGBA8, 2, 2, TextureUsageBit::SAMPLED, TextureFlagBit::GEN_MIPMAP, 2);
    // The red values are 0 and 100 in both rows, so averaging them down to the single texel of
    // level 1 gives 50, which is checked at the end.
    const uint8_t quad[16] = {0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0};
    BufferTextureCopy whole;
    whole.texExtent = {2, 2, 1};
    source = quad;
    device->copyBuffersToTexture(&source, mipmapped, &whole, 1);
    EXPECT_TRUE(
        has(calls("blit.generateMipmaps"),
            "blit.generateMipmapsForTexture " +
                mtl::shim::describe(static_cast<KSMTLTexture*>(mipmapped)->getMTLTexture().get())));

    CaptureStdout();
    BufferTextureCopy outside;
    // The offset 2 plus the width 4 reaches 6 in a level 4 texels wide. The region is refused as a
    // whole, and the read-back below finds the first upload unchanged.
    outside.texOffset = {2, 0, 0};
    outside.texExtent = {4, 4, 1};
    device->copyBuffersToTexture(&source, rgb, &outside, 1);
    EXPECT_NE(GetCapturedStdout().find("region 0 is outside level 0"), std::string::npos);

    // Read-backs of private textures commit the frame so far and wait for it.
    std::vector<uint8_t> back(4 * 4 * 4);
    uint8_t* target = back.data();
    device->copyTextureToBuffers(rgb, &target, &region, 1);
    // Three bytes per pixel became four: byte 4 is the red of pixel 1 with the value 3, byte 3 is
    // the alpha filled in as 255, and the blue of pixel 15 is 15 * 3 + 2 = 47.
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[4], 3);
    EXPECT_EQ(back[3], 255);
    EXPECT_EQ(back[4 * 15 + 2], 47);
    // Waiting for the copy meant committing the command buffer, so there is no current one until
    // more work is encoded.
    EXPECT_EQ(cmd->currentMTLCommandBuffer(), nullptr);

    std::vector<uint8_t> rowBack(4 * 2 * 4);
    target = rowBack.data();
    // The region still carries its stride of 8, yet the rows come back packed: the second one
    // starts at byte 16 of a 32-byte target.
    device->copyTextureToBuffers(rows, &target, &strided, 1);
    EXPECT_EQ(rowBack[4 * 4], 11); // second row, first pixel

    uint8_t level1[4] = {};
    BufferTextureCopy mip;
    mip.texSubres.mipLevel = 1;
    mip.texExtent = {1, 1, 1};
    target = level1;
    device->copyTextureToBuffers(mipmapped, &target, &mip, 1);
    EXPECT_EQ(level1[0], 50);
    frame();
}

TEST_F(MetalFrameTest, DispatchesNeedABindEachAndQueriesToggleVisibility) {
    ShaderInfo compute;
    compute.name = "kernel";
    // The local size of 4 x 2 matters below: Metal takes the size of a thread group with the
    // dispatch, so it has to be carried over from the shader.
    compute.stages = {{ShaderStageFlagBit::COMPUTE,
                       "layout(local_size_x = 4, local_size_y = 2) in;\n"
                       "layout(set = 0, binding = 0) buffer B { float v[]; };\n"
                       "void main() { v[gl_GlobalInvocationID.x] = 1.0; }"}};
    Shader* shader = keep(device->createShader(compute));
    PipelineStateInfo info;
    info.shader = shader;
    info.bindPoint = PipelineBindPoint::COMPUTE;
    PipelineState* kernel = keep(device->createPipelineState(info));
    cmd->begin(nullptr, 0, nullptr);
    calls();
    cmd->bindPipelineState(kernel);
    DispatchInfo dispatch;
    dispatch.groupCountX = 16;
    dispatch.groupCountY = 1;
    dispatch.groupCountZ = 1;
    cmd->dispatch(dispatch);
    cmd->dispatch(dispatch); // the encoder ended with the first: nothing
    const auto computeCalls = calls("compute.");
    // The dispatch passes on the group counts (16 1 1) and the shader's local size (4 2 1), then
    // ends the encoder. A second dispatch getting through would add to these three calls.
    ASSERT_EQ(computeCalls.size(), 3U);
    EXPECT_EQ(computeCalls[1], "compute.dispatchThreadgroups (16 1 1) (4 2 1)");
    EXPECT_EQ(computeCalls[2], "compute.endEncoding");

    RenderPass* pass = colorDepthPass();
    Framebuffer* fbo = framebuffer(pass, 8, 8);
    QueryPool* pool = device->getQueryPool();
    // The pool is reset before the pass begins and completed after the pass has ended, outside the
    // render encoder.
    cmd->resetQueryPool(pool);
    cmd->beginRenderPass(pass, fbo, {0, 0, 8, 8}, nullptr, 1.0F, 0, nullptr, 0);
    calls();
    // The ids 7 and 9 are the caller's own. Results are placed in order of use, 8 bytes apart, so
    // query 7 writes at offset 0 and query 9 at offset 8. Mode 1 switches counting on and mode 0
    // off.
    cmd->beginQuery(pool, 7);
    cmd->endQuery(pool, 7);
    cmd->beginQuery(pool, 9);
    cmd->endQuery(pool, 9);
    EXPECT_EQ(calls(),
              (std::vector<std::string>{
                  "render.setVisibilityResultMode 1 0", "render.setVisibilityResultMode 0 0",
                  "render.setVisibilityResultMode 1 8", "render.setVisibilityResultMode 0 8"}));
    cmd->endRenderPass();
    cmd->completeQueryPool(pool);
    cmd->end();
    submitAndPresent();
    // The results are fetched after the frame has completed, and are then found under the caller's
    // ids rather than their slots.
    device->getQueryPoolResults(pool);
    EXPECT_TRUE(pool->hasResult(7));
    EXPECT_TRUE(pool->hasResult(9));
}

TEST_F(MetalFrameTest, SharedTexturesUploadAndReadBackAtOnce) {
    // PVRTC keeps the platform's default (shared) storage: written and read by the CPU directly.
    Texture* pvrtc = texture(Format::PVRTC_RGBA4, 8, 8, TextureUsageBit::SAMPLED);
    ASSERT_EQ(static_cast<KSMTLTexture*>(pvrtc)->getMTLTexture()->storageMode(),
              mtl::StorageMode::Shared);
    // The format is compressed in blocks, so the byte count comes from formatSize() and not from
    // width times height times a texel size.
    std::vector<uint8_t> blocks(formatSize(Format::PVRTC_RGBA4, 8, 8, 1));
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 7);
    BufferTextureCopy region;
    region.texExtent = {8, 8, 1};
    const uint8_t* source = blocks.data();
    // Goes to the command buffer rather than the device, and before begin(): the texture's shared
    // storage can be written without encoding a copy.
    cmd->copyBuffersToTexture(&source, pvrtc, &region, 1);
    std::vector<uint8_t> back(blocks.size());
    uint8_t* target = back.data();
    cmd->copyTextureToBuffers(pvrtc, &target, &region, 1);
    EXPECT_EQ(back, blocks);
    EXPECT_NE(cmd->currentMTLCommandBuffer(), nullptr); // nothing was committed to read it
    EXPECT_TRUE(calls("commandBuffer.commit").empty());
    // An empty frame, so that the command buffer left open by the copies is submitted before
    // TearDown.
    cmd->begin(nullptr, 0, nullptr);
    cmd->end();
    submitAndPresent();
}

// Texels packed into one of the device's upload buffers are blitted from that buffer, which goes
// back to its pool only once the frame that read it has completed. Bytes that need widening, or
// that lie anywhere else, are copied through the frame's staging as before.
TEST_F(MetalFrameTest, StagedUploadsBlitFromTheUploadBufferUntilTheFrameCompletes) {
    auto* metal = static_cast<KSMTLDevice*>(device);
    KSMTLUploadBufferPool* pool = metal->uploadBufferPool();
    ASSERT_NE(pool, nullptr);
    std::vector<uint8_t> pixels(8 * 4 * 4);
    // The factor 3 is odd, so the 128 bytes all differ and a copy from a wrong offset cannot match
    // by accident.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 3 + 1);

    Texture* image = texture(Format::RGBA8, 8, 4, TextureUsageBit::SAMPLED);
    ASSERT_EQ(static_cast<KSMTLTexture*>(image)->getMTLTexture()->storageMode(),
              mtl::StorageMode::Private);
    // The extra 64 bytes make room for the gap in front of the texels.
    UploadStaging staging = device->allocateUploadStaging(pixels.size() + 64);
    ASSERT_TRUE(staging);
    ASSERT_GE(staging.size, pixels.size() + 64);
    // Taken while the handle is valid, because it is given up before the log is examined.
    const std::string uploadBuffer = mtl::shim::describe(pool->bufferOf(staging)->get());
    // Away from the start, as the agent places texels after its regions and pointers.
    std::memcpy(staging.data + 64, pixels.data(), pixels.size());
    const uint8_t* source = staging.data + 64;
    BufferTextureCopy region;
    region.texExtent = {8, 4, 1};
    calls();
    // The blit has to name the upload buffer itself, at offset 64 and with 8 * 4 = 32 bytes per
    // row.
    device->copyStagedBuffersToTexture(staging, &source, image, &region, 1);
    staging = {}; // what the recorded message does once the copy is encoded
    const auto blits = calls("blit.copyFromBuffer");
    ASSERT_EQ(blits.size(), 1U);
    EXPECT_EQ(blits[0].rfind("blit.copyFromBufferToTexture " + uploadBuffer + " 64 32 ", 0), 0U)
        << blits[0];
    EXPECT_EQ(pool->idleCount(), 0U); // the frame still reads it
    // The frame pools hold no buffers at all, which shows that the texels took no detour through
    // them.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(metal->gpuStagingBufferPool(i)->getBufferCount(), 0U);
    }
    cmd->begin(nullptr, 0, nullptr);
    cmd->end();
    submitAndPresent();
    // The empty frame carried the blit to the queue. Once it has completed, the buffer is back and
    // ready for reuse.
    EXPECT_EQ(pool->idleCount(), 1U);
    std::vector<uint8_t> back(pixels.size());
    uint8_t* target = back.data();
    device->copyTextureToBuffers(image, &target, &region, 1);
    EXPECT_EQ(back, pixels);

    // Widened texels and bytes from elsewhere: through the frame's staging, the same texels.
    Texture* rgb = texture(Format::RGB8, 2, 1, TextureUsageBit::SAMPLED);
    // Six bytes are far less than the first request, but the idle buffer is large enough and is
    // handed out again.
    UploadStaging reused = device->allocateUploadStaging(6);
    ASSERT_TRUE(reused);
    EXPECT_EQ(pool->idleCount(), 0U); // the idle buffer served it
    const uint8_t rgbTexels[6] = {10, 20, 30, 40, 50, 60};
    std::memcpy(reused.data, rgbTexels, sizeof rgbTexels);
    source = reused.data;
    BufferTextureCopy pair;
    pair.texExtent = {2, 1, 1};
    // RGB texels have to be widened, so they are copied into the frame's staging while the call
    // runs. The blit reads that copy and the frame has no reason to hold the upload buffer.
    device->copyStagedBuffersToTexture(reused, &source, rgb, &pair, 1);
    reused = {};
    EXPECT_EQ(pool->idleCount(), 1U); // nothing reads it: back at once

    // Reversed, so that the second upload to the same texture can be told from the first when it
    // is read back.
    std::vector<uint8_t> elsewhere(pixels.rbegin(), pixels.rend());
    // Filled in by hand and not obtained from the pool, so it belongs to no Metal buffer that a
    // blit could read.
    UploadStaging foreign;
    foreign.data = elsewhere.data();
    foreign.size = elsewhere.size();
    source = elsewhere.data();
    device->copyStagedBuffersToTexture(foreign, &source, image, &region, 1);
    cmd->begin(nullptr, 0, nullptr);
    cmd->end();
    submitAndPresent();

    uint8_t rgba[8] = {};
    target = rgba;
    device->copyTextureToBuffers(rgb, &target, &pair, 1);
    // The six source bytes come back as two texels with an alpha of 255 added to each.
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 8),
              (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
    target = back.data();
    device->copyTextureToBuffers(image, &target, &region, 1);
    EXPECT_EQ(back, elsewhere);
    frame();
}

TEST_F(MetalFrameTest, PrivateBufferUpdatesGoThroughStaging) {
    Buffer* target = buffer(BufferUsageBit::VERTEX, MemoryUsageBit::DEVICE, 64, 4);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    target->update(bytes, sizeof bytes);
    // The space at the end of the prefix matters: it selects copies from buffer to buffer and
    // leaves out copyFromBufferToTexture.
    EXPECT_FALSE(calls("blit.copyFromBuffer ").empty());
    cmd->begin(nullptr, 0, nullptr);
    cmd->end();
    submitAndPresent();
    EXPECT_EQ(static_cast<KSMTLBuffer*>(target)->getMTLBuffer()->bytes()[7], 8);
}

// A steady frame (a buffer update, a pass with draws, a drawable presented) reaches the heap only
// while the first frames warm the pools and caches up.
TEST_F(MetalFrameTest, AWarmFrameAllocatesNothing) {
    mtl::shim::CallLog::setEnabled(false); // the log's strings are heap memory
    auto view = std::make_shared<MetalView>();
    cleanups.push_back([view] {}); // outlives the swapchain, which goes first
    SwapchainInfo swapchainInfo;
    swapchainInfo.windowHandle = view.get();
    swapchainInfo.width = 64;
    swapchainInfo.height = 32;
    keep(device->createSwapchain(swapchainInfo));
    RenderPass* pass = colorDepthPass();
    Framebuffer* fbo = framebuffer(pass, 64, 32);
    DescriptorSetLayoutInfo layoutInfo;
    layoutInfo.bindings = {{0, DescriptorType::UNIFORM_BUFFER, 1, ShaderStageFlagBit::VERTEX, {}}};
    DescriptorSetLayout* setLayout = keep(device->createDescriptorSetLayout(layoutInfo));
    PipelineLayout* layout = keep(device->createPipelineLayout({{setLayout}}));
    PipelineState* triangles = pipeline(pass, layout);
    DescriptorSet* set = keep(device->createDescriptorSet({setLayout}));
    Buffer* uniforms = buffer(BufferUsageBit::UNIFORM, MemoryUsageBit::HOST, 16, 16);
    set->bindBuffer(0, uniforms, 0);
    set->update();
    Buffer* vertices = buffer(BufferUsageBit::VERTEX, MemoryUsageBit::DEVICE, 96, 8);
    InputAssemblerInfo iaInfo;
    iaInfo.attributes = {{"a_position", Format::RG32F, false, 0, false, 0}};
    iaInfo.vertexBuffers = {vertices};
    InputAssembler* ia = keep(device->createInputAssembler(iaInfo));

    const float values[4] = {0.5F, 0.0F, 0.0F, 0.0F};
    const Color clear{0.0F, 0.0F, 0.0F, 1.0F};
    // Hides the fixture's own frame() inside this test. The buffer updates come before begin(), as
    // uploads are encoded outside a render pass.
    const auto frame = [&] {
        device->frameSync();
        device->acquire(nullptr, 0);
        vertices->update(values, sizeof values); // private: a blit from staging
        uniforms->update(values, sizeof values);
        cmd->begin(nullptr, 0, nullptr);
        cmd->beginRenderPass(pass, fbo, {0, 0, 64, 32}, &clear, 1.0F, 0, nullptr, 0);
        cmd->bindPipelineState(triangles);
        cmd->bindInputAssembler(ia);
        cmd->bindDescriptorSet(0, set, 0, nullptr);
        DrawInfo draw;
        draw.vertexCount = 3;
        cmd->draw(draw);
        // The buffer holds 96 / 8 = 12 vertices, so both draws, of vertices 0 to 2 and 3 to 5,
        // stay inside it.
        draw.firstVertex = 3;
        cmd->draw(draw);
        cmd->endRenderPass();
        cmd->end();
        submitAndPresent();
    };
    for (int i = 0; i < 3; ++i) frame(); // every frame index once
    const uint64_t before = gHeapAllocations.load();
    // Six frames use each of the three frame indices twice, so a pool that grows on a second use
    // would be noticed too.
    for (int i = 0; i < 6; ++i) frame();
    const uint64_t made = gHeapAllocations.load() - before;
    // Still two after nine frames: the counters start again with each frame and do not add up.
    EXPECT_EQ(cmd->getNumDrawCalls(), 2U);
    // Three warm-up frames and six measured ones each present one drawable, although acquire() was
    // given no swapchain.
    EXPECT_EQ(view->metalLayer()->presentedCount(), 9U);
#if !defined(__SANITIZE_ADDRESS__) // the layer does not pool there
    // Under the thread sanitizer operator new is not replaced, so the counter stays at 0 and the
    // check holds without measuring anything.
    EXPECT_EQ(made, 0U) << "heap allocations in 6 warm frames";
#endif
    (void)made;
}

// The staging pool grows on demand; when the GPU cannot give it another buffer, an upload or a
// read-back that needed one is refused with a line naming what was lost, and nothing is encoded.
TEST_F(MetalFrameTest, StagingThatCannotGrowFailsLoudly) {
    // Made before the size limit is lowered, because the buffer takes 2 MiB and the texture 1024 *
    // 1024 * 4 bytes = 4 MiB, both more than the 512 KiB allowed afterwards.
    Buffer* target = buffer(BufferUsageBit::VERTEX, MemoryUsageBit::DEVICE, 2 << 20, 4);
    Texture* image = texture(Format::RGBA8, 1024, 1024, TextureUsageBit::SAMPLED);
    ASSERT_EQ(static_cast<KSMTLTexture*>(image)->getMTLTexture()->storageMode(),
              mtl::StorageMode::Private);
    calls();
    // From here on no buffer of a staging pool's size can be made.
    mtl::CreateSystemDefaultDevice()->setMaxBufferLength(1 << 19);
    const std::vector<uint8_t> bytes(4 << 20, 9);
    BufferTextureCopy region;
    region.texExtent = {1024, 1024, 1};
    const uint8_t* source = bytes.data();
    std::vector<uint8_t> back(4 << 20);
    uint8_t* readTarget = back.data();

    CaptureStdout();
    // Each of the three calls needs staging memory of its own and has to give up by itself,
    // without stopping the next one.
    target->update(bytes.data(), 2 << 20);
    cmd->copyBuffersToTexture(&source, image, &region, 1);
    cmd->copyTextureToBuffers(image, &readTarget, &region, 1);
    const std::string output = GetCapturedStdout();
    // The sizes in the messages are those of the whole request: 2 << 20 is 2097152 and 4 << 20 is
    // 4194304.
    for (const char* line :
         {"KSMTLCommandBuffer::updateBuffer: no staging memory for 2097152 bytes, the update is "
          "dropped",
          "KSMTLCommandBuffer::copyBuffersToTexture: no staging memory for 4194304 bytes, level 0 "
          "slice 0 is not uploaded",
          "KSMTLCommandBuffer::copyTextureToBuffers: no staging memory for 4194304 bytes, region 0 "
          "is not read back"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    // This shorter prefix takes in copies from buffers and from textures, so it covers the
    // read-back as well as the uploads.
    const std::vector<std::string> copies = calls("blit.copyFrom");
    EXPECT_TRUE(copies.empty()) << testing::PrintToString(copies);
    // The target starts out as zeros while the source bytes are 9, so a 0 means that nothing was
    // written.
    EXPECT_EQ(back[0], 0); // nothing read back
    cmd->begin(nullptr, 0, nullptr);
    cmd->end();
    submitAndPresent();
}

TEST_F(MetalFrameTest, BlitsScaleEachRegionToItsDestinationExtent) {
    Texture* source = texture(Format::RGBA8, 4, 4, TextureUsageBit::SAMPLED);
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            uint8_t* p = &pixels[(y * 4 + x) * 4];
            p[0] = x < 2 ? 255 : 0; // red left half, blue right half
            p[2] = x < 2 ? 0 : 255;
            p[3] = 255;
        }
    }
    BufferTextureCopy region;
    region.texExtent = {4, 4, 1};
    const uint8_t* bytes = pixels.data();
    device->copyBuffersToTexture(&bytes, source, &region, 1);

    Texture* down = texture(Format::RGBA8, 2, 2, TextureUsageBit::SAMPLED);
    TextureBlit shrink;
    shrink.srcExtent = {4, 4, 1};
    shrink.dstExtent = {2, 2, 1};
    // With linear filtering the left destination texel mixes source columns 0 and 1, both red, and
    // the right one mixes columns 2 and 3, both blue.
    cmd->blitTexture(source, down, &shrink, 1, Filter::LINEAR);
    Texture* same = texture(Format::RGBA8, 4, 4, TextureUsageBit::SAMPLED);
    TextureCopy copy;
    copy.extent = {4, 4, 1};
    // Source and destination have the same size here, so the copy can be compared byte by byte.
    cmd->copyTexture(source, same, &copy, 1);

    std::vector<uint8_t> small(2 * 2 * 4);
    uint8_t* target = small.data();
    BufferTextureCopy read;
    read.texExtent = {2, 2, 1};
    device->copyTextureToBuffers(down, &target, &read, 1);
    // The limits are loose because a filtered value need not be exact. Copying the top-left 2 x 2
    // corner would give red in both texels, and the checks on the second one rule that out.
    EXPECT_GT(small[0], 200);     // left pixel stays red
    EXPECT_GT(small[4 + 2], 200); // right pixel is blue: scaled, not the top-left corner
    EXPECT_LT(small[4 + 0], 60);

    std::vector<uint8_t> full(4 * 4 * 4);
    target = full.data();
    device->copyTextureToBuffers(same, &target, &region, 1);
    EXPECT_EQ(full, pixels);
    frame();
}

// Runs outside the fixture, so it resets the shim's device itself and has to destroy what it
// creates, in an order it keeps by hand.
TEST(MetalEndToEnd, AFrameThroughTheAgentClearsTheDrawable) {
    mtl::shim::resetSystemDevice();
    auto* device = new DeviceAgent(new KSMTLDevice());
    ASSERT_TRUE(device->initialize(DeviceInfo()));
    MetalView view(16, 8);
    SwapchainInfo swapchainInfo;
    swapchainInfo.windowHandle = &view;
    swapchainInfo.width = 16;
    swapchainInfo.height = 8;
    Swapchain* swapchain = device->createSwapchain(swapchainInfo);
    RenderPassInfo passInfo;
    passInfo.colorAttachments.resize(1);
    passInfo.colorAttachments[0].format = Format::BGRA8;
    passInfo.depthStencilAttachment.format = Format::DEPTH_STENCIL;
    // Held by count: the framebuffer holds its pass too.
    ks::IntrusivePtr<RenderPass> pass = device->createRenderPass(passInfo);
    FramebufferInfo fboInfo;
    fboInfo.renderPass = pass;
    // The swapchain's own textures are the attachments, so clearing the pass changes the drawable
    // that present() shows. The pass therefore uses BGRA8 for its colour.
    fboInfo.colorTextures = {swapchain->getColorTexture()};
    fboInfo.depthStencilTexture = swapchain->getDepthStencilTexture();
    ks::IntrusivePtr<Framebuffer> fbo = device->createFramebuffer(fboInfo);

    const Color green{0.0F, 1.0F, 0.0F, 1.0F};
    for (int frame = 0; frame < 4; ++frame) {
        device->frameSync();
        device->acquire(&swapchain, 1);
        CommandBuffer* cmd = device->getCommandBuffer();
        cmd->begin(nullptr, 0, nullptr);
        cmd->beginRenderPass(pass, fbo, {0, 0, 16, 8}, &green, 1.0F, 0, nullptr, 0);
        cmd->endRenderPass();
        cmd->end();
        // The agent records commands for a later run, so the command buffer's messages are flushed
        // to the device before the submit that refers to them.
        device->flushCommands(&cmd, 1);
        device->getQueue()->submit(&cmd, 1);
        device->present();
    }
    // The recorded messages have to be worked off first, since it is they that commit the frames.
    // Waiting for the completion thread before that could find nothing to wait for.
    device->getMessageQueue()->kickAndWait();
    mtl::shim::waitForCompletionThread();
    EXPECT_EQ(view.metalLayer()->presentedCount(), 4U);
    const auto texture = view.metalLayer()->lastPresentedTexture();
    ASSERT_NE(texture, nullptr);
    std::vector<uint8_t> pixel(4);
    // Reads the last texel of the 16 x 8 drawable, at (15, 7), so the clear has to reach the far
    // corner. The bytes are in the order blue, green, red, alpha.
    texture->getBytes(pixel.data(), 64, mtl::RegionMake2D(15, 7, 1, 1), 0);
    EXPECT_EQ(pixel, (std::vector<uint8_t>{0, 255, 0, 255}));

    // The framebuffer goes before the pass and the swapchain whose textures it names, and the
    // device goes last.
    fbo->destroy();
    fbo.reset();
    pass->destroy();
    pass.reset();
    swapchain->destroy();
    delete swapchain;
    device->destroy();
    delete device;
}

// Through the agent, the texels cross the CPU once: packed into an upload buffer, which the blit
// reads; the frame's staging stays unused. The caller's bytes may go as soon as the call returns.
TEST(MetalEndToEnd, TextureUploadsThroughTheAgentArePackedWhereTheBlitReadsThem) {
    mtl::shim::resetSystemDevice();
    auto* device = new DeviceAgent(new KSMTLDevice());
    ASSERT_TRUE(device->initialize(DeviceInfo()));
    // The agent wraps the Metal device, and the pools checked below belong to the wrapped one.
    auto* metal = static_cast<KSMTLDevice*>(device->getActor());
    TextureInfo info;
    info.usage = TextureUsageBit::SAMPLED | TextureUsageBit::TRANSFER_DST;
    info.format = Format::RGBA8;
    info.width = 16;
    info.height = 16;
    Texture* image = device->createTexture(info);
    std::vector<uint8_t> expected(16 * 16 * 4);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint8_t(i * 5 + 2);
    BufferTextureCopy region;
    region.texExtent = {16, 16, 1};
    {
        // Rows of 20 texels in the source: packed tight on the way.
        std::vector<uint8_t> padded(20 * 16 * 4, 0xEE);
        // A source row is 20 * 4 = 80 bytes, of which 16 * 4 = 64 are texels. The rest keeps the
        // filler 0xEE, which would turn up in the read-back if the rows were not packed.
        for (uint32_t y = 0; y < 16; ++y) {
            std::memcpy(padded.data() + y * 80, expected.data() + y * 64, 64);
        }
        const uint8_t* source = padded.data();
        BufferTextureCopy strided = region;
        strided.buffStride = 20;
        // The source vector is gone at the end of this block, before the messages are worked off,
        // so the call must have copied the bytes by the time it returns.
        device->copyBuffersToTexture(&source, image, &strided, 1);
    }
    // The same through the command buffer's agent, into a second texture.
    Texture* second = device->createTexture(info);
    CommandBuffer* cmd = device->getCommandBuffer();
    cmd->begin(nullptr, 0, nullptr);
    {
        // Reversed, so the two textures hold different bytes and a mix-up of the two upload
        // buffers would show.
        std::vector<uint8_t> copy(expected.rbegin(), expected.rend());
        const uint8_t* source = copy.data();
        cmd->copyBuffersToTexture(&source, second, &region, 1);
    }
    cmd->end();
    device->flushCommands(&cmd, 1);
    device->frameSync();
    // No submit() comes before this, so the uploads stay encoded in a frame that has not been
    // committed.
    device->present();
    device->getMessageQueue()->kickAndWait();
    mtl::shim::waitForCompletionThread();
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(metal->gpuStagingBufferPool(i)->getBufferCount(), 0U) << "frame " << i;
    }
    EXPECT_EQ(metal->uploadBufferPool()->idleCount(), 0U); // in the frame, not yet committed

    // The read-back commits the frame and waits for it: the upload buffers are free again.
    std::vector<uint8_t> back(expected.size());
    uint8_t* target = back.data();
    device->copyTextureToBuffers(image, &target, &region, 1);
    EXPECT_EQ(back, expected);
    // The wait ends when the frame completes; its completed handlers, which hand the upload
    // buffers back, run on the completion thread and may still be running.
    mtl::shim::waitForCompletionThread();
    // One buffer for each of the two uploads: both were in use at the same time, so neither could
    // serve the other.
    EXPECT_EQ(metal->uploadBufferPool()->idleCount(), 2U);
    device->copyTextureToBuffers(second, &target, &region, 1);
    EXPECT_EQ(back, std::vector<uint8_t>(expected.rbegin(), expected.rend()));
    second->destroy();
    delete second;

    image->destroy();
    delete image;
    device->destroy();
    delete device;
}

} // namespace
} // namespace ks::gfx::test
