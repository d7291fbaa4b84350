// The frame loop's own cost: one engine tick around an empty script frame function, and one
// touch event of five touches delivered to an empty script handler (time and C++ allocations).
#include "kestrel/application/Engine.h"
#include "bench/RatioReporter.h"
#include "kestrel/application/BaseGame.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"
#include "platform-shims/foundation/Bundle.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <unistd.h>

namespace {

std::atomic<uint64_t> gAllocations{0};

} // namespace

// Counts every C++ allocation of the program (script-heap allocations are V8's own). Not inlined,
// so the compiler does not pair a visible malloc with a visible free and warn.
__attribute__((noinline)) void* operator new(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t /*size*/) noexcept { std::free(p); }

namespace {

class BenchGame final : public ks::BaseGame {
public:
    BenchGame() { _debuggerSettings.enabled = false; }
};

ks::Engine* gEngine = nullptr;
std::filesystem::path gBundle;

void writeFile(const std::filesystem::path& path, const char* text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool startGame() {
    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    if (!platform || platform->init() != 0) return false;
    ks::ISystemWindowInfo info;
    info.width = 390;
    info.height = 844;
    auto* windows = platform->getInterface<ks::ISystemWindowManager>();
    if (!windows || !windows->createWindow(info)) return false;

    char pattern[] = "/tmp/ks-bench-bundle-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    gBundle = pattern;
    writeFile(gBundle / "jsb-adapter" / "web-adapter.js", "var adapter = true;\n");
    writeFile(gBundle / "main.js",
              "function gameTick(ms) {}\n"
              "jsb.onTouchStart = function (touches, windowId) {};\n");
    ns::Bundle::setMainBundlePath(gBundle.string());

    auto application =
        ks::ApplicationRegistry::getInstance()->createApplication<BenchGame>(0, nullptr);
    if (application->init() != 0) return false;
    gEngine = static_cast<ks::Engine*>(application->getEngine().get());
    return true;
}

// Resident memory of the process in KiB, from /proc.
double residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// The floor: the script's empty frame function called directly, as the tick calls it. The tick
// does more (device frame sync, scheduler, events), so the pair is a cost. Ours also reports
// how resident memory moved over all its ticks: a headless tick must leave nothing behind.
void BM_Tick(benchmark::State& state, bool ours) {
    const double residentBefore = residentKiB();
    se::ScriptEngine* scripts = se::ScriptEngine::getInstance();
    se::HandleScopeGuard scope;
    se::Value function;
    scripts->getGlobalObject()->getProperty("gameTick", &function);
    se::ValueVector args(1);
    args[0].setDouble(1.0);
    for (auto _ : state) {
        if (ours) {
            gEngine->tick();
        } else {
            se::HandleScopeGuard frameScope;
            function.toObject()->call(args, nullptr);
        }
    }
    if (ours) {
        state.counters["rss_growth_KiB"] = benchmark::Counter(residentKiB() - residentBefore);
        state.counters["ticks"] = benchmark::Counter(static_cast<double>(state.iterations()));
    }
}
BENCHMARK_CAPTURE(BM_Tick, floor, false)->Name("tick/floor");
BENCHMARK_CAPTURE(BM_Tick, ours, true)->Name("tick/ours");

void BM_TouchFiveFingers(benchmark::State& state) {
    ks::TouchEvent event;
    event.type = ks::TouchEvent::BEGAN;
    event.windowId = 1;
    for (int32_t i = 0; i < 5; ++i) {
        event.touches.push_back({10.0f * static_cast<float>(i), 20.0f, i});
    }
    ks::events::Touch::broadcast(event); // the cached objects exist from here on
    const uint64_t before = gAllocations.load();
    for (auto _ : state) ks::events::Touch::broadcast(event);
    const auto allocations = static_cast<double>(gAllocations.load() - before);
    state.counters["allocs/event"] =
        benchmark::Counter(allocations / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TouchFiveFingers)->Name("touch5");

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!startGame()) {
        std::fprintf(stderr, "the game did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    benchmark::Shutdown();
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    ns::Bundle::setMainBundlePath("");
    std::error_code ignored;
    std::filesystem::remove_all(gBundle, ignored);
    return 0;
}
