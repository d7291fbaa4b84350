// Garbage collection under per-frame allocation: 10,000 frames, each a script function that
// allocates small objects, typed arrays and objects bound to native data, against the same
// number of plain script objects. Frame times are this thread's CPU time (the collector pauses
// run on it; other processes' load does not), reported as p50 / p99 / max, with V8's own GC pause
// time and count from its prologue and epilogue callbacks.
#include "kestrel/bindings/jswrapper/SeApi.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Main starts the script engine, then runs the plain and mixed variants of BM_Frames. Each run
// calls the script's frame function once per frame and keeps every frame's CPU time in a local
// vector, while the two collector callbacks add to gGc. The run's p99, maximum and pause time then
// go into gStats, from which main prints the mixed/plain ratios after the last run. gEngine and
// gBodyClass are globals because the benchmark bodies and the V8 constructor callback take no
// context of their own, so both must be set before the benchmarks start.
constexpr int FRAMES = 10000;

se::ScriptEngine* gEngine = nullptr;
se::Class* gBodyClass = nullptr;

struct RigidBody {
    float position[3]{};
    float velocity[3]{};
};

// Gives every script Body its own zeroed RigidBody on the native heap, held through a shared
// pointer by the object's private data, so a mixed frame makes 20 native allocations besides its
// script ones.
bool js_new_Body(se::State& s) {
    s.thisObject()->setPrivateObject(
        new se::SharedPtrPrivateObject<RigidBody>(std::make_shared<RigidBody>()));
    return true;
}
void js_new_BodyWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callConstructorBody(info, js_new_Body, nullptr, gBodyClass, "js_new_Body");
}

// What one frame of a game allocates; the last frames' lists stay reachable for a while, as
// scene data does.
const char* const FRAME_SCRIPT = R"(
var kept = [];
function frame(mixed) {
    var list = [];
    for (var i = 0; i < 200; ++i) list.push({x: i, y: i * 2, name: 'p'});
    for (var i = 0; i < 20; ++i) list.push(mixed ? new Float32Array(64) : {a: i, b: 0, c: 0, d: 0});
    for (var i = 0; i < 20; ++i) list.push(mixed ? new Body() : {x: 0, y: 0, z: 0});
    kept.push(list);
    if (kept.length > 30) kept.shift();
    return list.length;
}
frame;
)";

// A double holds whole nanoseconds exactly up to 2^53, about 104 days of CPU time.
double threadCpuNs() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

struct GcTotals {
    // Written by the prologue and read by the matching epilogue; only the difference reaches
    // pauseNs.
    double pauseNs = 0.0;
    double startedNs = 0.0;
    int count = 0;
};
GcTotals gGc;

struct FrameStats {
    double p99Us = 0.0;
    double maxUs = 0.0;
    double gcPauseMs = 0.0;
};
std::vector<FrameStats> gStats[2]; // every repetition, plain and mixed

// Takes the runs by value, so sorting leaves gStats in run order. The list must not be empty; with
// an even count the upper middle is taken, such as index 2 of 4.
double median(std::vector<FrameStats> runs, double FrameStats::*field) {
    std::sort(runs.begin(), runs.end(),
              [field](const FrameStats& a, const FrameStats& b) { return a.*field < b.*field; });
    return runs[runs.size() / 2].*field;
}

void onGcStart(v8::Isolate*, v8::GCType, v8::GCCallbackFlags) { gGc.startedNs = threadCpuNs(); }
void onGcEnd(v8::Isolate*, v8::GCType, v8::GCCallbackFlags) {
    gGc.pauseNs += threadCpuNs() - gGc.startedNs;
    ++gGc.count;
}

double percentile(std::vector<double> sorted, double p) {
    std::sort(sorted.begin(), sorted.end());
    // With 10,000 frames, p = 0.99 picks index 9900, leaving 99 slower frames, and p = 1.0 gives
    // 10,000, which the min turns into 9999, the slowest frame. An empty vector would wrap size()
    // - 1.
    return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
}

void BM_Frames(benchmark::State& state, bool mixed) {
    se::HandleScopeGuard scope;
    se::Value frame;
    // The script ends with the expression "frame;", so its value is the function itself.
    if (!gEngine->evalString(FRAME_SCRIPT, 0, &frame) || !frame.isObject()) {
        state.SkipWithError("the frame script did not compile");
        return;
    }
    const se::ValueVector args{se::Value(mixed)};
    std::vector<double> frameNs(FRAMES);
    v8::Isolate* isolate = gEngine->getIsolate();
    isolate->AddGCPrologueCallback(onGcStart);
    isolate->AddGCEpilogueCallback(onGcEnd);
    for (auto _ : state) {
        gGc = GcTotals();
        for (int f = 0; f < FRAMES; ++f) {
            const double start = threadCpuNs();
            // Closed at the end of each pass, after the frame's time is taken; without it the
            // handles of all the frames would pile up in the outer scope and keep their objects
            // reachable.
            se::HandleScopeGuard frameScope;
            se::Value result;
            // 200 + 20 + 20 entries in either variant, so any other length means the frame did not
            // do its work.
            if (!frame.toObject()->call(args, nullptr, &result) || result.toInt32() != 240) {
                state.SkipWithError("the frame failed");
                break;
            }
            frameNs[f] = threadCpuNs() - start;
        }
    }
    isolate->RemoveGCPrologueCallback(onGcStart);
    isolate->RemoveGCEpilogueCallback(onGcEnd);
    state.counters["p50_us"] = percentile(frameNs, 0.50) / 1e3;
    state.counters["p99_us"] = percentile(frameNs, 0.99) / 1e3;
    state.counters["max_us"] = percentile(frameNs, 1.0) / 1e3;
    state.counters["gc_pause_ms"] = gGc.pauseNs / 1e6;
    state.counters["gc_count"] = gGc.count;
    gStats[mixed].push_back(
        {percentile(frameNs, 0.99) / 1e3, percentile(frameNs, 1.0) / 1e3, gGc.pauseNs / 1e6});
    // Runs after the callbacks are removed and the figures stored, so this collection counts for
    // no run.
    se::ScriptEngine::getInstance()->garbageCollect();
}
BENCHMARK_CAPTURE(BM_Frames, plain, false)
    ->Name("gc_10k_frames/baseline")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frames, mixed, true)
    ->Name("gc_10k_frames/ours")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    // Added before start() so that Body is there when the frame script asks for it.
    gEngine->addRegisterCallback([](se::Object* global) {
        gBodyClass = se::Class::create("Body", global, nullptr, js_new_BodyWrap);
        return gBodyClass != nullptr && gBodyClass->install();
    });
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    // Medians over the repetitions, as for the times.
    if (!gStats[0].empty() && !gStats[1].empty()) {
        const struct {
            const char* name;
            double FrameStats::*field;
        } lines[] = {{"gc_10k_frames_p99", &FrameStats::p99Us},
                     {"gc_10k_frames_max", &FrameStats::maxUs},
                     {"gc_10k_frames_gc_pause", &FrameStats::gcPauseMs}};
        for (const auto& line : lines) {
            const double base = median(gStats[0], line.field);
            // A plain run with no collections has a pause of 0, and its ratio line is left out
            // instead of dividing by zero.
            if (base > 0.0) {
                std::printf("%s: ours/baseline = %.2fx\n", line.name,
                            median(gStats[1], line.field) / base);
            }
        }
    }
    delete gEngine;
    benchmark::Shutdown();
}
