// The skeleton animation bindings beside the native calls they make, on the rig of
// spine_animation.cpp (50 bones, six animations keying every bone): 100 animations bound by key
// and updated from one script frame against the same native loop, and one script listener call
// per notification against a bare call of the same function with the same arguments.
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/editor-support/spine-glue/SkeletonAnimation.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine/AnimationState.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/Skeleton.h"

#include "bench/RatioReporter.h"
#include "bench/SpineAnimationRig.h"
#include "tests/support/spine/SkeletonBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int ANIMATIONS = 100;

se::ScriptEngine* gEngine = nullptr;

se::Object* compile(const std::string& code) {
    se::Value value;
    if (!gEngine->evalString(code.c_str(), 0, &value) || !value.isObject()) return nullptr;
    se::Object* object = value.toObject();
    object->incRef();
    object->root();
    return object;
}

void release(se::Object* object) {
    object->unroot();
    object->decRef();
    gEngine->garbageCollect();
}

// One frame of 100 characters, each an animation on the registry's rig.
void BM_AnimationsFrame(benchmark::State& state, bool ours) {
    if (ours) {
        se::Object* frame = compile(
            "(function () { var animations = [];"
            "  for (var i = 0; i < 100; ++i) { var a = new spine.SkeletonAnimation();"
            "    a.initWithUUID('rig'); a.setAnimation(0, 'anim' + (i % 6), true);"
            "    animations.push(a); }"
            "  return function () { for (var i = 0; i < 100; ++i) animations[i].update(0.016); };"
            "})()");
        if (frame == nullptr) {
            state.SkipWithError("could not compile the frame");
            return;
        }
        const se::ValueVector none;
        for (auto _ : state) frame->call(none, nullptr, nullptr);
        release(frame);
    } else {
        std::vector<spine::SkeletonAnimation*> animations;
        for (int i = 0; i < ANIMATIONS; ++i) {
            auto* animation = new spine::SkeletonAnimation();
            animation->addRef();
            animation->initWithUUID("rig");
            animation->setAnimation(0, "anim" + std::to_string(i % 6), true);
            animations.push_back(animation);
        }
        for (auto _ : state) {
            for (spine::SkeletonAnimation* animation : animations) animation->update(0.016F);
            benchmark::DoNotOptimize(animations[0]->getSkeleton()->getBones()[0]);
        }
        for (spine::SkeletonAnimation* animation : animations) animation->release();
    }
    state.SetItemsProcessed(state.iterations() * ANIMATIONS);
}
BENCHMARK_CAPTURE(BM_AnimationsFrame, baseline, false)
    ->Name("spine_100_animations_update/baseline");
BENCHMARK_CAPTURE(BM_AnimationsFrame, ours, true)->Name("spine_100_animations_update/ours");

// One complete notification reaching a script listener, against the bare call of the same
// function with the entry's wrapper and the animation as `this`.
void BM_ListenerCall(benchmark::State& state, bool ours) {
    se::Object* setup = compile(
        "(function () { var a = new spine.SkeletonAnimation(); a.initWithUUID('rig');"
        "  var count = 0; var listener = function (entry) { count += entry.trackIndex + 1; };"
        "  a.setCompleteListenerNative(listener);"
        "  return [a, a.setAnimation(0, 'anim0', true), listener]; })()");
    if (setup == nullptr) {
        state.SkipWithError("could not compile the listener");
        return;
    }
    se::Value animationValue;
    se::Value entryValue;
    se::Value listenerValue;
    setup->getArrayElement(0, &animationValue);
    setup->getArrayElement(1, &entryValue);
    setup->getArrayElement(2, &listenerValue);
    auto* animation = animationValue.toObject()->findTypedPrivateData<spine::SkeletonAnimation>();
    auto* entry = entryValue.toObject()->findTypedPrivateData<spine::TrackEntry>();
    if (ours) {
        for (auto _ : state) animation->onStateEvent(entry, spine::EventType_Complete, nullptr);
    } else {
        se::Object* function = listenerValue.toObject();
        se::Object* receiver = animationValue.toObject();
        for (auto _ : state) {
            se::HandleScopeGuard scope;
            se::ValueVector args(1);
            kit::pointerToScript(entry, &args[0]);
            function->call(args, receiver, nullptr);
        }
    }
    release(setup);
}
BENCHMARK_CAPTURE(BM_ListenerCall, baseline, false)->Name("spine_listener_call/baseline");
BENCHMARK_CAPTURE(BM_ListenerCall, ours, true)->Name("spine_listener_call/ours");

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kstest::spine::SkeletonBuilder rig;
    ks::bench::buildAnimationRig(rig);
    spine::SkeletonDataMgr::getInstance()->addData("rig", rig.take(), nullptr, nullptr, {});
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_spine);
    gEngine->addRegisterCallback(register_all_spine_manual);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    delete gEngine; // before the registry: renderers give back their holds on its entries
    spine::SkeletonDataMgr::destroyInstance();
    benchmark::Shutdown();
}
