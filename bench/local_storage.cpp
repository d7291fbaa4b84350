// Local storage operations per second on an in-memory database.
#include "kestrel/storage/local-storage/LocalStorage.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_SetItem(benchmark::State& state) {
    ks::LocalStorage::open("");
    int i = 0;
    for (auto _ : state) {
        ks::LocalStorage::setItem("key" + std::to_string(i++ % 1000), "value");
    }
    state.SetItemsProcessed(state.iterations());
    ks::LocalStorage::close();
}
BENCHMARK(BM_SetItem);

void BM_GetItem(benchmark::State& state) {
    ks::LocalStorage::open("");
    for (int i = 0; i < 1000; ++i) ks::LocalStorage::setItem("key" + std::to_string(i), "value");
    std::string value;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ks::LocalStorage::getItem("key" + std::to_string(i++ % 1000), &value));
    }
    state.SetItemsProcessed(state.iterations());
    ks::LocalStorage::close();
}
BENCHMARK(BM_GetItem);

} // namespace

BENCHMARK_MAIN();
