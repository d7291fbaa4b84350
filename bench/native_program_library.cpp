// A cached shader variant asked for with its precomputed key, over 1000 programs registered in
// one phase of the render graph's library, against a bare flat-map find of the same keys. The
// library's path adds the pipeline's macro merge, the phase and program searches; after warm-up
// it must allocate nothing (allocs/call).

#include "bench/HeapCounter.h"
#include "bench/RatioReporter.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphTypes.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace ks;
using namespace ks::render;

constexpr int PROGRAMS = 1000;

// One phase at /default/default with 1000 programs, each with one compiled variant.
struct Fixture {
    gfx::EmptyDevice device;
    std::unique_ptr<NativeProgramLibrary> library;
    std::unique_ptr<NativePipeline> pipeline;
    uint32_t phase{0};
    std::vector<std::string> names;
    // Runs parallel to names: keys[i] is the key of the variant of names[i].
    std::vector<std::string> keys;

    Fixture() {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        device.initialize(gfx::DeviceInfo());
        library = std::make_unique<NativeProgramLibrary>();
        // The stage has no parent and the phase hangs below it, which gives the path
        // /default/default. The graph is filled before init runs on the library.
        LayoutGraph& g = library->layoutGraph;
        const uint32_t stage =
            g.addStage(ksstd::pmr::string("default"), 0, {}, LayoutStage{}, kNullVertex);
        phase = g.addPhase(ksstd::pmr::string("default"), 0, {}, LayoutPhase{}, stage);
        library->init(&device);
        pipeline = std::make_unique<NativePipeline>(ksstd::pmr::new_delete_resource());
        // The same two values that BM_Variant passes as its own defines, so the merged set is the
        // same whichever side supplies a macro.
        pipeline->setMacroInt("KS_USE_FOG", 1);
        pipeline->setMacroBool("KS_USE_HDR", true);
        // The library gets a raw pointer while the fixture keeps ownership, so the pipeline has to
        // outlive the library.
        library->setPipeline(pipeline.get());

        IntrusivePtr<EffectAsset> effect(new EffectAsset());
        ITechniqueInfo technique;
        for (int i = 0; i != PROGRAMS; ++i) {
            IShaderInfo s;
            s.name = "program_" + std::to_string(i);
            // Hashes run from 1000 to 1999, one per program, so no two programs share one.
            s.hash = 1000U + static_cast<uint32_t>(i);
            s.glsl4 = {"void main() {}", "void main() {}", std::nullopt};
            s.defines = {{"KS_USE_FOG", "number", std::vector<int32_t>{0, 3}, {}, {}, {}, {}},
                         {"KS_USE_HDR", "boolean", {}, {}, {}, {}, {}}};
            s.descriptors.resize(2);
            effect->shaders.push_back(s);
            IPassInfoFull pass;
            pass.program = s.name;
            technique.passes.push_back(pass);
            names.push_back(s.name);
        }
        // push_back copies the technique, so all 1000 passes must be in it by now.
        effect->techniques.push_back(technique);
        library->addEffect(effect.get());
        for (const std::string& name : names) {
            MacroRecord defines;
            // Asks for each variant once during setup, so the timed loop finds it in the cache.
            // The defines start empty for each program, so nothing carries over from the one
            // before.
            library->getProgramVariant(&device, phase, name, defines);
            keys.push_back(library->getKey(phase, name, defines));
        }
    }
    // The library goes first, while the pipeline and the device it was given are both still alive.
    ~Fixture() {
        library.reset();
        device.destroy();
    }
};

Fixture& fixture() {
    // Built on the first call and shared by both benchmarks; each calls it ahead of its loop, so
    // the setup is not timed.
    static Fixture f;
    return f;
}

void BM_Variant(benchmark::State& state) {
    Fixture& f = fixture();
    MacroRecord defines{{"KS_USE_FOG", 1}, {"KS_USE_HDR", true}};
    uint64_t allocations = 0;
    for (auto _ : state) {
        // Read right around the 1000 calls, so allocations made elsewhere by the benchmark do not
        // count. Relaxed order is enough, as only the number matters.
        const uint64_t before = allocationCount.load(std::memory_order_relaxed);
        for (int i = 0; i != PROGRAMS; ++i) {
            benchmark::DoNotOptimize(
                f.library->getProgramVariant(&f.device, f.phase, f.names[i], defines, &f.keys[i]));
        }
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
    }
    state.SetItemsProcessed(state.iterations() * PROGRAMS);
    // Averaged over single calls: one allocation in every call would read 1, and one per round of
    // 1000 calls would read 0.001.
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(allocations) / (state.iterations() * PROGRAMS));
}
BENCHMARK(BM_Variant)->Name("variant_by_key_1000_programs/ours");

void BM_FlatMapFind(benchmark::State& state) {
    Fixture& f = fixture();
    // The stored keys are pmr strings but the lookups pass std::string, so find relies on NameLess
    // comparing the two types directly.
    ksstd::pmr::flat_map<ksstd::pmr::string, ProgramProxy*, NameLess> variants;
    for (int i = 0; i != PROGRAMS; ++i) {
        // The values stay null because only the search is timed. emplace ignores a key that is
        // already there, so the map reaches 1000 entries only if the keys are distinct.
        variants.emplace(ksstd::pmr::string(f.keys[i].data(), f.keys[i].size()), nullptr);
    }
    for (auto _ : state) {
        for (int i = 0; i != PROGRAMS; ++i) {
            benchmark::DoNotOptimize(variants.find(f.keys[i]));
        }
    }
    // The same item count as BM_Variant, so the two rates compare call for call.
    state.SetItemsProcessed(state.iterations() * PROGRAMS);
}
BENCHMARK(BM_FlatMapFind)->Name("variant_by_key_1000_programs/baseline");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
