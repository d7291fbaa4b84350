// The graphics objects from scripts beside the same native calls, in the same run, on the
// recording device directly and behind the device agent: a frame of 10k draws (pipeline,
// descriptor set, input assembler, draw), the cached sampler look-up, and a 4 MiB upload through
// the checked copy (bytes per second).

#include "bench/RatioReporter.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/jsb_gfx_manual.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace ks::gfx;

// Measures script calls into the graphics objects against the same calls made natively on the very
// same objects. makeScene creates a device, has a script make the objects as globals, and keeps
// both their native pointers and three script functions in a Scene. The benchmarks pick a Scene
// from gScenes by their range argument, and those that record or upload end each iteration with
// endFrame. main makes, runs and drops the direct scene before it makes the one behind the agent,
// because the two share the script globals and the place of process device.
constexpr int DRAWS_PER_FRAME = 10000;
constexpr uint32_t UPLOAD_SIDE = 1024; // RGBA8: 4 MiB

se::ScriptEngine* gEngine = nullptr;

// One device with the objects a frame draws with, made from a script and read back natively.
struct Scene {
    // The raw device under test. It equals device in the direct scene and sits behind it in the
    // agent scene; endFrame needs it to reach the recorded commands.
    test::RecordingDevice* backend{nullptr};
    Device* device{nullptr};
    CommandBuffer* cmd{nullptr};
    // The native object pointers from here to texture are borrowed: nativeOf takes no reference,
    // and the script globals hold the objects until dropScene sets them to null.
    PipelineState* pso{nullptr};
    DescriptorSet* set{nullptr};
    InputAssembler* ia{nullptr};
    Texture* texture{nullptr};
    se::Object* frame{nullptr};   // frame(n): n draws from the script
    se::Object* sampler{nullptr}; // sampler(): one cached look-up
    se::Object* upload{nullptr};  // upload(): one 4 MiB copy
    std::vector<uint8_t> pixels;
};

// A slot is null except while its scene is alive, so a benchmark with Arg(1) may run only between
// the second makeScene and its dropScene.
Scene* gScenes[2] = {nullptr, nullptr}; // direct, behind the agent

template <typename T>
T* nativeOf(const char* code) {
    se::Value value;
    gEngine->evalString(code, 0, &value);
    se::Object* object = value.toObject();
    return object ? object->findTypedPrivateData<T>() : nullptr;
}

se::Object* functionOf(const char* code) {
    se::Value value;
    // Null stands for a script that failed or gave no object; dropScene skips such entries.
    if (!gEngine->evalString(code, 0, &value) || !value.isObject()) return nullptr;
    se::Object* function = value.toObject();
    function->incRef(); // kept past `value`, released by dropScene
    function->root();
    return function;
}

// The device must be the process device while the script makes its objects.
Scene* makeScene(bool behindAgent) {
    auto* scene = new Scene();
    scene->backend = new test::RecordingDevice();
    scene->device = behindAgent ? static_cast<Device*>(new DeviceAgent(scene->backend))
                                : static_cast<Device*>(scene->backend);
    scene->device->initialize(DeviceInfo());
    // These are global variables, which the three functions below look up at each call. The sizes
    // repeat UPLOAD_SIDE as literals: 1024 * 1024 * 4 = 4194304 bytes, so a change to the constant
    // must be made here too.
    gEngine->evalString(R"(
        var device = gfx.DeviceManager.create();
        var cmd = device.commandBuffer;
        var pso = device.createPipelineState({});
        var ds = device.createDescriptorSet({layout: device.createDescriptorSetLayout({})});
        var ia = device.createInputAssembler({});
        ia.vertexCount = 3;
        var texture = device.createTexture({format: 35, width: 1024, height: 1024}, false);
        var pixels = new Uint8Array(1024 * 1024 * 4);
        var region = [{texExtent: {width: 1024, height: 1024, depth: 1}}];
    )");
    scene->cmd = nativeOf<CommandBuffer>("cmd");
    scene->pso = nativeOf<PipelineState>("pso");
    scene->set = nativeOf<DescriptorSet>("ds");
    scene->ia = nativeOf<InputAssembler>("ia");
    scene->texture = nativeOf<Texture>("texture");
    scene->frame = functionOf(
        "(function (n) { for (var i = 0; i < n; ++i) {"
        " cmd.bindPipelineState(pso); cmd.bindDescriptorSet(0, ds);"
        " cmd.bindInputAssembler(ia); cmd.draw(ia); } })");
    scene->sampler = functionOf("(function () { return device.getSampler({minFilter: 1}); })");
    scene->upload = functionOf(
        "(function () { device.copyBuffersToTexture([pixels], texture, "
        "region); })");
    // The native upload reads its own buffer, of the same length as the script's Uint8Array.
    scene->pixels.assign(size_t{UPLOAD_SIDE} * UPLOAD_SIDE * 4, 7);
    return scene;
}

// Lets the backend run what was recorded and forgets its record, so frames do not pile up.
void endFrame(Scene& scene) {
    scene.device->flushCommands(&scene.cmd, 1);
    // In the direct scene the cast gives null and there is nothing to wait for. Behind the agent
    // the wait must come before the clearing below, or the render thread could still be appending
    // to the list being cleared.
    if (auto* agent = dynamic_cast<DeviceAgent*>(scene.device)) {
        agent->getMessageQueue()->kickAndWait();
    }
    // The list is taken from the backend's command buffer, since scene.cmd is the agent's own
    // object in the agent scene.
    static_cast<test::RecordingCommandBuffer*>(scene.backend->getCommandBuffer())->commands.clear();
    test::CallLog::clear();
}

void BM_FrameBaseline(benchmark::State& state) {
    Scene& scene = *gScenes[state.range(0)];
    for (auto _ : state) {
        // Four calls per draw, so one iteration makes 40000 native calls; the script loop in
        // frame(n) makes the same four.
        for (int i = 0; i < DRAWS_PER_FRAME; ++i) {
            scene.cmd->bindPipelineState(scene.pso);
            scene.cmd->bindDescriptorSet(0, scene.set, 0, nullptr);
            scene.cmd->bindInputAssembler(scene.ia);
            scene.cmd->draw(scene.ia->getDrawInfo());
        }
        endFrame(scene);
    }
}

void BM_FrameOurs(benchmark::State& state) {
    Scene& scene = *gScenes[state.range(0)];
    // The argument is built once. Each iteration enters the script a single time with n = 10000,
    // and the loop over the draws runs in the script.
    se::ValueVector args{se::Value(DRAWS_PER_FRAME)};
    for (auto _ : state) {
        // Handles made during the call are released at the end of each iteration instead of piling
        // up over the run.
        se::HandleScopeGuard scope;
        if (!scene.frame->call(args, nullptr)) state.SkipWithError("the script frame failed");
        endFrame(scene);
    }
}

void BM_SamplerBaseline(benchmark::State& state) {
    Scene& scene = *gScenes[state.range(0)];
    SamplerInfo info;
    info.minFilter = Filter::POINT;
    for (auto _ : state) benchmark::DoNotOptimize(scene.device->getSampler(info));
}

void BM_SamplerOurs(benchmark::State& state) {
    Scene& scene = *gScenes[state.range(0)];
    se::ValueVector none;
    se::Value result;
    for (auto _ : state) {
        se::HandleScopeGuard scope;
        // The script function writes {minFilter: 1} as a literal, so each call also pays for
        // making that object and converting it, while the baseline fills its info once before the
        // loop.
        if (!scene.sampler->call(none, nullptr, &result)) state.SkipWithError("the look-up failed");
    }
}

void BM_UploadBaseline(benchmark::State& state) {
    Scene& scene = *gScenes[state.range(0)];
    BufferTextureCopy region;
    region.texExtent = {UPLOAD_SIDE, UPLOAD_SIDE, 1};
    // One buffer with one size goes with the one region, matching the single-element arrays the
    // script passes.
    const uint8_t* buffers[] = {scene.pixels.data()};
    const uint32_t sizes[] = {static_cast<uint32_t>(scene.pixels.size())};
    for (auto _ : state) {
        scene.device->copyBuffersToTexture(buffers, sizes, 1, scene.texture, &region, 1);
        endFrame(scene);
    }
    // Each iteration counts as 4194304 bytes, which the library turns into bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene.pixels.size()));
}

void BM_UploadOurs(benchmark::State& state) {
    Scene& scene = *gScenes[state.range(0)];
    se::ValueVector none;
    for (auto _ : state) {
        se::HandleScopeGuard scope;
        if (!scene.upload->call(none, nullptr)) state.SkipWithError("the script upload failed");
        endFrame(scene);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene.pixels.size()));
}

// Range 0: the recording device directly; 1: behind the agent (whose render thread runs the
// recorded calls: real time).
BENCHMARK(BM_FrameBaseline)
    ->Name("frame_10k_draws/baseline")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameOurs)->Name("frame_10k_draws/ours")->Arg(0)->Unit(benchmark::kMillisecond);
// Without UseRealTime the library would go by the CPU time of the calling thread, which leaves out
// the time spent waiting for the render thread.
BENCHMARK(BM_FrameBaseline)
    ->Name("agent_frame_10k_draws/baseline")
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameOurs)
    ->Name("agent_frame_10k_draws/ours")
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplerBaseline)->Name("cached_sampler/baseline")->Arg(0);
BENCHMARK(BM_SamplerOurs)->Name("cached_sampler/ours")->Arg(0);
BENCHMARK(BM_UploadBaseline)->Name("upload_4mib/baseline")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadOurs)->Name("upload_4mib/ours")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadBaseline)
    ->Name("agent_upload_4mib/baseline")
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadOurs)
    ->Name("agent_upload_4mib/ours")
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void dropScene(Scene*& scene) {
    // The functions are let go first, undoing the root and the reference taken in functionOf.
    for (se::Object* function : {scene->frame, scene->sampler, scene->upload}) {
        if (function == nullptr) continue;
        function->unroot();
        function->decRef();
    }
    // With the globals null and the garbage collected, the script lets go of its device objects
    // before the device itself is destroyed.
    gEngine->evalString("device = cmd = pso = ds = ia = texture = pixels = null;");
    gEngine->garbageCollect();
    scene->device->destroy();
    delete scene->device;
    delete scene;
    // The parameter is a reference to the slot in gScenes, so this empties the slot as well.
    scene = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_gfx);
    gEngine->addRegisterCallback(register_all_gfx_manual);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    // One device at a time is the process device: run the direct benchmarks, then the agent's.
    gScenes[0] = makeScene(false);
    // The name decides the phase: a benchmark whose name starts with neither these words nor
    // agent_ is not run. The anchor keeps agent_frame_10k_draws out of this pass, where gScenes[1]
    // is still null.
    benchmark::RunSpecifiedBenchmarks(&reporter, "^(frame|cached|upload)");
    dropScene(gScenes[0]);
    gScenes[1] = makeScene(true);
    benchmark::RunSpecifiedBenchmarks(&reporter, "^agent_");
    dropScene(gScenes[1]);
    // One reporter has gathered both passes, so the ratios are printed once, after the second.
    ks::bench::printRatios(reporter);
    delete gEngine;
    benchmark::Shutdown();
}
