// The cost of delivering one frame: display link -> run loop -> platform -> loop handler,
// against calling the loop handler directly.
#include "kestrel/platform/apple/IOSPlatform.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/quartzcore/RunLoop.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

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

struct RatioReporter : benchmark::ConsoleReporter {
    std::map<std::string, double> timeNs;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) timeNs[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, ours] : reporter.timeNs) {
        if (!name.ends_with("/ours")) continue;
        const std::string stem = name.substr(0, name.size() - 5);
        const auto base = reporter.timeNs.find(stem + "/baseline");
        if (base != reporter.timeNs.end() && base->second > 0.0)
            std::printf("%s: ours/baseline = %.2fx\n", stem.c_str(), ours / base->second);
    }
    benchmark::Shutdown();
}
