// Scheduler::update over 1,000 timers, and postToMainThread from 4 threads against a bare
// mutex-guarded vector (the floor for the same hand-off).
#include "kestrel/foundation/Scheduler.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int TIMERS = 1000;

void BM_UpdateTimers(benchmark::State& state) {
    ks::Scheduler scheduler;
    std::vector<int> targets(TIMERS / 10);
    int64_t fired = 0;
    for (int i = 0; i < TIMERS; ++i) {
        // Ten keys per target, a mix of every-frame and interval timers.
        scheduler.schedule([&fired](float) { ++fired; }, &targets[i / 10], (i % 2) ? 0.0f : 0.05f,
                           false, "timer" + std::to_string(i % 10));
    }
    scheduler.update(0.0f);
    for (auto _ : state) {
        scheduler.update(0.016f);
        benchmark::DoNotOptimize(fired);
    }
    state.SetItemsProcessed(state.iterations() * TIMERS);
}
BENCHMARK(BM_UpdateTimers)->Name("update_1000_timers");

// One fixture per run: thread 0 drains after each posting round.
std::unique_ptr<ks::Scheduler> sharedScheduler;
std::mutex baselineMutex;
std::vector<std::function<void()>> baselineQueue;

template <bool OURS>
void BM_Post(benchmark::State& state) {
    if (state.thread_index() == 0) {
        sharedScheduler = std::make_unique<ks::Scheduler>();
        baselineQueue.clear();
    }
    int64_t counter = 0;
    for (auto _ : state) {
        if constexpr (OURS) {
            sharedScheduler->postToMainThread([&counter] { ++counter; });
        } else {
            std::lock_guard<std::mutex> lock(baselineMutex);
            baselineQueue.emplace_back([&counter] { ++counter; });
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        // Posting threads are done by now: drop what they queued (their counters are gone).
        sharedScheduler->removeAllPostedFunctions();
        sharedScheduler.reset();
        std::lock_guard<std::mutex> lock(baselineMutex);
        baselineQueue.clear();
    }
}
BENCHMARK_TEMPLATE(BM_Post, false)->Name("post_4_threads/baseline")->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Post, true)->Name("post_4_threads/ours")->Threads(4)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
