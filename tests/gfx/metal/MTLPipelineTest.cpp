/*
 * Builds render and compute pipelines on the device that MetalDeviceTest supplies and compares the
 * resulting Metal descriptors with literal expected values. A test fills a PipelineStateInfo,
 * takes shaders and passes from the fixture's helpers, calls pipeline(), and then reads the
 * KSMTLPipelineState's GPU record. The helpers keep a counted reference to what they make, so the
 * raw pointers they return stay good until TearDown. Failure paths are checked through captured
 * stdout, since the layer logs the cause there. The last test needs no device and compares
 * generated shader text.
 */
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/metal/MTLPipelineState.h"
#include "kestrel/gfx/metal/MTLRenderPass.h"
#include "kestrel/gfx/metal/MTLShader.h"
#include "kestrel/gfx/metal/MTLUtils.h"
#include "platform-shims/metal/MTLResource.h"

#include "MetalTestSupport.h"

#include <gtest/gtest.h>

namespace ks::gfx::test {
// Its own names: the test programs compile several files as one unit.
namespace mtl_pipeline_test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The two input locations are the indices under which the tests look up attributes in the vertex
// descriptor: a_position at 0, a_color at 1.
constexpr const char* VERTEX = R"(
    layout(location = 0) in vec2 a_position;
    layout(location = 1) in vec4 a_color;
    layout(location = 0) out vec4 v_color;
    void main() { gl_Position = vec4(a_position, 0.0, 1.0); v_color = a_color; }
)";
constexpr const char* FRAGMENT = R"(
    precision mediump float;
    layout(location = 0) in vec4 v_color;
    layout(location = 0) out vec4 o_color;
    void main() { o_color = v_color; }
)";

// Owns everything a test creates, so a test can fail part-way through an ASSERT without cleaning
// up by hand.
class MetalPipelineTest : public MetalDeviceTest {
protected:
    // The base TearDown comes last, so the objects are destroyed and let go before anything the
    // base class takes down.
    void TearDown() override {
        // Held by count: a pipeline holds its shader and pass too, and the last to let go
        // frees them.
        for (PipelineState* pipeline : pipelines) pipeline->destroy();
        for (Shader* shader : shaders) shader->destroy();
        for (RenderPass* pass : passes) pass->destroy();
        // destroy() frees what an object holds but not the object; clearing the lists drops the
        // references.
        pipelines.clear();
        shaders.clear();
        passes.clear();
        MetalDeviceTest::TearDown();
    }
    // A test may pass its own vertex source, but the attribute list below is fixed, so that source
    // has to declare the same two inputs at the same locations.
    Shader* shader(const char* vertex = VERTEX) {
        ShaderInfo info;
        info.name = "colored";
        info.stages = {{ShaderStageFlagBit::VERTEX, vertex},
                       {ShaderStageFlagBit::FRAGMENT, FRAGMENT}};
        // The last value of each entry is the shader location, and the boolean after the format
        // asks for normalized reading, which is why RGBA8 is later expected as UChar4Normalized.
        info.attributes = {{"a_position", Format::RG32F, false, 0, false, 0},
                           {"a_color", Format::RGBA8, true, 0, false, 1}};
        shaders.push_back(device->createShader(info));
        return shaders.back();
    }
    RenderPass* pass(RenderPassInfo info) {
        passes.push_back(device->createRenderPass(info));
        return passes.back();
    }
    // One BGRA8 colour attachment, with a combined depth and stencil attachment on request.
    RenderPass* colorPass(bool depth = false) {
        RenderPassInfo info;
        info.colorAttachments.resize(1);
        info.colorAttachments[0].format = Format::BGRA8;
        if (depth) info.depthStencilAttachment.format = Format::DEPTH_STENCIL;
        return pass(info);
    }
    // Takes the info by value, so a test can alter one field of its own copy and build again. The
    // cast relies on the device being the Metal one.
    KSMTLPipelineState* pipeline(PipelineStateInfo info) {
        pipelines.push_back(device->createPipelineState(info));
        return static_cast<KSMTLPipelineState*>(pipelines.back().get());
    }
    std::vector<ks::IntrusivePtr<PipelineState>> pipelines;
    std::vector<ks::IntrusivePtr<Shader>> shaders;
    std::vector<ks::IntrusivePtr<RenderPass>> passes;
};

TEST_F(MetalPipelineTest, VertexLayoutFollowsTheInputStateAndTheShader) {
    PipelineStateInfo info;
    info.shader = shader();
    info.renderPass = colorPass(true);
    info.inputState.attributes = {{"a_position", Format::RG32F, false, 0, false, 0},
                                  {"a_color", Format::RGBA8, true, 0, false, 1}};
    // The stencil test is enabled for front faces alone, so the back face has to come out without
    // a stencil descriptor.
    info.depthStencilState.stencilTestFront = 1;
    info.depthStencilState.stencilFuncFront = ComparisonFunc::EQUAL;
    KSMTLPipelineState* state = pipeline(info);
    ASSERT_TRUE(state->isReady());
    KSMTLGPUPipelineState* record = state->getGPUPipelineState();
    ASSERT_NE(record->mtlRenderPipelineState, nullptr);
    // Stream 0 lands on Metal buffer index 30, the last of Metal's 31 buffer slots, which is why
    // layouts and vertexBuffers are read at 30 below.
    EXPECT_EQ(record->vertexBufferBindingInfo,
              (std::vector<std::pair<uint32_t, uint32_t>>{{30, 0}}));
    const mtl::RenderPipelineDescriptor& desc = record->mtlRenderPipelineState->descriptor();
    const auto& attributes = desc.vertexDescriptor.attributes;
    EXPECT_EQ(attributes[0].format, 29U); // Float2
    EXPECT_EQ(attributes[0].offset, 0U);
    EXPECT_EQ(attributes[1].format, 9U); // UChar4Normalized
    // The position takes two floats, 8 bytes, so the colour starts at 8, and its 4 bytes bring the
    // stride to 12.
    EXPECT_EQ(attributes[1].offset, 8U);
    EXPECT_EQ(attributes[1].bufferIndex, 30U);
    EXPECT_EQ(desc.vertexDescriptor.layouts[30].stride, 12U);
    EXPECT_EQ(desc.vertexBuffers[30].mutability, mtl::Mutability::Immutable);
    EXPECT_EQ(desc.colorAttachments[0].pixelFormat, mtl::PixelFormat::BGRA8Unorm);
    // A combined format has to be named for both depth and stencil attachments.
    EXPECT_EQ(desc.depthAttachmentPixelFormat, mtl::PixelFormat::Depth32Float_Stencil8);
    EXPECT_EQ(desc.stencilAttachmentPixelFormat, mtl::PixelFormat::Depth32Float_Stencil8);
    ASSERT_NE(record->mtlDepthStencilState, nullptr);
    const auto& front = record->mtlDepthStencilState->descriptor().frontFaceStencil;
    ASSERT_NE(front, nullptr);
    // 2 is Metal's value for the Equal comparison.
    EXPECT_EQ(static_cast<uint32_t>(front->stencilCompareFunction), 2U);
    EXPECT_EQ(record->mtlDepthStencilState->descriptor().backFaceStencil, nullptr);
    // Culling and primitive type were not set above, so these are the values a default
    // PipelineStateInfo leads to.
    EXPECT_EQ(record->cullMode, mtl::CullMode::Back);
    EXPECT_EQ(record->primitiveType, mtl::PrimitiveType::Triangle);
}

TEST_F(MetalPipelineTest, InputsAndShaderAttributesThatDoNotMatch) {
    PipelineStateInfo info;
    info.shader = shader();
    info.renderPass = colorPass();
    // a_normal is not in the shader but still advances stream 0; a_color is missing.
    info.inputState.attributes = {{"a_normal", Format::RGB32F, false, 0, false, 0},
                                  {"a_position", Format::RG32F, false, 0, true, 0}};
    // The capture has to start before creation, because the warning is printed while the pipeline
    // is built.
    CaptureStdout();
    KSMTLPipelineState* state = pipeline(info);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(hasLogLine(out, "WARN", "Attribute a_color is missing, add a dummy data for it."));
    ASSERT_TRUE(state->isReady());
    const auto& desc = state->getGPUPipelineState()->mtlRenderPipelineState->descriptor();
    // a_normal takes three floats, 12 bytes, so a_position starts at 12 and the stride is 12 + 8 =
    // 20.
    EXPECT_EQ(desc.vertexDescriptor.attributes[0].offset, 12U);
    EXPECT_EQ(desc.vertexDescriptor.layouts[30].stride, 20U);
    // The step function belongs to the whole stream: a_position is marked as instanced, and that
    // makes stream 0 advance per instance although a_normal is not.
    EXPECT_EQ(desc.vertexDescriptor.layouts[30].stepFunction, mtl::VertexStepFunction::PerInstance);
    // The missing a_color still gets an entry, with a plain float format as its dummy.
    EXPECT_EQ(desc.vertexDescriptor.attributes[1].format, mtl::VertexFormatFloat);

    // Now no input matches a shader attribute. Dummies do not cover that case: creation logs an
    // error and the object comes back not ready.
    info.inputState.attributes = {{"a_normal", Format::RGB32F, false, 0, false, 0}};
    CaptureStdout();
    KSMTLPipelineState* none = pipeline(info);
    EXPECT_TRUE(hasLogLine(GetCapturedStdout(), "ERROR",
                           "Failed to create pipeline state, please check if shader/pileinelayout "
                           "match with each other!"));
    EXPECT_FALSE(none->isReady());

    // With stream 0 at index 30 and slots running from 0 to 30, at most 31 streams fit, numbered 0
    // to 30; 31 is the first number past them.
    info.inputState.attributes = {{"a_position", Format::RG32F, false, 31, false, 0}};
    CaptureStdout();
    EXPECT_FALSE(pipeline(info)->isReady());
    EXPECT_NE(GetCapturedStdout().find("uses stream 31"), std::string::npos);
}

TEST_F(MetalPipelineTest, PassesWithSubpassesBuildAtTheFirstBind) {
    RenderPassInfo passInfo;
    passInfo.colorAttachments.resize(2);
    passInfo.colorAttachments[1].format = Format::RGBA16F;
    // The first subpass writes attachment 1 and the second reads it as an input while writing
    // attachment 0.
    SubpassInfo first;
    first.colors = {1};
    SubpassInfo second;
    second.colors = {0};
    second.inputs = {1};
    passInfo.subpasses = {first, second};
    PipelineStateInfo info;
    info.shader = shader();
    info.renderPass = pass(passInfo);
    info.inputState.attributes = {{"a_position", Format::RG32F, false, 0, false, 0},
                                  {"a_color", Format::RGBA8, true, 0, false, 1}};
    KSMTLPipelineState* state = pipeline(info);
    // Creation leaves such a pipeline unbuilt without failing it; check() does the building.
    EXPECT_FALSE(state->isReady());
    // No pass is handed in, so the build has to work from the pass given in the info.
    state->check(nullptr);
    ASSERT_TRUE(state->isReady());
    const auto built = state->getGPUPipelineState()->mtlRenderPipelineState;
    // This pass has different attachments, so a rebuild would show up as another state object.
    state->check(colorPass()); // never rebuilt
    EXPECT_EQ(state->getGPUPipelineState()->mtlRenderPipelineState, built);
    EXPECT_EQ(built->descriptor().colorAttachments[1].pixelFormat, mtl::PixelFormat::RGBA16Float);
}

TEST_F(MetalPipelineTest, ComputePipelinesNeedAKernel) {
    ShaderInfo compute;
    compute.name = "kernel";
    compute.stages = {{ShaderStageFlagBit::COMPUTE,
                       "layout(local_size_x = 4) in;\n"
                       "layout(set = 0, binding = 0) buffer B { float v[]; };\n"
                       "void main() { v[gl_GlobalInvocationID.x] = 1.0; }"}};
    shaders.push_back(device->createShader(compute));
    PipelineStateInfo info;
    info.shader = shaders.back();
    // The bind point picks the compute path, which is why no render pass or input state is filled
    // in.
    info.bindPoint = PipelineBindPoint::COMPUTE;
    KSMTLPipelineState* state = pipeline(info);
    EXPECT_TRUE(state->initSucceeded());
    EXPECT_NE(state->getGPUPipelineState()->mtlComputePipelineState, nullptr);

    // The bind point is still COMPUTE, so the vertex and fragment shader leaves nothing to make a
    // kernel from.
    info.shader = shader(); // no compute stage
    CaptureStdout();
    KSMTLPipelineState* failed = pipeline(info);
    EXPECT_FALSE(failed->initSucceeded());
    EXPECT_NE(GetCapturedStdout().find("Create compute pipeline failed: "), std::string::npos);
}

// Whitespace counts here: the strings are compared whole, so even a changed indent in the
// generator fails the test.
TEST(ClearByQuad, ShaderTextsAreExact) {
    EXPECT_EQ(MTLUtils::clearVertexShader(),
              "\n            layout(location = 0) in vec2 a_position;\n            void main() {\n"
              "                gl_Position = vec4(a_position, 1.0, 1.0);\n            }\n    ");
    // Three outputs are declared for a count of 3, but the uniform colour goes to output 0 and the
    // others are written with zeros.
    EXPECT_EQ(MTLUtils::clearFragmentShader(3),
              "\n            precision mediump float;\n            layout(set = 0, binding = 0) "
              "uniform Color {\n                vec4 u_color;\n            };\n    "
              "\n layout(location = 0) out vec4 o_color0;"
              "\n layout(location = 1) out vec4 o_color1;"
              "\n layout(location = 2) out vec4 o_color2;"
              "\nvoid main() {\n    o_color0 = u_color;\n    o_color1 = vec4(0.0);\n"
              "    o_color2 = vec4(0.0);\n}");
}

} // namespace

} // namespace mtl_pipeline_test

} // namespace ks::gfx::test
