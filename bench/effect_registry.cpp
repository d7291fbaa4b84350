// The end-of-frame destruction queue against releasing the same objects in a plain loop, and an
// effect lookup that walks the registry for a uuid against a hit by name.
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/scene-graph/KSObject.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int OBJECT_COUNT = 10000;
constexpr int EFFECT_COUNT = 500;

struct Dummy final : ks::KSObject {};

template <bool OURS>
void BM_DeferredDestroy(benchmark::State& state) {
    std::vector<Dummy*> objects;
    objects.reserve(OBJECT_COUNT);
    for (auto _ : state) {
        state.PauseTiming();
        objects.clear();
        for (int i = 0; i < OBJECT_COUNT; ++i) {
            auto* object = new Dummy();
            object->addRef(); // the owner's reference, dropped before the pass
            if constexpr (OURS) {
                object->destroy(); // the queue's reference
                object->release();
            }
            objects.push_back(object); // the baseline keeps the owner's as the one to drop
        }
        state.ResumeTiming();
        if constexpr (OURS) {
            ks::KSObject::deferredDestroy();
        } else {
            for (Dummy* object : objects) {
                object->onPreDestroy();
                object->release();
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * OBJECT_COUNT);
}
BENCHMARK_TEMPLATE(BM_DeferredDestroy, false)->Name("deferredDestroy10k/baseline");
BENCHMARK_TEMPLATE(BM_DeferredDestroy, true)->Name("deferredDestroy10k/ours");

// 500 registered effects, looked up by the last one's uuid (a walk) or by its name (a hit).
template <bool BY_UUID>
void BM_EffectGet(benchmark::State& state) {
    std::vector<ks::IntrusivePtr<ks::EffectAsset>> effects;
    for (int i = 0; i < EFFECT_COUNT; ++i) {
        ks::IntrusivePtr<ks::EffectAsset> effect(new ks::EffectAsset());
        effect->setName("effect-" + std::to_string(i));
        effect->_uuid = "uuid-" + std::to_string(i);
        ks::EffectAsset::registerAsset(effect);
        effects.push_back(effect);
    }
    const std::string key = BY_UUID ? "uuid-" + std::to_string(EFFECT_COUNT - 1)
                                    : "effect-" + std::to_string(EFFECT_COUNT - 1);
    for (auto _ : state) benchmark::DoNotOptimize(ks::EffectAsset::get(key));
    for (auto& effect : effects) ks::EffectAsset::remove(effect.get());
}
BENCHMARK_TEMPLATE(BM_EffectGet, false)->Name("effectGet500/floor");
BENCHMARK_TEMPLATE(BM_EffectGet, true)->Name("effectGet500/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
