// The skeleton animation bindings beside the native calls they make, on the rig of
// spine_animation.cpp (50 bones, six animations keying every bone): 100 animations bound by key
// and updated from one script frame against the same native loop, and one script listener call
// per notification against a bare call of the same function with the same arguments.
// The hand-written "spine" functions against the native calls they wrap, on the full test
// skeleton registered as "hero": a 100-vertex mesh's world vertices into a Float32Array, a
// known uuid's data handed to a script, and a swirl effect's transform per point.
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/editor-support/spine-glue/SkeletonAnimation.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine/AnimationState.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/Interpolation.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/SkeletonJson.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/VertexEffect.h"

#include "bench/RatioReporter.h"
#include "bench/SpineAnimationRig.h"
#include "tests/support/spine/JsonWriter.h"
#include "tests/support/spine/SkeletonBuilder.h"
#include "tests/support/spine/SkeletonFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Times script calls into the native skeleton classes against the same work done natively. main
// registers two skeletons in the shared registry, "rig" and "hero", then starts the engine that
// the benchmarks reach through gEngine. A flag picks the script or the native side of each
// benchmark; snippets go through compile, which evaluates them and hands back an object that must
// later be passed to release. The engine has to be deleted before the registry is destroyed.
constexpr int ANIMATIONS = 100;

se::ScriptEngine* gEngine = nullptr;

// Returns the value of the code as an object held for the caller, or null when the evaluation
// fails or gives something other than an object; a function counts as one. Each non-null result
// needs one release.
se::Object* compile(const std::string& code) {
    se::Value value;
    if (!gEngine->evalString(code.c_str(), 0, &value) || !value.isObject()) return nullptr;
    se::Object* object = value.toObject();
    // The local value lets go of the object on return. The reference keeps the wrapper alive past
    // that, and the root keeps the collector from taking the script object and all that its
    // closure reaches.
    object->incRef();
    object->root();
    return object;
}

// Undoes compile's two holds, the root first because the object may be gone after decRef. The
// collection then clears what only the snippet held, such as its 100 animations, outside any timed
// loop.
void release(se::Object* object) {
    object->unroot();
    object->decRef();
    gEngine->garbageCollect();
}

// One frame of 100 characters, each an animation on the registry's rig.
void BM_AnimationsFrame(benchmark::State& state, bool ours) {
    if (ours) {
        // The outer function runs once, inside compile, and builds the animations; only the inner
        // one is timed. A frame is thus one call into script and 100 calls out of it to update.
        // Animation 7 plays anim1 (7 % 6), as on the native side. The 100 in the text has to match
        // ANIMATIONS.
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
            // This hold is given back by the release after the timed loop. initWithUUID goes
            // before setAnimation, which finds the animation by name in the skeleton data.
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
    // Rooting the array keeps the animation, its track entry and the listener reachable, so the
    // native pointers taken below stay valid until release. The listener reads trackIndex, 0 here,
    // so each call adds 1 to the count.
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
        // The event is raised directly, with no update, so advancing the animation is not
        // measured. The last argument is null because a complete notification carries no event
        // data.
        for (auto _ : state) animation->onStateEvent(entry, spine::EventType_Complete, nullptr);
    } else {
        se::Object* function = listenerValue.toObject();
        se::Object* receiver = animationValue.toObject();
        for (auto _ : state) {
            // Frees the handles of each call at the end of its iteration; without it they would
            // pile up over the run.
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

// ---- the hand-written "spine" functions

constexpr int MESH_VERTICES = 100;
// The scripts below spell this out as 100, so a new value has to go there too, or the item counts
// would no longer match the work.
constexpr int CALLS = 100;

// A posed skeleton of the registered "hero" data with a 100-vertex unweighted mesh for its arm
// slot, made natively and handed to scripts as SK, SLOT and MESH.
struct SpineCallWorld {
    // Needs the started engine and the "hero" entry in the registry. The skeleton is posed here
    // because the vertices are computed from its bones' world matrices.
    SpineCallWorld() {
        data = spine::SkeletonDataMgr::getInstance()->getData("hero");
        skeleton = new spine::Skeleton(data);
        skeleton->updateWorldTransform();
        slot = skeleton->findSlot("armSlot");
        mesh = new spine::MeshAttachment(spine::String("mesh"));
        spine::Vector<float>& vertices = mesh->getVertices();
        // No bones are added to the mesh, so the list is plain x, y pairs. Values run from -8 to
        // 8: vertex 0 is (-8, -7), and vertex 8, from i = 16 and 17, is (8, -8).
        for (int i = 0; i < 2 * MESH_VERTICES; ++i) vertices.add(float(i % 17) - 8.0F);
        mesh->setWorldVerticesLength(2 * MESH_VERTICES);
        se::Value value;
        se::Object* global = gEngine->getGlobalObject();
        kit::pointerToScript(skeleton, &value);
        global->setProperty("SK", value);
        kit::pointerToScript(slot, &value);
        global->setProperty("SLOT", value);
        kit::pointerToScript(mesh, &value);
        global->setProperty("MESH", value);
    }
    // Clears the globals first, so that scripts cannot reach the objects through them once
    // deleted. The slot goes with the skeleton, and the data stays with the registry for the next
    // benchmark.
    ~SpineCallWorld() {
        se::Object* global = gEngine->getGlobalObject();
        for (const char* name : {"SK", "SLOT", "MESH"}) global->setProperty(name, se::Value());
        delete mesh; // the free observer detaches their script objects
        delete skeleton;
        gEngine->garbageCollect();
    }
    spine::SkeletonData* data = nullptr;
    spine::Skeleton* skeleton = nullptr;
    spine::Slot* slot = nullptr;
    spine::MeshAttachment* mesh = nullptr;
};

void BM_MeshWorldVertices(benchmark::State& state, bool ours) {
    SpineCallWorld world;
    if (ours) {
        // The output array is made once, outside the timed call. The arguments ask for 200 floats,
        // written from offset 0 with a stride of 2, so vertex k lands in out[2k] and out[2k + 1].
        se::Object* call = compile(
            "(function () { var out = new Float32Array(200);"
            "  return function () { MESH.computeWorldVertices(SLOT, 0, out, 200, 0, 2); };"
            "})()");
        if (call == nullptr) {
            state.SkipWithError("could not compile the call");
            return;
        }
        const se::ValueVector none;
        for (auto _ : state) call->call(none, nullptr, nullptr);
        release(call);
    } else {
        std::vector<float> out(2 * MESH_VERTICES);
        for (auto _ : state) {
            world.mesh->computeWorldVertices(*world.slot, 0, out.size(), out.data(), 0, 2);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * MESH_VERTICES);
}
BENCHMARK_CAPTURE(BM_MeshWorldVertices, baseline, false)
    ->Name("spine_mesh_world_vertices_100/baseline");
BENCHMARK_CAPTURE(BM_MeshWorldVertices, ours, true)->Name("spine_mesh_world_vertices_100/ours");

// 100 look-ups of a registered uuid: the script function (which reads none of its other
// arguments) against the registry's look-up plus the data's script object.
void BM_KnownUuid(benchmark::State& state, bool ours) {
    if (ours) {
        // The loop is inside the script, which spreads the cost of entering it over 100 look-ups.
        se::Object* call = compile(
            "(function () { for (var i = 0; i < 100; ++i)"
            "  spine.initSkeletonData('hero', '', '', null, 1); })");
        if (call == nullptr) {
            state.SkipWithError("could not compile the call");
            return;
        }
        const se::ValueVector none;
        for (auto _ : state) call->call(none, nullptr, nullptr);
        release(call);
    } else {
        const std::string uuid = "hero";
        for (auto _ : state) {
            se::HandleScopeGuard scope;
            se::Value value;
            for (int i = 0; i < CALLS; ++i) {
                spine::SkeletonDataMgr* registry = spine::SkeletonDataMgr::getInstance();
                if (registry->hasData(uuid)) kit::pointerToScript(registry->getData(uuid), &value);
            }
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK_CAPTURE(BM_KnownUuid, baseline, false)->Name("spine_known_uuid_x100/baseline");
BENCHMARK_CAPTURE(BM_KnownUuid, ours, true)->Name("spine_known_uuid_x100/ours");

// 100 points through a begun swirl effect: script objects {x, y} against the native floats.
void BM_SwirlTransform(benchmark::State& state, bool ours) {
    SpineCallWorld world;
    if (ours) {
        // transform writes its result back into the point, so p is reset to (i, -i) first;
        // otherwise each pass would swirl the output of the one before. Points 0 to 70 lie within
        // 100 of the centre (3, 4), the rest outside: point 70 is 67 and 74 away on the two axes,
        // about 99.8.
        se::Object* call = compile(
            "(function () { var swirl = new spine.SwirlEffect(100, new spine.PowInterpolation(2));"
            "  swirl.centerX = 3; swirl.centerY = 4; swirl.angle = 45; swirl.begin(SK);"
            "  var points = []; for (var i = 0; i < 100; ++i) points.push({x: i, y: -i});"
            "  return function () { for (var i = 0; i < 100; ++i) {"
            "    var p = points[i]; p.x = i; p.y = -i; swirl.transform(p); } };"
            "})()");
        if (call == nullptr) {
            state.SkipWithError("could not compile the call");
            return;
        }
        const se::ValueVector none;
        for (auto _ : state) call->call(none, nullptr, nullptr);
        release(call);
    } else {
        spine::PowInterpolation pow(2);
        spine::SwirlVertexEffect swirl(100, pow);
        swirl.setCenterX(3);
        swirl.setCenterY(4);
        swirl.setAngle(45);
        // The centre is set before begin, which works out the swirl's position from it and the
        // skeleton's.
        swirl.begin(*world.skeleton);
        for (auto _ : state) {
            for (int i = 0; i < CALLS; ++i) {
                float x = float(i);
                float y = -float(i);
                swirl.transform(x, y);
                benchmark::DoNotOptimize(x);
                benchmark::DoNotOptimize(y);
            }
        }
        swirl.end();
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK_CAPTURE(BM_SwirlTransform, baseline, false)->Name("spine_swirl_transform_x100/baseline");
BENCHMARK_CAPTURE(BM_SwirlTransform, ours, true)->Name("spine_swirl_transform_x100/ours");

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kstest::spine::SkeletonBuilder rig;
    ks::bench::buildAnimationRig(rig);
    spine::SkeletonDataMgr::getInstance()->addData("rig", rig.take(), nullptr, nullptr, {});
    {
        const kstest::spine::SkeletonDesc full = kstest::spine::fullSkeleton();
        const std::string json = kstest::spine::writeJson(full);
        const std::string atlasText = kstest::spine::atlasFor(full);
        // The atlas is handed to the registry with the skeleton, whose attachments refer to its
        // regions; the reader is needed only in this block.
        auto* atlas = new spine::Atlas(atlasText.data(), int(atlasText.size()), "", nullptr, false);
        spine::SkeletonJson reader(atlas);
        spine::SkeletonData* hero = reader.readSkeletonData(json.c_str(), json.size());
        if (hero == nullptr) {
            std::fprintf(stderr, "the test skeleton did not read\n");
            return 1;
        }
        spine::SkeletonDataMgr::getInstance()->addData("hero", hero, atlas, nullptr, {});
    }
    gEngine = new se::ScriptEngine();
    // Callbacks have to be added before start, which runs them to give scripts the spine classes
    // that the snippets use.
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
