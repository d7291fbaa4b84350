// A shader request that hits the program library's cache (merging the pipeline's macros and
// computing the variant key) and the key alone, against a bare hash-map lookup of the same
// precomputed key, for programs of 10, 20 and 40 defines.
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/core/ProgramUtils.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/render-graph/interface/RenderInterfaceTypes.h"
#include "kestrel/renderer/root/Root.h"
#include "tests/support/render/TestPipeline.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace {

// Builds a program library that already holds one compiled variant, then times three ways to reach
// it: a plain map lookup, a full shader request and the key computation alone. Each benchmark
// makes its own Fixture from range(0), the number of defines, so setup stays outside the timed
// loop. The fixture's shader request and key are made once in the constructor, and the timed calls
// repeat them with the same defines.
struct Fixture {
    explicit Fixture(int64_t defineCount) {
        device = std::make_unique<ks::gfx::EmptyDevice>();
        device->initialize(ks::gfx::DeviceInfo());
        library = std::make_unique<ks::ProgramLib>();
        pipeline = new kstest::TestPipeline();
        bridge = ks::createRenderPipelineBridge(pipeline);
        bridge->setMacroBool("KS_PIPELINE_MACRO", true);
        ks::IShaderInfo shader;
        shader.name = "bench";
        shader.hash = 42;
        for (int64_t i = 0; i < defineCount; ++i) {
            const std::string name = "DEFINE_" + std::to_string(i);
            shader.defines.push_back({name, "boolean", {}, {}, {}, {}, {}});
            // Every third define is on: of 10 defines these are 0, 3, 6 and 9.
            defines[name] = (i % 3) == 0;
        }
        library->define(shader);
        // The first request creates the shader, which leaves only repeats of it for the timed
        // loop.
        library->getGFXShader(device.get(), "bench", defines, bridge.get());
        key = library->getKey("bench", defines);
        baseline[key] = 1;
    }
    ~Fixture() {
        // The bridge was made from the pipeline and goes before it, and all three go before the
        // device they were used with is shut down.
        library.reset();
        bridge.reset();
        pipeline = nullptr;
        device->destroy();
    }

    std::unique_ptr<ks::gfx::EmptyDevice> device;
    std::unique_ptr<ks::ProgramLib> library;
    ks::IntrusivePtr<ks::pipeline::RenderPipeline> pipeline;
    std::unique_ptr<ks::render::PipelineRuntime> bridge;
    ks::MacroRecord defines;
    std::string key;
    std::unordered_map<std::string, int> baseline;
};

void BM_LookupBaseline(benchmark::State& state) {
    Fixture f(state.range(0));
    // Finding a string hashes all of it and compares it with the match, so this floor rises with
    // the length of the key.
    for (auto _ : state) benchmark::DoNotOptimize(f.baseline.find(f.key));
}

void BM_ShaderHit(benchmark::State& state) {
    Fixture f(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            f.library->getGFXShader(f.device.get(), "bench", f.defines, f.bridge.get()));
    }
}

void BM_VariantKey(benchmark::State& state) {
    Fixture f(state.range(0));
    // Looked up once, so the loop times the key and not the search for the template. The reference
    // points into the library, which f keeps alive.
    const ks::IProgramInfo& tmpl = *f.library->getTemplate("bench");
    for (auto _ : state) benchmark::DoNotOptimize(ks::render::getVariantKey(tmpl, f.defines));
}

// The same floor is registered under both names, which gives each measured group its own floor at
// each of the three sizes.
BENCHMARK(BM_LookupBaseline)->Name("shaderHit/floor")->Arg(10)->Arg(20)->Arg(40);
BENCHMARK(BM_ShaderHit)->Name("shaderHit/ours")->Arg(10)->Arg(20)->Arg(40);
BENCHMARK(BM_LookupBaseline)->Name("variantKey/floor")->Arg(10)->Arg(20)->Arg(40);
BENCHMARK(BM_VariantKey)->Name("variantKey/ours")->Arg(10)->Arg(20)->Arg(40);

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
