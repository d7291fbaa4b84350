// The sample adapter's timers (samples/hello/jsb-adapter/web-adapter.js, a binary heap) beside
// the list it replaced, which filtered and sorted every pending timer each frame: one frame with
// many timers pending and few due, as a game with long timeouts has.
#include "kestrel/bindings/jswrapper/SeApi.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Created and started by main before the benchmarks run and deleted after them; loadInto and
// BM_Frame use it without a null test.
se::ScriptEngine* gEngine = nullptr;

// The list-based timers, as the adapter had them: the baseline.
constexpr const char* LIST_TIMER_BODY = R"JS(    var timers = [];
    var nextTimerId = 1;
    var frameCallbacks = [];
    var nextFrameId = 1;
    var now = 0;

    function addTimer(callback, delay, args, repeat) {
        if (typeof callback !== 'function') return 0;
        var wait = Number(delay);
        if (!(wait > 0)) wait = 0;
        var timer = {id: nextTimerId++, callback: callback, args: args, delay: wait,
                     due: now + wait, repeat: repeat};
        timers.push(timer);
        return timer.id;
    }

    function removeTimer(id) {
        for (var i = 0; i < timers.length; i++) {
            if (timers[i].id === id) {
                timers.splice(i, 1);
                return;
            }
        }
    }

    function runTimers() {
        // Only the timers due now, earliest first; those they add wait for a later frame.
        var due = timers.filter(function (t) { return t.due <= now; });
        due.sort(function (a, b) { return a.due - b.due || a.id - b.id; });
        due.forEach(function (timer) {
            if (timers.indexOf(timer) < 0) return; // cleared by an earlier one
            if (timer.repeat) {
                // An interval keeps its rhythm, but never runs twice in one frame.
                timer.due = Math.max(timer.due + Math.max(timer.delay, 1), now + 1);
            } else {
                removeTimer(timer.id);
            }
            try {
                timer.callback.apply(global, timer.args);
            } catch (e) {
                console.error('timer ' + timer.id + ' threw: ' + e);
            }
        });
    }

)JS";
// Defines the public functions around the timer code that replaces the marker. The closing call
// passes this as global, which inside loadInto is the holder object, so setTimeout and gameTick
// land there.
constexpr const char* LIST_TIMERS = R"JS((function (global) {
    'use strict';
@@TIMERS@@
    global.setTimeout = function (callback, delay) {
        return addTimer(callback, delay, Array.prototype.slice.call(arguments, 2), false);
    };
    global.setInterval = function (callback, delay) {
        return addTimer(callback, delay, Array.prototype.slice.call(arguments, 2), true);
    };
    global.clearTimeout = global.clearInterval = function (id) { removeTimer(id); };
    global.gameTick = function (ms) { now = ms; runTimers(); };
})(this);)JS";

std::string adapterSource() {
    std::ifstream file(std::string(KS_SAMPLES_DIR) + "/hello/jsb-adapter/web-adapter.js",
                       std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// Loads one adapter into a holder object of its own and answers the holder.
se::Object* loadInto(const std::string& source) {
    // The source runs inside a function called with the holder as this. What an adapter attaches
    // to this therefore stays on its own holder, and two adapters loaded one after the other do
    // not overwrite each other's timers.
    se::Value holder;
    const std::string code = "(function () { var holder = {}; (function () {\n" + source +
                             "\n}).call(holder); return holder; })()";
    if (!gEngine->evalString(code.c_str(), 0, &holder) || !holder.isObject()) return nullptr;
    se::Object* object = holder.toObject();
    // The holder value goes out of scope on return, so the object gets a reference and a root of
    // its own. The caller gives both back with unroot and decRef, as BM_Frame does after its loop.
    object->incRef();
    object->root();
    return object;
}

// One body measures both adapters: OURS loads the sample file, otherwise the list version is used.
// Each call loads a new adapter, whose clock starts at 0 again like ms below.
template <bool OURS>
void BM_Frame(benchmark::State& state) {
    static std::string list = [] {
        std::string text = LIST_TIMERS;
        // The marker is 10 characters long, which is the count replaced. The finished text is
        // static, so it is put together once and not for each run.
        return text.replace(text.find("@@TIMERS@@"), 10, LIST_TIMER_BODY);
    }();
    se::Object* adapter = loadInto(OURS ? adapterSource() : list);
    if (adapter == nullptr) {
        state.SkipWithError("could not load the adapter");
        return;
    }
    const auto pending = static_cast<int>(state.range(0));
    se::Value setUp;
    // The n timeouts fall due from 1,000,000,000 ms on. At 16 ms a frame that is 62.5 million
    // frames away, so they stay pending and cost only what the adapter spends on keeping them. The
    // 1 ms interval gives each frame exactly one callback to run.
    const std::string code =
        "(function (a, n) { a.ran = 0;"
        " for (var i = 0; i < n; i++) a.setTimeout(function () {}, 1e9 + i);"
        " a.setInterval(function () { a.ran++; }, 1); })";
    if (!gEngine->evalString(code.c_str(), 0, &setUp) || !setUp.isObject()) {
        state.SkipWithError("could not set the timers up");
        return;
    }
    setUp.toObject()->call({se::Value(adapter), se::Value(pending)}, nullptr);
    se::Value tick;
    // Looked up once before the loop, so the property access is not part of the measured frame.
    adapter->getProperty("gameTick", &tick);
    double ms = 0.0;
    for (auto _ : state) {
        // In the list version the interval first falls due at 1. The frame at 16 runs it and moves
        // it to 17, so the frame at 32 finds it due again.
        ms += 16.0; // one frame: the interval is due, none of the others
        tick.toObject()->call({se::Value(ms)}, adapter);
    }
    adapter->unroot();
    adapter->decRef();
}
// Both adapters run with 20000 and with 200 pending timers, so the results also show how the cost
// of a frame grows with the number waiting.
BENCHMARK_TEMPLATE(BM_Frame, false)->Name("frame_20000_timers/floor")->Arg(20000);
BENCHMARK_TEMPLATE(BM_Frame, true)->Name("frame_20000_timers/ours")->Arg(20000);
BENCHMARK_TEMPLATE(BM_Frame, false)->Name("frame_200_timers/floor")->Arg(200);
BENCHMARK_TEMPLATE(BM_Frame, true)->Name("frame_200_timers/ours")->Arg(200);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback([](se::Object*) { return true; }); // nothing native needed
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    // The engine goes after the last benchmark has released its adapter object.
    delete gEngine;
    benchmark::Shutdown();
}
