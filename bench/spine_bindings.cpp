// The skeletal-animation bindings beside what a script would do without them: a colour field
// read and written through the generated accessor against a bare V8 accessor on a float, a
// slot's deform list of 1,000 floats as a new array against the same array built in script from
// a Float32Array, and an atlas region looked up while its script object lives against a lookup
// that must make a new one (the wrapper collected in between).
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonBinary.h"
#include "kestrel/editor-support/spine/SkeletonBounds.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/Slot.h"

#include "bench/RatioReporter.h"
#include "tests/support/spine/BinaryWriter.h"
#include "tests/support/spine/SkeletonFixtures.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

// A skeleton of 100 bones and 100 slots read by the bindings (BENCH_BYTES, set in main): the
// lists a script reads per frame against a script slice() of as many plain objects.
const char* const SKELETON_SETUP =
    "var reader = new spine.SkeletonBinary("
    "    new spine.TextureAtlas(BENCH_ATLAS, BENCH_ATLAS.length, '', null, false));"
    "var benchData = reader.readSkeletonData(BENCH_BYTES);"
    "var sk = new spine.Skeleton(benchData);"
    "var plain = []; for (var k = 0; k < 100; ++k) plain.push({index: k});";

void BM_Bones(benchmark::State& state, bool ours) {
    runLoop(state, SKELETON_SETUP, ours ? "r += sk.bones.length" : "r += plain.slice().length",
            100);
}
BENCHMARK_CAPTURE(BM_Bones, baseline, false)->Name("spine_bones_100/baseline");
BENCHMARK_CAPTURE(BM_Bones, ours, true)->Name("spine_bones_100/ours");

void BM_DrawOrder(benchmark::State& state, bool ours) {
    runLoop(state, SKELETON_SETUP, ours ? "r += sk.drawOrder.length" : "r += plain.slice().length",
            100);
}
BENCHMARK_CAPTURE(BM_DrawOrder, baseline, false)->Name("spine_draw_order/baseline");
BENCHMARK_CAPTURE(BM_DrawOrder, ours, true)->Name("spine_draw_order/ours");

// One bounds update of the fixture skeleton (BOX_BYTES) and 20 point tests, from script and
// natively.
void BM_BoundsScript(benchmark::State& state) {
    runLoop(state,
            "var boxAtlas = new spine.TextureAtlas(BOX_ATLAS, BOX_ATLAS.length, '', null, false);"
            "var boxData = new spine.SkeletonBinary(boxAtlas).readSkeletonData(BOX_BYTES);"
            "var boxed = new spine.Skeleton(boxData); boxed.updateWorldTransform();"
            "var bounds = new spine.SkeletonBounds();",
            "bounds.update(boxed, true); for (var p = 0; p < 20; ++p) "
            "r += bounds.containsPoint(p * 0.5, 2) ? 1 : 0",
            100);
}
BENCHMARK(BM_BoundsScript)->Name("spine_bounds_update_20_points/ours");

void BM_BoundsNative(benchmark::State& state) {
    const kstest::spine::SkeletonDesc desc = kstest::spine::fullSkeleton();
    const std::vector<uint8_t> bytes = kstest::spine::writeBinary(desc);
    const std::string text = kstest::spine::atlasFor(desc);
    spine::Atlas atlas(text.c_str(), static_cast<int>(text.size()), "", nullptr, false);
    spine::SkeletonBinary reader(&atlas);
    std::unique_ptr<spine::SkeletonData> data(
        reader.readSkeletonData(bytes.data(), static_cast<int>(bytes.size())));
    if (!data) {
        state.SkipWithError("the fixture did not read");
        return;
    }
    spine::Skeleton skeleton(data.get());
    skeleton.updateWorldTransform();
    spine::SkeletonBounds bounds;
    for (auto _ : state) {
        for (int n = 0; n < 100; ++n) {
            bounds.update(skeleton, true);
            int hits = 0;
            for (int p = 0; p < 20; ++p) hits += bounds.containsPoint(p * 0.5F, 2) ? 1 : 0;
            benchmark::DoNotOptimize(hits);
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_BoundsNative)->Name("spine_bounds_update_20_points/baseline");

// Puts a skeleton on the global object: its bytes as a Uint8Array and its atlas text.
bool setSkeleton(const char* bytesName, const char* atlasName,
                 const kstest::spine::SkeletonDesc& desc) {
    const std::vector<uint8_t> bytes = kstest::spine::writeBinary(desc);
    se::Value array;
    return kit::bytesToScript(bytes.data(), bytes.size(), &array) &&
           gEngine->getGlobalObject()->setProperty(bytesName, array) &&
           gEngine->getGlobalObject()->setProperty(atlasName,
                                                   se::Value(kstest::spine::atlasFor(desc)));
}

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
    // The skeletons read from script: 100 bones without attachments, and the fixture's box.
    kstest::spine::SkeletonDesc hundred = kstest::spine::largeSkeleton(100, 1);
    while (hundred.slots.size() < 100) {
        kstest::spine::SlotDesc slot = hundred.slots[0];
        slot.name = "slot" + std::to_string(hundred.slots.size());
        slot.bone = static_cast<int>(hundred.slots.size());
        hundred.slots.push_back(slot);
    }
    if (!setSkeleton("BENCH_BYTES", "BENCH_ATLAS", hundred) ||
        !setSkeleton("BOX_BYTES", "BOX_ATLAS", kstest::spine::fullSkeleton())) {
        std::fprintf(stderr, "no skeleton bytes\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter, {{"spine_color", "spine_loop_only"}});
    delete gEngine;
    benchmark::Shutdown();
}
