// The skeletal-animation bindings beside what a script would do without them: a colour field
// read and written through the generated accessor against a bare V8 accessor on a float, a
// slot's deform list of 1,000 floats as a new array against the same array built in script from
// a Float32Array, and an atlas region looked up while its script object lives against a lookup
// that must make a new one (the wrapper collected in between).
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/editor-support/spine/Slot.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <cstdio>
#include <string>

namespace {

constexpr int CALLS_PER_ITERATION = 1000;

se::ScriptEngine* gEngine = nullptr;

// The baseline: a plain float in the object's internal field through a V8 accessor pair.
struct BareColor {
    float r{0};
};

BareColor* bareSelf(const v8::PropertyCallbackInfo<v8::Value>& info) {
    return static_cast<BareColor*>(info.Holder()->GetAlignedPointerFromInternalField(0));
}

void bareNew(const v8::FunctionCallbackInfo<v8::Value>& info) {
    // Kept for the whole run: the benchmark makes one.
    info.This()->SetAlignedPointerInInternalField(0, new BareColor());
}

void bareGetR(v8::Local<v8::Name> /*name*/, const v8::PropertyCallbackInfo<v8::Value>& info) {
    info.GetReturnValue().Set(static_cast<double>(bareSelf(info)->r));
}

void bareSetR(v8::Local<v8::Name> /*name*/, v8::Local<v8::Value> value,
              const v8::PropertyCallbackInfo<void>& info) {
    auto* self = static_cast<BareColor*>(info.Holder()->GetAlignedPointerFromInternalField(0));
    self->r = static_cast<float>(
        value->NumberValue(info.GetIsolate()->GetCurrentContext()).FromMaybe(0.0));
}

bool registerBare(se::Object* global) {
    v8::Isolate* isolate = gEngine->getIsolate();
    v8::Local<v8::FunctionTemplate> color = v8::FunctionTemplate::New(isolate, bareNew);
    color->InstanceTemplate()->SetInternalFieldCount(1);
    // On the instance: the holder the callbacks read is then the object with the field.
    color->InstanceTemplate()->SetAccessor(v8::String::NewFromUtf8Literal(isolate, "r"), bareGetR,
                                           bareSetR);
    v8::Local<v8::Context> context = gEngine->getContext();
    v8::Local<v8::Function> function;
    if (!color->GetFunction(context).ToLocal(&function)) return false;
    return global->getHandle()
        ->Set(context, v8::String::NewFromUtf8Literal(isolate, "BareColor"), function)
        .FromMaybe(false);
}

se::Object* makeLoop(const std::string& setup, const std::string& step) {
    const std::string code = "(function () { " + setup +
                             " return function (n) { var r = 0; for (var i = 0; i < n; ++i) {" +
                             step + "; r += 1; } return r; }; })()";
    se::Value loop;
    if (!gEngine->evalString(code.c_str(), 0, &loop) || !loop.isObject()) return nullptr;
    se::Object* object = loop.toObject();
    object->incRef();
    object->root();
    return object;
}

void runLoop(benchmark::State& state, const std::string& setup, const std::string& step,
             int calls = CALLS_PER_ITERATION, bool collectEachRound = false) {
    se::Object* loop = makeLoop(setup, step);
    if (loop == nullptr) {
        state.SkipWithError("could not compile the loop");
        return;
    }
    const se::ValueVector args{se::Value(calls)};
    se::Value result;
    for (auto _ : state) {
        loop->call(args, nullptr, &result);
        benchmark::DoNotOptimize(result);
        if (collectEachRound) {
            state.PauseTiming();
            gEngine->garbageCollect();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * calls);
    loop->unroot();
    loop->decRef();
    gEngine->garbageCollect();
}

void BM_LoopOnly(benchmark::State& state) { runLoop(state, "", "0"); }
BENCHMARK(BM_LoopOnly)->Name("spine_loop_only");

void BM_ColorRead(benchmark::State& state, bool ours) {
    runLoop(state, ours ? "var c = new spine.Color(0.5, 0.5, 0.5, 1);" : "var c = new BareColor();",
            "r += c.r");
}
BENCHMARK_CAPTURE(BM_ColorRead, baseline, false)->Name("spine_color_r_read/baseline");
BENCHMARK_CAPTURE(BM_ColorRead, ours, true)->Name("spine_color_r_read/ours");

void BM_ColorWrite(benchmark::State& state, bool ours) {
    runLoop(state, ours ? "var c = new spine.Color();" : "var c = new BareColor();",
            "c.r = i * 0.001");
}
BENCHMARK_CAPTURE(BM_ColorWrite, baseline, false)->Name("spine_color_r_write/baseline");
BENCHMARK_CAPTURE(BM_ColorWrite, ours, true)->Name("spine_color_r_write/ours");

// The slot made in main; the baseline copies a Float32Array of the same length into a
// new array, as a script keeping its own list would.
void BM_Deform(benchmark::State& state, bool ours) {
    runLoop(state, ours ? "" : "var values = new Float32Array(1000);",
            ours ? "r += benchSlot.deform.length" : "r += Array.from(values).length", 10);
}
BENCHMARK_CAPTURE(BM_Deform, baseline, false)->Name("spine_deform_1000/baseline");
BENCHMARK_CAPTURE(BM_Deform, ours, true)->Name("spine_deform_1000/ours");

// The same region found again: its wrapper alive (one map lookup) against collected before each
// round (a new script object per lookup).
void BM_FindRegion(benchmark::State& state, bool keepAlive) {
    const std::string setup =
        "var text = '\\nhero.png\\nsize: 64,64\\nformat: RGBA8888\\nfilter: Linear,Linear\\n"
        "repeat: none\\nhead\\n  rotate: false\\n  xy: 0, 16\\n  size: 16, 16\\n"
        "  orig: 16, 16\\n  offset: 0, 0\\n  index: -1\\n';"
        "var atlas = new spine.TextureAtlas(text, text.length, 'res', null, false);" +
        std::string(keepAlive ? "var kept = atlas.findRegion('head');" : "");
    runLoop(state, setup, "r += atlas.findRegion('head') ? 1 : 0", 1, !keepAlive);
}
BENCHMARK_CAPTURE(BM_FindRegion, baseline, true)->Name("spine_find_region/baseline");
BENCHMARK_CAPTURE(BM_FindRegion, ours, false)->Name("spine_find_region/ours");

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_spine);
    gEngine->addRegisterCallback(register_all_spine_manual);
    gEngine->addRegisterCallback(registerBare);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    // A slot with 1,000 deform values, filled natively (no script setter reaches the list).
    {
        se::Value slot;
        gEngine->evalString(
            "var bd = new spine.BoneData(0, 'b');"
            "var benchSlot = new spine.Slot(new spine.SlotData(0, 's', bd),"
            "    new spine.Bone(bd, new spine.Skeleton(new spine.SkeletonData()), null));"
            "benchSlot",
            0, &slot);
        auto* native =
            slot.isObject() ? slot.toObject()->findTypedPrivateData<spine::Slot>() : nullptr;
        if (native == nullptr) {
            std::fprintf(stderr, "no slot to read\n");
            return 1;
        }
        for (int i = 0; i < 1000; ++i) native->getDeform().add(float(i));
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter, {{"spine_color", "spine_loop_only"}});
    delete gEngine;
    benchmark::Shutdown();
}
