// Metal shader translation and buffer updates. "baseline" for translation is glslang and
// SPIRV-Cross called bare with the same options (each step is also timed on its own); for the
// update it is a memcpy of the same bytes.

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLShader.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_msl.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ks::gfx;

// Times the way from GLSL to Metal source, whole and step by step, and apart from that a buffer
// write. BM_TranslateOurs goes through a Metal device's createShader and getGPUShader, while
// BM_TranslateBare sends the same two sources through bareGlslang, which yields SPIR-V words, and
// then bareSpirvCross, which turns the words into text. The step benchmarks reuse those two
// helpers one at a time. BM_BufferUpdate shares only the Device wrapper with the rest.
const std::string VERTEX = R"(
    layout(location = 0) in vec3 a_position;
    layout(location = 1) in vec2 a_uv;
    layout(set = 0, binding = 0) uniform Camera { mat4 u_viewProj; };
    layout(set = 1, binding = 0) uniform Local { mat4 u_world; };
    layout(location = 0) out vec2 v_uv;
    void main() { v_uv = a_uv; gl_Position = u_viewProj * u_world * vec4(a_position, 1.0); }
)";
const std::string FRAGMENT = R"(
    precision mediump float;
    layout(location = 0) in vec2 v_uv;
    layout(set = 1, binding = 1) uniform Material { vec4 u_tint; };
    layout(set = 1, binding = 2) uniform sampler2D u_albedo;
    layout(location = 0) out vec4 o_color;
    void main() { o_color = texture(u_albedo, v_uv) * u_tint; }
)";
// GLSL wants #version ahead of everything but comments and white space, and the two sources above
// have none. Only bareGlslang prepends this; BM_TranslateOurs passes the sources as they stand.
const std::string PREFIX = "#version 450\n#define KS_USE_METAL 1\n";

// Within this namespace the plain name Device means this wrapper and hides ks::gfx::Device. Its
// destructor shuts the device down, so anything created from it must be destroyed before it goes
// out of scope.
struct Device {
    Device() { device.initialize(DeviceInfo()); }
    ~Device() { device.destroy(); }
    KSMTLDevice device;
};

// glslang::InitializeProcess must have run before this is called; the benchmarks that use it do so
// ahead of their loops.
std::vector<uint32_t> bareGlslang(EShLanguage stage, const std::string& source) {
    glslang::TShader shader(stage);
    const std::string text = PREFIX + source;
    // setStrings keeps the pointers and does not copy the characters, so text and strings have to
    // live until parse has run.
    const char* strings = text.c_str();
    shader.setStrings(&strings, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 120);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_2);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_5);
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    // The 120 is only a default for sources without a #version line; the prefix makes this one
    // 450.
    shader.parse(GetDefaultResources(), 120, false, messages);
    // Declared after the shader so that it is destroyed first, as glslang requires of a program
    // and the shaders linked into it.
    glslang::TProgram program;
    program.addShader(&shader);
    program.link(messages);
    glslang::SpvOptions options;
    options.stripDebugInfo = true;
    options.disableOptimizer = false;
    options.optimizeSize = true;
    std::vector<uint32_t> words;
    // The intermediate belongs to the program and exists only after link, so the words are
    // generated before both go out of scope.
    glslang::GlslangToSpv(*program.getIntermediate(stage), words, &options);
    return words;
}

std::string bareSpirvCross(const std::vector<uint32_t>& words) {
    spirv_cross::CompilerMSL msl(words.data(), words.size());
    // This is a copy of the compiler's options: the changes below take effect only through
    // set_msl_options, which must come before compile.
    auto options = msl.get_msl_options();
    options.platform = spirv_cross::CompilerMSL::Options::iOS;
    // The version is packed into one number, major * 10000 + minor * 100, so 2.0 becomes 20000.
    options.msl_version = spirv_cross::CompilerMSL::Options::make_msl_version(2, 0);
    options.pad_fragment_output_components = true;
    options.use_framebuffer_fetch_subpasses = true;
    options.enable_decoration_binding = true;
    options.emulate_subgroups = true;
    msl.set_msl_options(options);
    return msl.compile();
}

void BM_TranslateOurs(benchmark::State& state) {
    Device device;
    for (auto _ : state) {
        // Built anew in each iteration, so filling in the stages and attributes is part of the
        // time.
        ShaderInfo info;
        info.name = "bench";
        info.stages = {{ShaderStageFlagBit::VERTEX, VERTEX},
                       {ShaderStageFlagBit::FRAGMENT, FRAGMENT}};
        // The last numbers, 0 and 1, match the locations of a_position and a_uv in VERTEX.
        info.attributes = {{"a_position", Format::RGB32F, false, 0, false, 0},
                           {"a_uv", Format::RG32F, false, 0, false, 1}};
        Shader* shader = device.device.createShader(info);
        // Asking for the GPU shader keeps any translation put off until first use inside the timed
        // loop.
        benchmark::DoNotOptimize(static_cast<KSMTLShader*>(shader)->getGPUShader(nullptr, 0));
        // Destroyed within the loop, so shaders do not pile up over the run; the teardown is timed
        // as well.
        shader->destroy();
        delete shader;
    }
}
BENCHMARK(BM_TranslateOurs)->Name("translate_pair/ours")->Unit(benchmark::kMillisecond);

void BM_TranslateBare(benchmark::State& state) {
    glslang::InitializeProcess();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bareSpirvCross(bareGlslang(EShLangVertex, VERTEX)));
        benchmark::DoNotOptimize(bareSpirvCross(bareGlslang(EShLangFragment, FRAGMENT)));
    }
}
BENCHMARK(BM_TranslateBare)->Name("translate_pair/baseline")->Unit(benchmark::kMillisecond);

void BM_GlslangStep(benchmark::State& state) {
    glslang::InitializeProcess();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bareGlslang(EShLangVertex, VERTEX));
        benchmark::DoNotOptimize(bareGlslang(EShLangFragment, FRAGMENT));
    }
}
BENCHMARK(BM_GlslangStep)->Name("translate_step_glslang")->Unit(benchmark::kMillisecond);

// Together with BM_GlslangStep this should come close to BM_TranslateBare, as the three run the
// same helpers on the same sources.
void BM_SpirvCrossStep(benchmark::State& state) {
    glslang::InitializeProcess();
    const auto vertex = bareGlslang(EShLangVertex, VERTEX);
    const auto fragment = bareGlslang(EShLangFragment, FRAGMENT);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bareSpirvCross(vertex));
        benchmark::DoNotOptimize(bareSpirvCross(fragment));
    }
}
BENCHMARK(BM_SpirvCrossStep)->Name("translate_step_spirv_cross")->Unit(benchmark::kMillisecond);

constexpr uint32_t UPDATE_BYTES = 64 * 1024;

template <bool OURS>
void BM_BufferUpdate(benchmark::State& state) {
    Device device;
    BufferInfo info;
    info.usage = BufferUsageBit::UNIFORM;
    info.memUsage = MemoryUsageBit::HOST | MemoryUsageBit::DEVICE;
    info.size = UPDATE_BYTES;
    Buffer* buffer = device.device.createBuffer(info);
    std::vector<uint8_t> source(UPDATE_BYTES, 3), target(UPDATE_BYTES);
    for (auto _ : state) {
        // The update is timed outside any frame: nothing is synced, recorded or submitted in this
        // loop.
        if constexpr (OURS) {
            buffer->update(source.data(), UPDATE_BYTES);
        } else {
            std::memcpy(target.data(), source.data(), UPDATE_BYTES);
            benchmark::DoNotOptimize(target.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * UPDATE_BYTES);
    // Must happen before the function returns, because the wrapper's destructor then destroys the
    // device the buffer came from.
    buffer->destroy();
    delete buffer;
}
BENCHMARK_TEMPLATE(BM_BufferUpdate, false)->Name("buffer_update_64KiB/baseline");
BENCHMARK_TEMPLATE(BM_BufferUpdate, true)->Name("buffer_update_64KiB/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
