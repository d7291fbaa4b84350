// The animation state and animation apply, each beside the cheaper form of the same work, and the
// state's costs that a script can grow, each at two sizes.
#include "kestrel/editor-support/spine/AnimationState.h"
#include "kestrel/editor-support/spine/AnimationStateData.h"
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"

#include "bench/RatioReporter.h"
#include "bench/SpineAnimationRig.h"
#include "tests/support/spine/SkeletonBuilder.h"

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int BONES = ks::bench::RIG_BONES;

void BM_StateThreeTracks(benchmark::State& state) {
    kstest::spine::SkeletonBuilder b;
    ks::bench::buildAnimationRig(b);
    spine::Skeleton skeleton(&b.data());
    spine::AnimationStateData data(&b.data());
    data.setDefaultMix(0.5f);
    spine::AnimationState animationState(&data);
    int next = 0;
    float elapsed = 0;
    for (size_t track = 0; track < 3; ++track) {
        animationState.setAnimation(track, ("anim" + std::to_string(track)).c_str(), true)
            ->setAlpha(0.7f);
    }
    for (auto _ : state) {
        animationState.update(0.016f);
        animationState.apply(skeleton);
        elapsed += 0.016f;
        if (elapsed > 0.3f) { // keep every track cross-fading
            elapsed = 0;
            next = (next + 1) % 6;
            animationState.setAnimation(size_t(next % 3), ("anim" + std::to_string(next)).c_str(),
                                        true);
        }
        benchmark::DoNotOptimize(skeleton.getBones()[BONES - 1]);
    }
}
BENCHMARK(BM_StateThreeTracks)->Name("state_three_tracks_50_bones/ours");

// The floor: the same animations applied straight, two per track as during a fade.
void BM_DirectApply(benchmark::State& state) {
    kstest::spine::SkeletonBuilder b;
    ks::bench::buildAnimationRig(b);
    spine::Skeleton skeleton(&b.data());
    float time = 0;
    for (auto _ : state) {
        time += 0.016f;
        for (int a = 0; a < 6; ++a) {
            b.data().getAnimations()[size_t(a)]->apply(skeleton, time - 0.016f, time, true, nullptr,
                                                       0.5f, spine::MixBlend_Replace,
                                                       spine::MixDirection_In);
        }
        benchmark::DoNotOptimize(skeleton.getBones()[BONES - 1]);
    }
}
BENCHMARK(BM_DirectApply)->Name("state_three_tracks_50_bones/baseline");

template <bool PAST_END>
void BM_AnimationApply(benchmark::State& state) {
    kstest::spine::SkeletonBuilder b;
    ks::bench::buildAnimationRig(b);
    spine::Skeleton skeleton(&b.data());
    spine::Animation& animation = *b.data().getAnimations()[0]; // 100 timelines
    std::mt19937 random(7);
    std::uniform_real_distribution<float> times(0, 1);
    std::vector<float> samples(256);
    for (float& t : samples) t = PAST_END ? 2 : times(random);
    size_t i = 0;
    for (auto _ : state) {
        animation.apply(skeleton, -1, samples[i++ & 255], false, nullptr, 1,
                        spine::MixBlend_Replace, spine::MixDirection_In);
        benchmark::DoNotOptimize(skeleton.getBones()[0]);
    }
}
BENCHMARK_TEMPLATE(BM_AnimationApply, false)->Name("animation_apply_100_timelines/ours");
BENCHMARK_TEMPLATE(BM_AnimationApply, true)->Name("animation_apply_100_timelines/floor");

// Costs a script controls, each at two sizes: the larger must cost no more than 1.2 times the
// size ratio over the smaller (printed after the run). Both sizes keep the tables inside the
// caches: past them every lookup pays memory latency, which would hide the work measured here.
constexpr int64_t SMALL = 500;
constexpr int64_t LARGE = 4000;

// range(0) animations; mixes set by name for as many pairs (each to the next), then read back.
void BM_SetMixByName(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    kstest::spine::SkeletonBuilder b;
    std::vector<spine::String> names;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = "mix" + std::to_string(i);
        std::initializer_list<spine::Timeline*> none{};
        b.animation(name.c_str(), 1, none);
        names.emplace_back(name.c_str());
    }
    spine::Vector<spine::Animation*>& animations = b.data().getAnimations();
    for (auto _ : state) {
        spine::AnimationStateData data(&b.data());
        for (size_t i = 0; i < count; ++i) data.setMix(names[i], names[(i + 1) % count], 0.25f);
        float total = 0;
        for (size_t i = 0; i < count; ++i)
            total += data.getMix(animations[i], animations[(i + 1) % count]);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_SetMixByName)
    ->Name("set_mix_by_name")
    ->Arg(SMALL)
    ->Arg(LARGE)
    ->Unit(benchmark::kMillisecond);

// range(0) entries queued on one track, the track cleared (every entry back to the pool), as
// many queued again and the state destroyed with them.
void BM_QueueClearDestroy(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    kstest::spine::SkeletonBuilder b;
    std::initializer_list<spine::Timeline*> none{};
    spine::Animation* animation = &b.animation("queued", 1, none);
    spine::AnimationStateData data(&b.data());
    for (auto _ : state) {
        spine::AnimationState animationState(&data);
        for (size_t i = 0; i < count; ++i) animationState.addAnimation(0, animation, false, 0);
        animationState.clearTracks();
        for (size_t i = 0; i < count; ++i) animationState.addAnimation(0, animation, false, 0);
        benchmark::DoNotOptimize(animationState.getCurrent(0));
    }
}
BENCHMARK(BM_QueueClearDestroy)
    ->Name("queue_clear_destroy")
    ->Arg(SMALL)
    ->Arg(LARGE)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    for (const char* name : {"set_mix_by_name", "queue_clear_destroy"})
        ks::bench::printScaling(reporter, name, SMALL, LARGE);
    benchmark::Shutdown();
    return 0;
}
