// The animation bindings beside the native calls they make, on the rig of spine_animation.cpp
// (50 bones, six animations keying every bone's rotation and translation): 50 animation states
// updated and applied from script against the same 50 natively, and one animation applied from
// script (its temporary event list included) against the native apply.
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/AnimationState.h"
#include "kestrel/editor-support/spine/AnimationStateData.h"
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"

#include "bench/RatioReporter.h"
#include "bench/SpineAnimationRig.h"
#include "tests/support/spine/SkeletonBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int BONES = ks::bench::RIG_BONES;
// The script text in BM_States writes this count as a literal 50, so the two must change together,
// or the sides would do unequal work and the item count, which uses this constant for both, would
// be wrong for the script.
constexpr int STATES = 50;

// Both globals are set in main before the benchmarks run. gRig only borrows the builder that lives
// on main's stack.
se::ScriptEngine* gEngine = nullptr;
kstest::spine::SkeletonBuilder* gRig = nullptr;

// Evaluates code that must yield an object, here a function to call once per iteration. The extra
// reference and the root keep it alive after the local value goes and through garbage collections,
// so each non-null result needs one release(). A script that fails, or that yields something other
// than an object, gives null.
se::Object* compile(const std::string& code) {
    se::Value value;
    if (!gEngine->evalString(code.c_str(), 0, &value) || !value.isObject()) return nullptr;
    se::Object* object = value.toObject();
    object->incRef();
    object->root();
    return object;
}

// Undoes compile() and collects at once, so the skeletons and states held by the closure are not
// left for a later benchmark to pay for. The object must not be used afterwards.
void release(se::Object* object) {
    object->unroot();
    object->decRef();
    gEngine->garbageCollect();
}

// One frame of 50 states, each on its own skeleton, as a game updates its characters.
void BM_States(benchmark::State& state, bool ours) {
    if (ours) {
        // The outer function runs once, here, outside the timing; the closure it returns holds the
        // skeletons and states and is all that the loop calls. State i plays animation i % 6, so
        // state 7 plays anim1, as on the native side.
        se::Object* frame = compile(
            "(function () { var mixes = new spine.AnimationStateData(RIG); mixes.defaultMix = 0.2;"
            "  var skeletons = [], states = [];"
            "  for (var i = 0; i < 50; ++i) {"
            "    skeletons.push(new spine.Skeleton(RIG));"
            "    var s = new spine.AnimationState(mixes);"
            "    s.setAnimation(0, 'anim' + (i % 6), true); states.push(s);"
            "  }"
            "  return function () { for (var i = 0; i < 50; ++i) {"
            "    states[i].update(0.016); states[i].apply(skeletons[i]); } };"
            "})()");
        if (frame == nullptr) {
            state.SkipWithError("could not compile the frame");
            return;
        }
        const se::ValueVector none;
        // The engine is entered once per frame and the loop over the 50 states runs in script, so
        // the cost of that entry is spread over 100 binding calls.
        for (auto _ : state) frame->call(none, nullptr, nullptr);
        release(frame);
    } else {
        // Declared before the states that are given its address, so it is destroyed after them.
        spine::AnimationStateData mixes(&gRig->data());
        mixes.setDefaultMix(0.2f);
        std::vector<std::unique_ptr<spine::Skeleton>> skeletons;
        std::vector<std::unique_ptr<spine::AnimationState>> states;
        for (int i = 0; i < STATES; ++i) {
            skeletons.push_back(std::make_unique<spine::Skeleton>(&gRig->data()));
            states.push_back(std::make_unique<spine::AnimationState>(&mixes));
            states.back()->setAnimation(0, ("anim" + std::to_string(i % 6)).c_str(), true);
        }
        for (auto _ : state) {
            for (int i = 0; i < STATES; ++i) {
                states[size_t(i)]->update(0.016f);
                states[size_t(i)]->apply(*skeletons[size_t(i)]);
            }
            benchmark::DoNotOptimize(skeletons[0]->getBones()[BONES - 1]);
        }
    }
    state.SetItemsProcessed(state.iterations() * STATES);
}
BENCHMARK_CAPTURE(BM_States, baseline, false)->Name("spine_50_states_update_apply/baseline");
BENCHMARK_CAPTURE(BM_States, ours, true)->Name("spine_50_states_update_apply/ours");

// One animation of 100 timelines applied at a moving time; the script passes an event list.
void BM_AnimationApply(benchmark::State& state, bool ours) {
    if (ours) {
        // The closing arguments 1, 2, 0 are the alpha, blend and direction, and must stay equal to
        // the native call's 1, MixBlend_Replace and MixDirection_In. The fired array is made once
        // and passed to every call.
        se::Object* apply = compile(
            "(function () { var skeleton = new spine.Skeleton(RIG);"
            "  var animation = RIG.findAnimation('anim0'); var time = 0; var fired = [];"
            "  return function () { time += 0.016;"
            "    animation.apply(skeleton, time - 0.016, time, true, fired, 1, 2, 0); };"
            "})()");
        if (apply == nullptr) {
            state.SkipWithError("could not compile the apply");
            return;
        }
        const se::ValueVector none;
        for (auto _ : state) apply->call(none, nullptr, nullptr);
        release(apply);
    } else {
        spine::Skeleton skeleton(&gRig->data());
        spine::Animation& animation = *gRig->data().getAnimations()[0];
        float time = 0;
        for (auto _ : state) {
            // Time advances first, so each call covers the step just taken: 0 to 0.016, then 0.016
            // to 0.032. Looping is on, so time may grow past the animation's end.
            time += 0.016f;
            // Made inside the loop so that building and freeing the list is timed with the apply.
            spine::Vector<spine::Event*> events;
            animation.apply(skeleton, time - 0.016f, time, true, &events, 1,
                            spine::MixBlend_Replace, spine::MixDirection_In);
            benchmark::DoNotOptimize(skeleton.getBones()[0]);
        }
    }
}
BENCHMARK_CAPTURE(BM_AnimationApply, baseline, false)->Name("spine_animation_apply/baseline");
BENCHMARK_CAPTURE(BM_AnimationApply, ours, true)->Name("spine_animation_apply/ours");

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kstest::spine::SkeletonBuilder rig;
    ks::bench::buildAnimationRig(rig);
    gRig = &rig;
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_spine);
    gEngine->addRegisterCallback(register_all_spine_manual);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    {
        // The block ends this value's life while the engine still exists; at function scope it
        // would outlive the delete below. RIG has to be set before the benchmarks run, because
        // their scripts look it up by that name.
        se::Value data;
        if (!kit::pointerToScript(&rig.data(), &data)) return 1;
        gEngine->getGlobalObject()->setProperty("RIG", data);
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    delete gEngine; // before the rig: the script objects let go of what they borrowed
    benchmark::Shutdown();
}
