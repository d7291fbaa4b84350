// Local storage. A burst of setItem calls on a file store, as a game saving many keys in one
// frame makes them: ours commits each call and syncs once at the end of the burst (the end of
// the frame); the baseline is the same statement run the store's former way, each call its own
// transaction synced to the disk (SQLite's rollback journal with FULL sync). Both use wall time:
// the cost of a sync is waiting for the disk, not CPU. The store files go in the working folder
// (a real disk; a tmpfs would make every sync free), or in KS_BENCH_DIR when it is set.
// Then lookups and replacements on an in-memory store.
#include "bench/RatioReporter.h"
#include "kestrel/storage/local-storage/LocalStorage.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int BURST = 10000;
// The baseline syncs every call: a few hundred calls give its per-call time (10,000 of them take
// minutes). Times are per call; the ratio line compares the two.
constexpr int BASELINE_CALLS = 300;

// A fresh folder for one benchmark's store, removed with it.
class StoreFolder {
public:
    StoreFolder() {
        const char* base = std::getenv("KS_BENCH_DIR");
        std::string pattern =
            (base != nullptr ? fs::path(base) : fs::current_path()) / "ks-bench-storage-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) _path = pattern;
    }
    ~StoreFolder() {
        std::error_code ignored;
        if (!_path.empty()) fs::remove_all(_path, ignored);
    }
    StoreFolder(const StoreFolder&) = delete;
    StoreFolder& operator=(const StoreFolder&) = delete;
    bool ok() const { return !_path.empty(); }
    std::string file() const { return (_path / "jsb.sqlite").string(); }

private:
    fs::path _path;
};

std::string keyOf(int64_t i) { return "key" + std::to_string(i % 1000); }

const std::string VALUE(64, 'v');

void BM_SetItemBurst_baseline(benchmark::State& state) {
    StoreFolder folder;
    sqlite3* db = nullptr;
    sqlite3_stmt* set = nullptr;
    if (!folder.ok() || sqlite3_open(folder.file().c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "REPLACE INTO data (key, value) VALUES (?,?);", -1, &set, nullptr) !=
            SQLITE_OK) {
        state.SkipWithError("cannot open a store");
        sqlite3_close(db);
        return;
    }
    int64_t i = 0;
    for (auto _ : state) {
        const std::string key = keyOf(i++);
        sqlite3_bind_text(set, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(set, 2, VALUE.data(), int(VALUE.size()), SQLITE_TRANSIENT);
        benchmark::DoNotOptimize(sqlite3_step(set));
        sqlite3_reset(set);
    }
    state.counters["ms_per_10000_calls"] =
        benchmark::Counter(double(state.iterations()) / BURST * 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    sqlite3_finalize(set);
    sqlite3_close(db);
}
BENCHMARK(BM_SetItemBurst_baseline)
    ->Name("set_item_burst/baseline")
    ->Iterations(BASELINE_CALLS)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_SetItemBurst_ours(benchmark::State& state) {
    StoreFolder folder;
    if (!folder.ok()) {
        state.SkipWithError("cannot make a folder");
        return;
    }
    ks::LocalStorage::open(folder.file());
    int64_t i = 0;
    for (auto _ : state) {
        ks::LocalStorage::setItem(keyOf(i), VALUE);
        if (++i % BURST == 0) ks::LocalStorage::sync(); // the end of the frame
    }
    state.counters["ms_per_10000_calls"] =
        benchmark::Counter(double(state.iterations()) / BURST * 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ks::LocalStorage::close();
}
BENCHMARK(BM_SetItemBurst_ours)
    ->Name("set_item_burst/ours")
    ->Iterations(BURST)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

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

// A script walking every key, key(0) to key(n - 1), on a store of n keys, at two sizes: the cost
// per key must not grow with n. The second form puts an 8 MB value in the first row, which a
// walk from the first row on every call passed each time.
constexpr long FEW_KEYS = 2000;
constexpr long MANY_KEYS = 20000;

void walkKeys(benchmark::State& state, bool largeValue) {
    ks::LocalStorage::open("");
    const int count = int(state.range(0));
    if (largeValue) ks::LocalStorage::setItem("large", std::string(8 << 20, 'v'));
    for (int i = largeValue ? 1 : 0; i < count; ++i) {
        ks::LocalStorage::setItem("key" + std::to_string(i), "value");
    }
    std::string key;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) ks::LocalStorage::key(i, &key);
        benchmark::DoNotOptimize(key);
    }
    state.counters["ns_per_key"] =
        benchmark::Counter(double(state.iterations()) * double(count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ks::LocalStorage::close();
}

void BM_WalkKeys(benchmark::State& state) { walkKeys(state, false); }
BENCHMARK(BM_WalkKeys)
    ->Name("walk_keys")
    ->Arg(FEW_KEYS)
    ->Arg(MANY_KEYS)
    ->Unit(benchmark::kMillisecond);

void BM_WalkKeysPastALargeValue(benchmark::State& state) { walkKeys(state, true); }
BENCHMARK(BM_WalkKeysPastALargeValue)
    ->Name("walk_keys_past_8mb_value")
    ->Arg(FEW_KEYS)
    ->Arg(MANY_KEYS)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    ks::bench::printScaling(reporter, "walk_keys", FEW_KEYS, MANY_KEYS);
    ks::bench::printScaling(reporter, "walk_keys_past_8mb_value", FEW_KEYS, MANY_KEYS);
    benchmark::Shutdown();
    return 0;
}
