// The render-graph module from scripts beside the same native calls, in the same run, on the
// recording implementation of the interfaces (recording off): one frame's description (a render
// window, two passes, three queues and twenty setter calls, the builders dropped at the frame's
// end) with its heap allocations per frame, and Setter.setVec4 on the native pipeline's own queue
// builder (a NativeSetter, on a uniform its layout declares) against the same native call with
// the arguments a binding makes (a name string and a vector). Then the factory's path: a frame of
// one render target (there is no window here), one pass with two subpasses, one compute pass with a
// dispatch and three queues on the engine's pipeline from `render.Factory.createPipeline()`,
// against the same native calls; and the collector's pause for one such frame's dropped builder
// objects against as many plain script objects.

#include "bench/HeapCounter.h"
#include "bench/RatioReporter.h"
#include "kestrel/bindings/auto/jsb_render_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/RenderCommonJsb.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/interface/RenderInterfaceTypes.h"
#include "kestrel/renderer/render-graph/interface/RenderingModule.h"
#include "tests/renderer/render-graph/layout/LayoutArchiveWriter.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/BuilderFrame.h"
#include "tests/support/render/RecordingRenderGraph.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int SETTER_CALLS = 1000; // setVec4 calls per iteration

se::ScriptEngine* gEngine = nullptr;
kstest::render::RecordingPipeline* gPipeline = nullptr;
se::Object* gFrame = nullptr;   // frame(): one frame's description
se::Object* gSetVec4 = nullptr; // setVec4(n): n calls on the native queue builder
ks::render::RenderQueueBuilder* gNativeQueue = nullptr;
ks::render::Pipeline* gFactoryPipeline = nullptr; // the engine's, from the factory
se::Object* gFactoryFrame = nullptr;              // factoryFrame(): the frame on it
se::Object* gPlainObjects = nullptr;              // plainObjects(n): n dropped plain objects
constexpr int FRAME_BUILDERS = 7;                 // builders one factory frame hands to the script

se::Object* functionOf(const char* code) {
    se::Value value;
    if (!gEngine->evalString(code, 0, &value) || !value.isObject()) return nullptr;
    se::Object* function = value.toObject();
    function->root();
    function->incRef();
    return function;
}

void call(se::Object* function, int n) {
    se::Value result;
    function->call({se::Value(n)}, nullptr, &result);
}

// The same frame natively: the calls the script makes, in the same order.
void nativeFrame(ks::render::Pipeline& p) {
    const ks::Vec4 v(1.0F, 2.0F, 3.0F, 4.0F);
    p.beginSetup();
    p.addRenderWindow("main", ks::gfx::Format::RGBA8, 64, 64, nullptr, "");
    std::unique_ptr<ks::render::RenderPassBuilder> first(p.addRenderPass(64, 64, "default"));
    first->addRenderTarget("main", ks::gfx::LoadOp::CLEAR, ks::gfx::StoreOp::STORE,
                           ks::gfx::Color{0, 0, 1, 1});
    for (int i = 0; i < 5; ++i) first->setVec4("u_pass", v);
    std::unique_ptr<ks::render::RenderQueueBuilder> q1(first->addQueue(0, "default", ""));
    std::unique_ptr<ks::render::RenderQueueBuilder> q2(first->addQueue(1, "default", ""));
    for (int i = 0; i < 5; ++i) q1->setFloat("u_f", 0.5F);
    for (int i = 0; i < 5; ++i) q2->setVec4("u_q", v);
    std::unique_ptr<ks::render::RenderPassBuilder> second(p.addRenderPass(64, 64, "default"));
    second->addRenderTarget("main", ks::gfx::LoadOp::LOAD, ks::gfx::StoreOp::STORE, {});
    std::unique_ptr<ks::render::RenderQueueBuilder> q3(second->addQueue(0, "default", ""));
    for (int i = 0; i < 5; ++i) q3->setFloat("u_g", 0.25F);
    p.endSetup();
}

void BM_FrameBaseline(benchmark::State& state) {
    const uint64_t before = allocationCount.load();
    for (auto _ : state) nativeFrame(*gPipeline);
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(allocationCount.load() - before) /
                           static_cast<double>(state.iterations()));
}

void BM_FrameOurs(benchmark::State& state) {
    const uint64_t before = allocationCount.load();
    for (auto _ : state) call(gFrame, 0);
    gEngine->garbageCollect(); // the dropped builders go
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(allocationCount.load() - before) /
                           static_cast<double>(state.iterations()));
}

void BM_SetVec4Baseline(benchmark::State& state) {
    ks::render::Setter* setter = gNativeQueue;
    for (auto _ : state) {
        for (int i = 0; i < SETTER_CALLS; ++i) {
            // What the binding hands on: a name and a vector made from four numbers.
            setter->setVec4(std::string("u0"), ks::Vec4(1.0F, 2.0F, 3.0F, 4.0F));
        }
    }
}

void BM_SetVec4Ours(benchmark::State& state) {
    for (auto _ : state) call(gSetVec4, SETTER_CALLS);
}

// The factory frame natively: the calls the script makes, in the same order.
void nativeFactoryFrame(ks::render::Pipeline& p) {
    p.beginSetup();
    p.addRenderTarget("main", ks::gfx::Format::RGBA8, 64, 64, 0);
    std::unique_ptr<ks::render::RenderPassBuilder> pass(p.addRenderPass(64, 64, "default"));
    std::unique_ptr<ks::render::RenderSubpassBuilder> first(pass->addRenderSubpass("main"));
    first->addRenderTarget("main", 2, "", ks::gfx::LoadOp::CLEAR, ks::gfx::StoreOp::STORE,
                           ks::gfx::Color{0, 1, 0, 1});
    std::unique_ptr<ks::render::RenderQueueBuilder> q1(first->addQueue(0, "default", ""));
    std::unique_ptr<ks::render::RenderSubpassBuilder> second(pass->addRenderSubpass("main"));
    second->addRenderTarget("main", 2, "", ks::gfx::LoadOp::LOAD, ks::gfx::StoreOp::STORE, {});
    std::unique_ptr<ks::render::RenderQueueBuilder> q2(second->addQueue(1, "default", ""));
    std::unique_ptr<ks::render::ComputePassBuilder> compute(p.addComputePass("default"));
    std::unique_ptr<ks::render::ComputeQueueBuilder> q3(compute->addQueue("default", ""));
    q3->addDispatch(4, 4, 1, nullptr, 0);
    p.endSetup();
}

void BM_FactoryFrameBaseline(benchmark::State& state) {
    for (auto _ : state) nativeFactoryFrame(*gFactoryPipeline);
}

void BM_FactoryFrameOurs(benchmark::State& state) {
    for (auto _ : state) call(gFactoryFrame, 0);
    gEngine->garbageCollect();
}

// The collector's pause alone: what a frame dropped is made outside the timing.
void BM_FrameGcBaseline(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        call(gPlainObjects, FRAME_BUILDERS);
        state.ResumeTiming();
        gEngine->garbageCollect();
    }
}

void BM_FrameGcOurs(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        call(gFactoryFrame, 0);
        state.ResumeTiming();
        gEngine->garbageCollect();
    }
}

BENCHMARK(BM_FrameBaseline)->Name("scripted_frame/baseline");
BENCHMARK(BM_FrameOurs)->Name("scripted_frame/ours");
BENCHMARK(BM_SetVec4Baseline)->Name("setVec4_x1000/baseline");
BENCHMARK(BM_SetVec4Ours)->Name("setVec4_x1000/ours");
BENCHMARK(BM_FactoryFrameBaseline)->Name("factory_frame/baseline");
BENCHMARK(BM_FactoryFrameOurs)->Name("factory_frame/ours");
BENCHMARK(BM_FrameGcBaseline)->Name("frame_gc_pause/baseline");
BENCHMARK(BM_FrameGcOurs)->Name("frame_gc_pause/ours");

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_render);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    kstest::render::recording() = false;
    int status = 0;
    {
        kstest::render::RecordingPipeline pipeline;
        gPipeline = &pipeline;
        se::Value wrapped;
        native_to_sevalue(static_cast<ks::render::Pipeline*>(&pipeline), &wrapped);
        gEngine->getGlobalObject()->setProperty("ppl", wrapped);
        gFrame = functionOf(R"((function () {
            const v = {x: 1, y: 2, z: 3, w: 4};
            ppl.beginSetup();
            ppl.addRenderWindow('main', 35, 64, 64, null);
            const first = ppl.addRenderPass(64, 64, 'default');
            first.addRenderTarget('main', 1, 0, {x: 0, y: 0, z: 1, w: 1});
            for (let i = 0; i < 5; ++i) first.setVec4('u_pass', v);
            const q1 = first.addQueue(), q2 = first.addQueue(1);
            for (let i = 0; i < 5; ++i) q1.setFloat('u_f', 0.5);
            for (let i = 0; i < 5; ++i) q2.setVec4('u_q', v);
            const second = ppl.addRenderPass(64, 64, 'default');
            second.addRenderTarget('main', 0, 0);
            const q3 = second.addQueue();
            for (let i = 0; i < 5; ++i) q3.setFloat('u_g', 0.25);
            ppl.endSetup();
        }))");
        // The native pipeline's queue builder, over a layout that declares "u0".
        ks::gfx::test::RecordingDevice device;
        device.initialize(ks::gfx::DeviceInfo());
        ks::RenderCore renderCore(&device); // keeps the factory's module and pipeline
        kstest::BuilderFrameShape shape;
        shape.passVec4s = 1;
        std::optional<kstest::BuilderFrame> frame;
        frame.emplace(device, ksstd::pmr::get_default_resource(), shape, false);
        frame->pipe->beginSetup();
        std::unique_ptr<ks::render::RenderPassBuilder> pass(
            frame->pipe->addRenderPass(64, 64, "forward"));
        std::unique_ptr<ks::render::RenderQueueBuilder> queue(pass->addQueue(0, "default", ""));
        gNativeQueue = queue.get();
        se::Value wrappedQueue;
        native_to_sevalue(gNativeQueue, &wrappedQueue); // the test keeps it: not handed over
        gEngine->getGlobalObject()->setProperty("nativeQueue", wrappedQueue);
        gSetVec4 = functionOf(R"((function () {
            const v = {x: 1, y: 2, z: 3, w: 4};
            return function (n) { for (let i = 0; i < n; ++i) nativeQueue.setVec4('u0', v); };
        })())");
        // The factory's path over the same device: a layout of pass "default", subpass "main".
        ks::render::test::ArchiveWriter archive;
        archive.number(2).number(0).number(2).number(0);
        archive.number(0).number(4294967295.0).string("default").number(0).number(0).number(0);
        archive.number(0).number(0).string("main").number(0).number(0).number(0);
        archive.number(0).number(0).number(0).number(0).number(0);
        ks::render::Factory::init(&device,
                                  std::vector<uint8_t>(archive.bytes.begin(), archive.bytes.end()));
        gFactoryPipeline =
            dynamic_cast<ks::render::Pipeline*>(ks::render::Factory::createPipeline());
        se::Value factoryPipeline;
        if (gFactoryPipeline != nullptr) {
            native_to_sevalue(gFactoryPipeline, &factoryPipeline);
            gEngine->getGlobalObject()->setProperty("factoryPipeline", factoryPipeline);
        }
        gFactoryFrame = functionOf(R"((function () {
            const p = factoryPipeline;
            p.beginSetup();
            p.addRenderTarget('main', 35, 64, 64);
            const pass = p.addRenderPass(64, 64, 'default');
            const first = pass.addRenderSubpass('main');
            first.addRenderTarget('main', 2, '', 1, 0, {x: 0, y: 1, z: 0, w: 1});
            first.addQueue();
            const second = pass.addRenderSubpass('main');
            second.addRenderTarget('main', 2, '', 0, 0);
            second.addQueue(1);
            p.addComputePass('default').addQueue().addDispatch(4, 4, 1);
            p.endSetup();
        }))");
        gPlainObjects = functionOf(R"((function (n) {
            const kept = [];
            for (let i = 0; i < n; ++i) kept.push({name: 'plain', index: i});
            return kept.length;
        }))");
        if (gFrame == nullptr || gSetVec4 == nullptr || gFactoryFrame == nullptr ||
            gPlainObjects == nullptr || gFactoryPipeline == nullptr) {
            std::fprintf(stderr, "the benchmark's script did not run\n");
            status = 1;
        } else {
            ks::bench::RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            ks::bench::printRatios(reporter);
        }
        for (se::Object* function : {gFrame, gSetVec4, gFactoryFrame, gPlainObjects}) {
            if (function == nullptr) continue;
            function->unroot();
            function->decRef();
        }
        wrapped.setUndefined();
        wrappedQueue.setUndefined();
        factoryPipeline.setUndefined();
        gEngine->garbageCollect();
        gEngine->cleanup();   // the builders' script objects go while the pipelines live
        renderCore.destroy(); // the factory's module and pipeline go while the device lives
        gFactoryPipeline = nullptr;
        gPipeline = nullptr;
        gNativeQueue = nullptr;
        queue.reset();
        pass.reset();
        frame.reset();
        device.destroy();
    }
    delete gEngine;
    benchmark::Shutdown();
    return status;
}
