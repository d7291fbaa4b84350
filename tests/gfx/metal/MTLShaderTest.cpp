/*
 * Feeds GLSL text through shader creation and first use, then compares the resulting record, Metal
 * functions, generated MSL and log lines with what the source asked for. Creating a shader
 * translates nothing; the first getGPUShader call does, and the Metal functions and free buffer
 * indices can be read only after it. A translation that fails shows as a null record, an error
 * line on stdout and an emptied stage list. Stdout capture therefore has to start before the call
 * that translates and end before the text is checked.
 */
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/metal/MTLRenderPass.h"
#include "kestrel/gfx/metal/MTLShader.h"
#include "platform-shims/metal/MTLResource.h"

#include "MetalTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

namespace ks::gfx::test {
// Its own names: the test programs compile several files as one unit.
namespace mtl_shader_test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Camera and Local sit in different sets with a gap in their binding numbers, so a mapped index
// cannot be mistaken for the declared binding: Local is declared at binding 2 and ends up at
// buffer index 1.
constexpr const char* VERTEX = R"(
    layout(location = 0) in vec2 a_position;
    layout(set = 0, binding = 0) uniform Camera { mat4 u_viewProj; };
    layout(set = 1, binding = 2) uniform Local { mat4 u_world; };
    layout(location = 0) out vec2 v_uv;
    void main() {
        v_uv = a_position;
        gl_Position = u_viewProj * u_world * vec4(a_position, 0.0, 1.0);
    }
)";

// Local repeats the set and binding it has in the vertex text, so both stages must share one
// buffer index. Only Tint is new here. Every input is used in the result, which keeps the blocks
// and the sampler active.
constexpr const char* FRAGMENT = R"(
    precision mediump float;
    layout(location = 0) in vec2 v_uv;
    layout(set = 1, binding = 2) uniform Local { mat4 u_world; };
    layout(set = 0, binding = 3) uniform Tint { vec4 u_tint; };
    layout(set = 2, binding = 0) uniform sampler2D u_albedo;
    layout(location = 0) out vec4 o_color;
    void main() { o_color = texture(u_albedo, v_uv) * u_tint * u_world[0].x; }
)";

// Keeps the shaders made by a test alive until its checks are done. Tests hold plain pointers and
// must not release them.
class MetalShaderTest : public MetalDeviceTest {
protected:
    // Returns a pointer that stays valid until TearDown, because the fixture holds a reference.
    // The stages are only stored at this point, so bad source does not show until getGPUShader is
    // called.
    KSMTLShader* makeShader(const std::string& name, std::vector<ShaderStage> stages,
                            std::vector<Attribute> attributes = {}) {
        ShaderInfo info;
        info.name = name;
        info.stages = std::move(stages);
        info.attributes = std::move(attributes);
        auto* shader = static_cast<KSMTLShader*>(device->createShader(info));
        // Balanced by the release in TearDown; one without the other would leak the shader or drop
        // it too early.
        shader->addRef();
        shaders.push_back(shader);
        return shader;
    }
    // Shaders go before the base teardown, while the device that made them still exists. Those
    // whose translation failed, with their stages already emptied, take the same path, so destroy
    // has to accept them too.
    void TearDown() override {
        for (KSMTLShader* shader : shaders) {
            shader->destroy();
            shader->release();
        }
        MetalDeviceTest::TearDown();
    }
    // Each entry stands for one reference taken in makeShader.
    std::vector<KSMTLShader*> shaders;
};

TEST_F(MetalShaderTest, TranslatesAtFirstUseWithOneBufferIndexPerBlock) {
    Attribute position{"a_position", Format::RG32F, false, 0, false, 0};
    KSMTLShader* shader =
        makeShader("standard",
                   {{ShaderStageFlagBit::VERTEX, VERTEX}, {ShaderStageFlagBit::FRAGMENT, FRAGMENT}},
                   {position});
    EXPECT_EQ(shader->getVertMTLFunction(), nullptr); // nothing translated yet
    CaptureStdout();
    // Only the raw pointer is kept, so the record has to stay owned by the shader after this
    // statement.
    KSMTLGPUShader* record = shader->getGPUShader(nullptr, 0).get();
    const std::string out = GetCapturedStdout();
    ASSERT_NE(record, nullptr) << out;
    EXPECT_TRUE(hasLogLine(out, "INFO", "standard compile succeed.")) << out;
    // The second call must hand back the same record, not translate again; the stage sources are
    // gone by then.
    EXPECT_EQ(shader->getGPUShader(nullptr, 0).get(), record);

    // Four block declarations give three entries, since Local appears in both stages.
    ASSERT_EQ(record->blocks.size(), 3U);
    const KSMTLGPUBufferBinding& camera = record->blocks.at(0);
    // Blocks are keyed by binding plus 128 times the set: Local is 2 + 1 * 128 = 130, while Camera
    // (0) and Tint (3) are in set 0.
    const KSMTLGPUBufferBinding& local = record->blocks.at(2 + 128);
    const KSMTLGPUBufferBinding& tint = record->blocks.at(3);
    EXPECT_EQ(camera.mappedBinding, 0U);
    EXPECT_EQ(local.mappedBinding, 1U);
    EXPECT_EQ(local.stages, toNumber(ShaderStageFlagBit::VERTEX | ShaderStageFlagBit::FRAGMENT));
    EXPECT_EQ(tint.mappedBinding, 2U); // new fragment blocks continue after the vertex ones
    // One mat4: 16 floats of 4 bytes.
    EXPECT_EQ(camera.size, 64U);
    ASSERT_EQ(record->samplers.size(), 1U);
    // The sampler is found at 0 although it is in set 2, so the block key, which would give 2 *
    // 128 + 0 = 256, does not apply to samplers.
    EXPECT_EQ(record->samplers.at(0).set, 2U);

    // Vertex buffers take the indices the vertex blocks leave: 30 down to 2.
    ASSERT_EQ(shader->availableVertexBufferIndices().size(), 29U);
    // Stream 0 gets the highest free index and later streams count down, away from the blocks that
    // fill up from 0. With 31 indices (0 to 30) and two vertex blocks, 29 remain.
    EXPECT_EQ(shader->getAvailableBufferBindingIndex(ShaderStageFlagBit::VERTEX, 0), 30U);
    EXPECT_EQ(shader->availableVertexBufferIndices().back(), 2U);
    // The fragment stage uses indices 1 and 2, which again leaves 29 of 31.
    EXPECT_EQ(shader->availableFragmentBufferIndices().size(), 29U);

    ASSERT_NE(shader->getVertMTLFunction(), nullptr);
    // MSL does not allow an entry point called main, so the translated function carries another
    // name.
    EXPECT_EQ(shader->getVertMTLFunction()->name(), "main0");
    EXPECT_EQ(shader->getFragmentMTLFunction()->functionType(), mtl::FunctionType::Fragment);
    // After success the stage entries remain and only their text is dropped; after a failure the
    // whole list is empty, which the failure tests check.
    for (const ShaderStage& stage : shader->getStages()) EXPECT_TRUE(stage.source.empty());
    // Local has index 1 in both stages, so this holds for the text of either one.
    EXPECT_NE(shader->lastMSL().find("[[buffer(1)]]"), std::string::npos) << shader->lastMSL();
    EXPECT_EQ(shader->getAttributes()[0].location, 0U);
}

TEST_F(MetalShaderTest, SubpassInputsComeFirstAndOutputsFollowTheColourRemap) {
    RenderPassInfo passInfo;
    // Attachment 1 is drawn first, by subpass 0, and takes draw index 0. That leaves 1 and 2 for
    // the colours of subpass 1, in the order it lists them: attachment 2, then attachment 0.
    passInfo.colorAttachments.resize(3);
    SubpassInfo first;
    first.colors = {1};
    SubpassInfo second;
    second.colors = {2, 0};
    second.inputs = {1, 0};
    passInfo.subpasses = {first, second};
    RenderPass* pass = device->createRenderPass(passInfo);
    // The fixture does not track render passes, so this reference is given back at the end of the
    // test.
    pass->addRef();
    const char* fragment = R"(
        precision highp float;
        layout(input_attachment_index = 0, set = 0, binding = 0) uniform subpassInput u_gbuffer0;
        layout(input_attachment_index = 1, set = 0, binding = 1) uniform subpassInput u_gbuffer1;
        layout(set = 0, binding = 2) uniform sampler2D u_lut;
        layout(location = 0) out vec4 o_light;
        layout(location = 1) out vec4 o_extra;
        void main() {
            o_light = subpassLoad(u_gbuffer0) + texture(u_lut, vec2(0.5));
            o_extra = subpassLoad(u_gbuffer1);
        }
    )";
    KSMTLShader* shader = makeShader("deferred", {{ShaderStageFlagBit::FRAGMENT, fragment}});
    // The pass and subpass index matter here: the output locations come from the pass, not from
    // the GLSL alone.
    KSMTLGPUShader* record = shader->getGPUShader(pass, 1).get();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->samplers.size(), 1U);
    const KSMTLGPUSamplerBinding& lut = record->samplers.begin()->second;
    // The two subpass inputs take texture slots 0 and 1, which pushes the sampled image to 2. They
    // are read without a sampler, so the sampler slot still starts at 0.
    EXPECT_EQ(lut.textureBinding, 2U);
    EXPECT_EQ(lut.samplerBinding, 0U);
    EXPECT_EQ(record->subpassInputs.size(), 2U);
    // Subpass 1 draws attachment 2 at draw index 1, attachment 0 at draw index 2.
    ASSERT_EQ(record->outputs.size(), 2U);
    // Location 0 (o_light) writes the subpass's first colour, attachment 2, hence 1; location 1
    // (o_extra) writes attachment 0, hence 2.
    EXPECT_EQ(record->outputs[0].location, 1U);
    EXPECT_EQ(record->outputs[1].location, 2U);
    EXPECT_NE(shader->lastMSL().find("[[color(1)]]"), std::string::npos) << shader->lastMSL();
    pass->destroy();
    pass->release();
}

TEST_F(MetalShaderTest, SeventeenSampledImagesFailTheShader) {
    std::string fragment = "precision highp float;\nlayout(location = 0) out vec4 o;\n";
    // Starting from a zero vector lets every term begin with a plus sign. Summing all the samples
    // keeps each of the 17 samplers in use, one above the limit of 16.
    std::string sum = "vec4(0.0)";
    for (int i = 0; i < 17; ++i) {
        fragment += "layout(set = 0, binding = " + std::to_string(i) + ") uniform sampler2D s" +
                    std::to_string(i) + ";\n";
        sum += " + texture(s" + std::to_string(i) + ", vec2(0.5))";
    }
    fragment += "void main() { o = " + sum + "; }\n";
    KSMTLShader* shader = makeShader("many", {{ShaderStageFlagBit::FRAGMENT, fragment}});
    CaptureStdout();
    EXPECT_EQ(shader->getGPUShader(nullptr, 0), nullptr);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(hasLogLine(out, "ERROR",
                           "Implementation limits: Should not use more than 16 "
                           "entries in the sampler state argument table"))
        << out;
    EXPECT_TRUE(shader->getStages().empty()); // destroyed
}

TEST_F(MetalShaderTest, AStageThatDoesNotCompileFailsTheShader) {
    // The vertex text is valid and only the fragment text lacks its closing brace, so the test
    // shows that one bad stage takes the good one down with it.
    KSMTLShader* shader = makeShader("broken", {{ShaderStageFlagBit::VERTEX, VERTEX},
                                                {ShaderStageFlagBit::FRAGMENT, "void main() {"}});
    CaptureStdout();
    EXPECT_EQ(shader->getGPUShader(nullptr, 0), nullptr);
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("GLSL Parsing Failed:"), std::string::npos);
    EXPECT_TRUE(hasLogLine(out, "ERROR", "Compile to MSL failed.")) << out;
    EXPECT_NE(out.find("Can not compile fragment shader: "), std::string::npos) << out;
    // No half-built shader remains: the vertex function is null even though its own source is
    // fine.
    EXPECT_EQ(shader->getVertMTLFunction(), nullptr);
    EXPECT_TRUE(shader->getStages().empty());
}

// Texts built to crash or stall the translator: each is refused as a failed stage with its
// cause, in bounded time and memory.
TEST_F(MetalShaderTest, HostileTextsFailTheStageWithTheirCause) {
    const std::string head = "layout(location = 0) out vec4 o;\n";
    // A sum parses into a tree one level deeper per term, so 30000 terms pass 8192 levels. At two
    // tokens each they make about 60000 tokens, which stays under the token limit and leaves depth
    // as the cause.
    std::string terms = head + "void main() { float a = 1.0; o = vec4(a";
    for (int i = 0; i < 30000; ++i) terms += "+a";
    terms += "); }\n";
    // Each macro names the previous one twice. A0 is 3 tokens, A1 is 7, A2 is 15, and A30 would be
    // 2^32 - 1.
    std::string doubling = head + "#define A0 o.x\n";
    for (int i = 1; i <= 30; ++i) {
        doubling += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "+A" +
                    std::to_string(i - 1) + "\n";
    }
    doubling += "void main() { o = vec4(A30); }\n";
    // D repeats its argument, so 40 nested calls ask for 2^40 copies of 1.0 from a very short
    // text.
    std::string calls = head + "#define D(x) (x + x)\nvoid main() { o = vec4(";
    for (int i = 0; i < 40; ++i) calls += "D(";
    calls += "1.0";
    for (int i = 0; i < 40; ++i) calls += ")";
    calls += "); }\n";
    // S2999 contains S2998 and so on down to S0, a nesting of 3000 against a limit of 64.
    std::string structs = head + "struct S0 { float f; };\n";
    for (int i = 1; i < 3000; ++i) {
        structs += "struct S" + std::to_string(i) + " { S" + std::to_string(i - 1) + " s; };\n";
    }
    structs +=
        "layout(set = 0, binding = 0) uniform U { S2999 u; };\n"
        "void main() { o = vec4(1.0); }\n";
    // The code is tiny and the bulk is a trailing comment of 1048576 characters, so the size limit
    // must count raw bytes before comments are removed.
    const std::string huge =
        head + "void main() { o = vec4(1.0); }\n//" + std::string(1 << 20, 'x');
    // Flat chains: each term is a level of the tree, however few brackets there are.
    const auto chain = [&head](const char* open, const char* term, int count, const char* close) {
        // For example, open "v" with two ".xyzw" terms and an empty close gives "o = v.xyzw.xyzw;
        // }". At 100000 terms of two tokens the token limit is hit first; at 20000 there are about
        // 40000 tokens, so only the depth limit can refuse the text.
        std::string text = head + "void main() { vec4 v = vec4(1.0); float a = 1.0; o = ";
        text += open;
        for (int i = 0; i < count; ++i) text += term;
        return text + close + "; }\n";
    };
    // Doubling through a second macro and through "##": gigabytes in glslang's preprocessor.
    std::string indirect = head + "#define TWICE(x) x x\n#define D0(x) TWICE(x)\n";
    // Each level turns its argument into a pasted copy followed by a plain one: y becomes "yy y",
    // which becomes "yy yyy y yy y", so the count almost triples per level.
    std::string pasted = head + "#define CAT(a, b) a##b\n#define P0(x) x\n";
    for (int i = 1; i <= 30; ++i) {
        const std::string n = std::to_string(i);
        const std::string p = std::to_string(i - 1);
        indirect += "#define D" + n + "(x) D" + p + "(TWICE(x))\n";
        pasted += "#define P" + n + "(x) P" + p + "(CAT(x, x) x)\n";
    }
    indirect += "void main() { o = vec4(D30(1.0)); }\n";
    pasted += "void main() { float y = 1.0; o = vec4(P30(y)); }\n";
    // The stage's text is the engine's two-line prefix and the source.
    const std::string hugeCause = "GLSL source refused: the source is " +
                                  std::to_string(huge.size() + 36) + " bytes, more than 1048576";
    struct Case {
        const char* name;
        // A reference, so the large texts are not copied. Brace initialisation of this aggregate
        // also keeps the strings returned by chain alive as long as the array; a constructor or
        // emplace_back would leave them dangling.
        const std::string& source;
        std::string cause;
    };
    const Case cases[] = {
        {"terms", terms, "GLSL source refused: the syntax tree nests deeper than 8192 levels"},
        {"comma chain", chain("(a", ", a", 100000, ")"),
         "GLSL source refused: the text is more than 131072 tokens after preprocessing"},
        {"swizzle chain", chain("v", ".xyzw", 100000, ""),
         "GLSL source refused: the text is more than 131072 tokens after preprocessing"},
        {"shorter comma chain", chain("vec4((a", ", a", 20000, "))"),
         "GLSL source refused: the syntax tree nests deeper than 8192 levels"},
        {"shorter swizzle chain", chain("v", ".xyzw", 20000, ""),
         "GLSL source refused: the syntax tree nests deeper than 8192 levels"},
        {"indirect doubling", indirect,
         "GLSL source refused: macros expand to more than 1048576 tokens"},
        {"doubling through pasting", pasted,
         "GLSL source refused: macros expand to more than 1048576 tokens"},
        {"doubling", doubling,
         "GLSL source refused: the text is more than 131072 tokens after preprocessing"},
        {"calls", calls, "GLSL source refused: macros expand to more than 1048576 tokens"},
        {"structs", structs, "GLSL source refused: structs nest deeper than 64 levels"},
        {"huge", huge, hugeCause},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, since all cases share the same checks.
        SCOPED_TRACE(c.name);
        KSMTLShader* shader = makeShader(c.name, {{ShaderStageFlagBit::FRAGMENT, c.source}});
        CaptureStdout();
        EXPECT_EQ(shader->getGPUShader(nullptr, 0), nullptr);
        const std::string out = GetCapturedStdout();
        EXPECT_TRUE(hasLogLine(out, "ERROR", c.cause)) << out.substr(0, 2000);
        EXPECT_TRUE(hasLogLine(out, "ERROR", "Compile to MSL failed.")) << out.substr(0, 2000);
        EXPECT_TRUE(shader->getStages().empty());
    }
}

// Below the limits the same kinds of text translate, whatever the stack of the calling thread:
// the translation runs on a thread of its own (a deep expression crashed a small stack).
TEST_F(MetalShaderTest, DeepButAcceptedTextsTranslateFromASmallStack) {
    // Stays just inside the limits: A2 is four copies of o.x, the structs S0 to S59 nest 60 deep
    // against 64, and 3000 additions stay well below 8192 levels.
    std::string fragment =
        "layout(location = 0) out vec4 o;\n"
        "#define A0 o.x\n#define A1 A0+A0\n#define A2 A1+A1\n"
        "struct S0 { float f; };\n";
    for (int i = 1; i < 60; ++i) {
        fragment += "struct S" + std::to_string(i) + " { S" + std::to_string(i - 1) + " s; };\n";
    }
    // S59 is opened by 59 ".s" steps down to S0, whose member is f.
    fragment += "layout(set = 0, binding = 0) uniform U { S59 u; };\nvoid main() { float a = u";
    for (int i = 1; i < 60; ++i) fragment += ".s";
    fragment += ".f; o = vec4(A2 + a";
    for (int i = 0; i < 3000; ++i) fragment += "+a";
    fragment += "); }\n";
    KSMTLShader* shader = makeShader("deep", {{ShaderStageFlagBit::FRAGMENT, fragment}});
    // Carries the shader in and the record out through the thread's single pointer argument. It
    // lives on this stack frame, so the thread must be joined before the frame ends.
    struct Call {
        KSMTLShader* shader;
        KSMTLGPUShader* record = nullptr;
    } call{shader};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 256 KiB, too little for a deep recursive parse on the calling thread.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* c = static_cast<Call*>(argument);
                      c->record = c->shader->getGPUShader(nullptr, 0).get();
                      return nullptr;
                  },
                  &call),
              0);
    // The record may be read only after the join, which also makes the thread's write visible
    // here.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    ASSERT_NE(call.record, nullptr);
    EXPECT_NE(shader->getFragmentMTLFunction(), nullptr);
}

TEST_F(MetalShaderTest, ComputeShadersReportTheirWorkGroupSize) {
    const char* compute = R"(
        layout(local_size_x = 8, local_size_y = 4, local_size_z = 1) in;
        layout(set = 0, binding = 0) buffer Data { float values[]; };
        void main() { values[gl_GlobalInvocationID.x] *= 2.0; }
    )";
    KSMTLShader* shader = makeShader("double", {{ShaderStageFlagBit::COMPUTE, compute}});
    KSMTLGPUShader* record = shader->getGPUShader(nullptr, 0).get();
    ASSERT_NE(record, nullptr);
    // Taken from local_size_x, y and z in that order.
    EXPECT_EQ(record->workGroupSize, (std::array<uint32_t, 3>{8, 4, 1}));
    ASSERT_NE(shader->getComputeMTLFunction(), nullptr);
    EXPECT_EQ(shader->getComputeMTLFunction()->functionType(), mtl::FunctionType::Kernel);
    CaptureStdout();
    // Compute has no vertex or fragment index list to look in, so the 0 is a fallback that comes
    // with an error line, not a usable index.
    EXPECT_EQ(shader->getAvailableBufferBindingIndex(ShaderStageFlagBit::COMPUTE, 0), 0U);
    EXPECT_TRUE(hasLogLine(GetCapturedStdout(), "ERROR",
                           "getAvailableBufferBindingIndex: invalid shader stage 32"));
}

} // namespace

} // namespace mtl_shader_test

} // namespace ks::gfx::test
