// The level-of-detail choice a script-driven frame makes, through the generated scene bindings,
// beside the native calls in the same run: getVisibleLODLevel of 10000 groups (three levels each,
// spread from near to far) for a perspective and an orthographic camera.

#include "bench/RatioReporter.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/core/Root.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/gfx-null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/LODGroup.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t GROUP_COUNT = 10000;

se::ScriptEngine* gEngine = nullptr;

se::Value evaluate(const std::string& code) {
    se::Value value;
    if (!gEngine->evalString(code.c_str(), static_cast<uint32_t>(code.size()), &value)) {
        std::fprintf(stderr, "could not run %s\n", code.c_str());
        std::abort();
    }
    return value;
}

template <typename T>
T* nativeOf(const se::Value& value) {
    se::Object* object = value.toObject();
    return object ? object->findTypedPrivateData<T>() : nullptr;
}

void BM_VisibleLODLevel(benchmark::State& state, bool script) {
    se::Value list = evaluate("benchGroups");
    std::vector<ks::scene::LODGroup*> groups;
    se::Value element;
    for (uint32_t i = 0; i < GROUP_COUNT; ++i) {
        list.toObject()->getArrayElement(i, &element);
        groups.push_back(nativeOf<ks::scene::LODGroup>(element));
    }
    const ks::scene::Camera* cameras[] = {nativeOf<ks::scene::Camera>(evaluate("benchCameras[0]")),
                                          nativeOf<ks::scene::Camera>(evaluate("benchCameras[1]"))};
    se::Value loop = evaluate(
        "(function () { const gs = benchGroups, cs = benchCameras; let sum = 0; "
        "for (let i = 0; i < gs.length; ++i) { sum += gs[i].getVisibleLODLevel(cs[0]); "
        "sum += gs[i].getVisibleLODLevel(cs[1]); } return sum; })");
    int64_t sum = 0;
    for (auto _ : state) {
        if (script) {
            se::Value result;
            loop.toObject()->call({}, nullptr, &result);
            sum = result.toInt32();
        } else {
            sum = 0;
            for (const ks::scene::LODGroup* group : groups) {
                sum += group->getVisibleLODLevel(cameras[0]);
                sum += group->getVisibleLODLevel(cameras[1]);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * GROUP_COUNT * 2);
    // The same choices on both sides: the sum of the levels chosen.
    state.counters["levelSum"] = static_cast<double>(sum);
}

BENCHMARK_CAPTURE(BM_VisibleLODLevel, native, false)->Name("getVisibleLODLevel_10k_2cams/baseline");
BENCHMARK_CAPTURE(BM_VisibleLODLevel, script, true)->Name("getVisibleLODLevel_10k_2cams/ours");

} // namespace

int main(int argc, char** argv) {
    ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
    auto device = std::make_unique<ks::gfx::EmptyDevice>();
    device->initialize(ks::gfx::DeviceInfo());
    kstest::mainSystemWindow(1280.0F, 720.0F);
    int status = 0;
    {
        gEngine = new se::ScriptEngine();
        for (auto* registerAll :
             {register_all_kestrel, register_all_geometry, register_all_gfx, register_all_assets,
              register_all_scene, register_all_scene_manual}) {
            gEngine->addRegisterCallback(registerAll);
        }
        if (!gEngine->start()) {
            std::fprintf(stderr, "the script engine did not start\n");
            return 1;
        }
        auto builtins = std::make_unique<ks::BuiltinResMgr>();
        builtins->initBuiltinRes();
        auto programLib = std::make_unique<ks::ProgramLib>();
        auto root = std::make_unique<ks::Root>(device.get());
        root->_initialize();
        root->setRenderPipeline(new kstest::TestPipeline());

        se::Value deviceValue;
        kit::pointerToScript(static_cast<ks::gfx::Device*>(device.get()), &deviceValue);
        gEngine->getGlobalObject()->setProperty("benchDevice", deviceValue);
        // Groups placed from 1 to 400 units down the view axis, of sizes 1 to 4, so the choice
        // differs from group to group (counter "levelSum": the same on both sides).
        evaluate(
            "globalThis.benchCameras = [1, 0].map((projection, i) => { "
            "const c = new jsb.Camera(benchDevice); c.initialize({name: 'bench' + i, "
            "node: new jsb.Node('eye' + i), projection: projection}); c.orthoHeight = 20; "
            "c.update(true); return c; }); "
            "globalThis.benchGroups = []; "
            "for (let i = 0; i < " +
            std::to_string(GROUP_COUNT) +
            "; ++i) { const g = new jsb.LODGroup(); "
            "const n = new jsb.Node('g' + i); n.setWorldPosition({x: 0, y: 0, z: -1 - (i % "
            "400)}); n.updateWorldTransform(); g.node = n; g.objectSize = 1 + (i % 4); "
            "[0.5, 0.25, 0.1].forEach((usage, level) => { const d = new jsb.LODData(); "
            "d.screenUsagePercentage = usage; g.insertLOD(level, d); }); "
            "benchGroups.push(g); }");
        status = ks::bench::runWithRatios(argc, argv);
        evaluate(
            "delete globalThis.benchGroups; delete globalThis.benchCameras; "
            "delete globalThis.benchDevice;");
        gEngine->cleanup();
        delete gEngine;
        gEngine = nullptr;
        root.reset();
        builtins.reset();
        programLib.reset();
    }
    device->destroy();
    return status;
}
