// 50 skeletons of 30 region slots each, animated and drawn through the middleware manager for
// one frame: played from a shared skeleton cache (frames baked beforehand) against posed and
// drawn live every frame, without and with a clipping attachment over every region. Both sides
// run the manager's update and render and leave the same kind of draw records.

#include "bench/RatioReporter.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/editor-support/MeshBuffer.h"
#include "kestrel/editor-support/MiddlewareManager.h"
#include "kestrel/editor-support/spine-glue/SkeletonAnimation.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheAnimation.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "tests/support/spine/TexturedRig.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using ks::middleware::MiddlewareManager;

constexpr int SKELETONS = 50;
constexpr int SLOTS = 30;
constexpr float FRAME = 1.0F / 60;

// The rig's slots: three textures in runs of ten, one additive slot per run; with clip, a
// clipping attachment first.
std::vector<kstest::spine::RigSlot> rigSlots(bool clip) {
    std::vector<kstest::spine::RigSlot> slots;
    if (clip) slots.push_back({0, spine::BlendMode_Normal, 1, 1, false, 10, true});
    for (int i = 0; i < SLOTS; ++i) {
        kstest::spine::RigSlot slot;
        slot.texture = i / 10;
        if (i % 10 == 9) slot.blend = spine::BlendMode_Additive;
        slot.red = i % 2 == 0 ? 1 : 0.5F;
        slots.push_back(slot);
    }
    return slots;
}

const char* keyOf(bool clip) { return clip ? "rig_clipped" : "rig"; }

void registerRigs() {
    for (bool clip : {false, true}) kstest::spine::registerRig(keyOf(clip), rigSlots(clip));
}

// Runs frames of the manager until the benchmark stops.
void runFrames(benchmark::State& state) {
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    for (auto _ : state) {
        manager->update(FRAME);
        manager->render(FRAME);
        benchmark::ClobberMemory();
    }
    // What a frame drew, the same on both sides of a pair.
    ks::middleware::MeshBuffer* buffer = manager->meshBufferFor(7);
    state.counters["vertices"] = double(buffer->vertexStage().writePosition() / 28);
    state.counters["indices"] = double(buffer->indexStage().writePosition() / 2);
}

void BM_Live(benchmark::State& state, bool clip) {
    std::vector<ks::IntrusivePtr<ks::RenderEntity>> entities;
    std::vector<ks::IntrusivePtr<spine::SkeletonAnimation>> skeletons;
    for (int i = 0; i < SKELETONS; ++i) {
        entities.emplace_back(new ks::RenderEntity(ks::EntityStorage::LISTED));
        skeletons.emplace_back(new spine::SkeletonAnimation());
        spine::SkeletonAnimation& skeleton = *skeletons.back();
        skeleton.initWithUUID(keyOf(clip));
        skeleton.setUseTint(true); // the same two-colour vertices the cache writes
        skeleton.setRenderEntity(entities.back().get());
        skeleton.setAnimation(0, "move", true);
        skeleton.onEnable();
    }
    runFrames(state);
    for (auto& skeleton : skeletons) skeleton->onDisable();
}

void BM_Cache(benchmark::State& state, bool clip) {
    std::vector<ks::IntrusivePtr<ks::RenderEntity>> entities;
    std::vector<ks::IntrusivePtr<spine::SkeletonCacheAnimation>> players;
    for (int i = 0; i < SKELETONS; ++i) {
        entities.emplace_back(new ks::RenderEntity(ks::EntityStorage::LISTED));
        players.emplace_back(new spine::SkeletonCacheAnimation(keyOf(clip), true));
        spine::SkeletonCacheAnimation& player = *players.back();
        player.setRenderEntity(entities.back().get());
        player.setAnimation("move", true);
        player.onEnable();
    }
    // Bake the whole animation before measuring: the steady state of a cached player.
    for (int frame = 0; frame < 60; ++frame) {
        MiddlewareManager::getInstance()->update(FRAME);
        MiddlewareManager::getInstance()->render(FRAME);
    }
    runFrames(state);
    for (auto& player : players) player->onDisable();
}

BENCHMARK_CAPTURE(BM_Live, plain, false)
    ->Name("spine_50x30/baseline")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Cache, plain, false)->Name("spine_50x30/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Live, clipped, true)
    ->Name("spine_50x30_clipped/baseline")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Cache, clipped, true)
    ->Name("spine_50x30_clipped/ours")
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The mesh buffers' and attach info's arrays are script typed arrays: the engine must run.
    auto* engine = new se::ScriptEngine();
    engine->addRegisterCallback([](se::Object*) { return true; });
    if (!engine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    registerRigs();
    const int result = ks::bench::runWithRatios(argc, argv);
    spine::SkeletonCacheMgr::destroyInstance();
    ks::PendingReleaseList::releaseAll();
    MiddlewareManager::destroyInstance();
    spine::SkeletonDataMgr::destroyInstance();
    delete engine;
    return result;
}
