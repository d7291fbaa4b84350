// The level-of-detail choice a script-driven frame makes, through the generated scene bindings,
// beside the native calls in the same run: getVisibleLODLevel of 10000 groups (three levels each,
// spread from near to far) for a perspective and an orthographic camera.

#include "bench/RatioReporter.h"
#include "bench/SceneBindingWorld.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/root/Root.h"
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

// Times the same level choices twice, once by native calls and once by a script function called
// through the bindings, over one shared set of groups and cameras. main builds that set in script
// as the globals benchGroups and benchCameras, and the benchmark takes the native pointers out of
// those script objects, so both forms work on identical data. gWorld must be set before evaluate
// is called, and the two globals must stay in place until the run ends, since the native pointers
// are borrowed from them.
constexpr uint32_t GROUP_COUNT = 10000;

ks::bench::SceneBindingWorld* gWorld = nullptr;

se::Value evaluate(const std::string& code) { return gWorld->evaluate(code); }

// Gives the native object behind a script value, or null when the value yields no object. The
// pointer is borrowed, so something on the script side has to keep the object alive while it is
// used.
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
    // The parentheses make this an expression whose value is the function itself, so it is parsed
    // once here and the timed loop pays just for calling it.
    se::Value loop = evaluate(
        "(function () { const gs = benchGroups, cs = benchCameras; let sum = 0; "
        "for (let i = 0; i < gs.length; ++i) { sum += gs[i].getVisibleLODLevel(cs[0]); "
        "sum += gs[i].getVisibleLODLevel(cs[1]); } return sum; })");
    int64_t sum = 0;
    for (auto _ : state) {
        if (script) {
            se::Value result;
            loop.toObject()->call({}, nullptr, &result);
            // Each iteration replaces the sum instead of adding to it, so the counter describes
            // one pass over the groups. Three levels have indices 0 to 2, which keeps 20000
            // choices at 40000 or below, well within 32 bits.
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
    ks::bench::SceneBindingWorld world({register_all_kestrel, register_all_geometry,
                                        register_all_gfx, register_all_assets, register_all_scene,
                                        register_all_scene_manual});
    if (!world.started()) return 1;
    // The set-up script already goes through this pointer. In it, group 401 gets z = -1 - 1 = -2
    // and size 1 + 1 = 2. Distance repeats after 400 groups and size after 4, so there are 400
    // distinct cases with 25 groups each.
    gWorld = &world;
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
    const int status = ks::bench::runWithRatios(argc, argv);
    // The status is kept first, so the globals can be dropped while the world is still alive; it
    // is destroyed when main returns.
    evaluate("delete globalThis.benchGroups; delete globalThis.benchCameras;");
    return status;
}
