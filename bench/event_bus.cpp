// Broadcast cost of the engine bus against a plain vector of std::function, the floor for a
// list of callbacks.
#include "kestrel/foundation/EventBus.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both benchmarks run the same float-adding lambda 1, 10 or 100 times per iteration, one through a
// static broadcast that reaches listeners registered by their construction, the other by looping
// over stored callbacks, so the time between them is dispatch cost.
struct BenchTick : ks::event::BusEvent<BenchTick, float> {};

void BM_BusBroadcast(benchmark::State& state) {
    float sink = 0.0f;
    // Declared after sink, so the listeners, whose lambdas hold a reference to it, are destroyed
    // first.
    std::vector<std::unique_ptr<BenchTick::Listener>> listeners;
    for (int64_t i = 0; i < state.range(0); ++i) {
        listeners.push_back(
            std::make_unique<BenchTick::Listener>([&sink](float dt) { sink += dt; }));
    }
    for (auto _ : state) {
        BenchTick::broadcast(0.016f);
        benchmark::DoNotOptimize(sink);
    }
    // Counts callback calls, not broadcasts: with Arg(100), 10 iterations give 1000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_VectorBaseline(benchmark::State& state) {
    float sink = 0.0f;
    std::vector<std::function<void(float)>> callbacks;
    for (int64_t i = 0; i < state.range(0); ++i) {
        callbacks.emplace_back([&sink](float dt) { sink += dt; });
    }
    for (auto _ : state) {
        for (const auto& callback : callbacks) callback(0.016f);
        // Makes the sum observable, so the compiler cannot drop the additions.
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_VectorBaseline)->Name("broadcast/baseline")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_BusBroadcast)->Name("broadcast/ours")->Arg(1)->Arg(10)->Arg(100);

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
