// The cost of delivering one frame: display link -> run loop -> platform -> loop handler,
// against calling the loop handler directly.
#include "bench/RatioReporter.h"
#include "kestrel/platform/apple/IOSPlatform.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/RunLoop.h"

#include <benchmark/benchmark.h>

#include <functional>

// This program has no game: its application entry does nothing.
int ks::applicationMain(int /*argc*/, const char** /*argv*/) { return 0; }

namespace {

void BM_Frame_Baseline(benchmark::State& state) {
    int frames = 0;
    std::function<void()> handler = [&frames] { ++frames; };
    for (auto _ : state) {
        handler();
        benchmark::DoNotOptimize(frames);
    }
}
BENCHMARK(BM_Frame_Baseline)->Name("frame/baseline");

void BM_Frame_Ours(benchmark::State& state) {
    shim::DispatchClock::setVirtual(true);
    ks::IOSPlatform platform;
    platform.init();
    int frames = 0;
    platform.setLoopHandler([&frames] { ++frames; });
    platform.loop();
    ns::RunLoop* loop = ns::RunLoop::mainRunLoop();
    for (auto _ : state) {
        // One display refresh of virtual time: exactly one frame.
        loop->runForSeconds(ns::DefaultRunLoopMode, 1.0 / 60.0 + 1e-9);
        benchmark::DoNotOptimize(frames);
    }
    state.counters["frames"] = frames;
    shim::DispatchClock::setVirtual(false);
}
BENCHMARK(BM_Frame_Ours)->Name("frame/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
