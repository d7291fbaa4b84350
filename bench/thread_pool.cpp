// Task throughput of the fixed worker pools the engine creates (5 threads for images and files,
// 4 for HTTP), with tasks that do almost nothing, so the queueing and wake-up costs show.
#include "kestrel/foundation/threading/LegacyThreadPool.h"
#include "kestrel/foundation/threading/Semaphore.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

namespace {

constexpr int32_t TASKS_PER_ITERATION = 10000;

void BM_FixedPoolThroughput(benchmark::State& state) {
    auto pool = ks::LegacyThreadPool::createFixedPool(static_cast<int32_t>(state.range(0)));
    std::atomic<int32_t> remaining{0};
    ks::Semaphore allDone;
    for (auto _ : state) {
        remaining.store(TASKS_PER_ITERATION);
        for (int32_t i = 0; i < TASKS_PER_ITERATION; ++i) {
            pool->pushTask([&](int32_t) {
                if (remaining.fetch_sub(1) == 1) allDone.signal(1);
            });
        }
        allDone.wait();
    }
    pool.reset();
    state.SetItemsProcessed(int64_t(state.iterations()) * TASKS_PER_ITERATION);
}
BENCHMARK(BM_FixedPoolThroughput)->Arg(1)->Arg(4)->Arg(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
