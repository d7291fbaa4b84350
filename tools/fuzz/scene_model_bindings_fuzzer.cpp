// libFuzzer target: values made from the input (JSON text, parsed by the script engine) go
// through the scene module's camera, ambient, octree, box, macro-patch, attribute-block and model
// members: constructors, setters, the box tests, the octree's settings, insertions and a
// visibility query filling an array, and a script-implemented model's listeners with whatever its
// "getMacroPatches" returns, and the deformable models' shared arrays and bounds. Input that is
// not JSON is used as a string (every converter must
// refuse it cleanly). There is no device and no pipeline: cameras read default capabilities and
// the ambient setters store nothing.
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "tools/fuzz/ScriptFeed.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A key the input leaves out falls back to the whole input: for {"min":[0,0,0]}, pick('max') hands
// over the entire object, while {"min":null} really passes null, as only undefined falls back.
// Each t step catches its own exception, so a refused value does not stop later steps; the Octree,
// OctreeInfo and Camera constructors stand outside t, and a throw there ends the call. Models are
// pushed before their setters run, so tree.update also meets models whose setup threw before the
// insert. The slices to 64 bound the work per input. The script must not contain a closing
// parenthesis directly followed by a double quote, which would end the raw string.
constexpr const char* FEED = R"((function (v) {
    const o = (v !== null && typeof v === 'object' && !Array.isArray(v)) ? v : {};
    const pick = (k) => (o[k] !== undefined ? o[k] : v);
    const r = [];
    const t = (f) => { try { r.push(f()); } catch (e) { r.push(e); } };
    const bytes = Array.isArray(o.bytes) ? new Uint8Array(o.bytes.slice(0, 64)) : pick('bytes');

    t(() => { const b = new jsb.BBox(pick('min'), pick('max'));
              return [b.contain(pick('point')), b.intersect(pick('box')), b.getCenter(),
                      b.contain(new jsb.BBox(pick('aabb')))]; });
    t(() => new jsb.BBox(pick('aabb')));
    t(() => { const p = new jsb.IMacroPatch(pick('name'), pick('value'));
              p.value = pick('value'); return jsb.IMacroPatch.compare(p, pick('patch')); });

    const tree = new jsb.Octree(), info = new jsb.OctreeInfo();
    t(() => info.activate(tree));
    t(() => { info.enabled = pick('enabled'); info._minPos = pick('min'); info.minPos = pick('min');
              info.maxPos = pick('max'); info.depth = pick('depth'); info._depth = pick('depth'); });
    t(() => tree.initialize(pick('info')));
    t(() => tree.resize(pick('min'), pick('max'), pick('depth')));
    t(() => tree.setMaxDepth(pick('depth')));

    const cam = new jsb.Camera(null);
    t(() => cam.initialize(pick('camera')));
    t(() => { cam.viewport = pick('rect'); cam.clearColor = pick('color');
              cam.clearStencil = pick('stencil'); cam.forward = pick('point');
              cam.iso = pick('index'); cam.shutter = pick('index'); cam.aperture = pick('index'); });
    t(() => { cam.frustum = pick('frustum'); });
    t(() => cam.update(true));

    const models = [];
    const list = Array.isArray(o.models) ? o.models.slice(0, 64) : [];
    for (const x of list) {
        t(() => { const m = new jsb.Model(); models.push(m);
                  const d = (x !== null && typeof x === 'object') ? x : {};
                  m.createBoundingShape(d.min, d.max); m.visFlags = d.flags; m.type = d.type;
                  m.enabled = true; tree.insert(m); if (d.gone) tree.remove(m); });
    }
    t(() => { const out = Array.isArray(o.out) ? o.out : pick('out');
              tree.queryVisibility(cam, o.frustum !== undefined ? o.frustum : cam.frustum,
                                   pick('shadow'), out);
              return out; });
    for (const m of models) t(() => tree.update(m));

    t(() => { const s = new jsb.Model(); s.type = 3;
              s.getMacroPatches = () => pick('patches');
              s._registerListeners();
              return [jsb.Model.prototype.getMacroPatches.call(s, 0),
                      s._setInstancedAttribute(pick('name'), pick('values')),
                      s._setInstancedAttribute(pick('name'), bytes)]; });
    t(() => { const b = new jsb.IInstancedAttributeBlock(); b.buffer = bytes;
              b.views = pick('views'); b.attributes = pick('attributes');
              return [b.buffer, b.views, b.attributes]; });
    t(() => { const i = new jsb.AmbientInfo(), a = new jsb.Ambient(); i.activate(a);
              i.skyLightingColor = pick('color'); i._skyColorHDR = pick('color');
              i.groundAlbedo = pick('color'); a.mipmapCount = pick('depth');
              return [i.skyLightingColor, a.skyColor]; });

    // Deformable models: the baked model's shared arrays, per-frame bounds and model box.
    const floats = Array.isArray(o.info) ? new Float32Array(o.info.slice(0, 64)) : pick('info');
    t(() => { const k = new jsb.BakedSkinningModel();
              k.createBoundingShape(pick('min'), pick('max'));
              k.syncAnimInfoForJS(pick('buffer'), floats, bytes);
              k.syncDataForJS(pick('frames'), pick('aabb'), pick('index'), pick('depth'),
                              pick('stencil'), pick('value'), pick('texture'), floats);
              k.updateModelBounds(pick('aabb')); k.setUploadedAnimForJS(pick('enabled'));
              k.updateInstancedJointTextureInfo(); k.updateTransform(1); k.updateUBOs(1);
              k.bindSkeleton(pick('skeleton'), pick('node'), pick('mesh'));
              return [k.modelBounds, k.worldBounds]; });
    t(() => new jsb.SkinningModel().bindSkeleton(pick('skeleton'), pick('node'), pick('mesh')));
    t(() => new jsb.MorphModel().setMorphRendering(pick('morph')));
    t(() => new jsb.RenderScene().root);
    return r;
}))";

} // namespace

// Runs once, before the first input, under libFuzzer and under the replay program alike, so one
// started engine serves every input of the process.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // A class newly used in FEED needs its register function in this list: constructing an
    // unregistered one throws, and inside t that exception is swallowed, so the step would quietly
    // stop testing anything. No teardown callback is passed, unlike in the mesh bindings target,
    // because no device is created here.
    fuzzfeed::start({register_all_kestrel, register_all_geometry, register_all_gfx,
                     register_all_assets, register_all_scene, register_all_scene_manual},
                    FEED, "scene model");
    return 0;
}

// The script builds its tree, camera and models anew on each call, so one input's objects are not
// handed to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An input of exactly 16384 bytes still runs and one of 16385 is skipped. The replay program
    // ignores the return value, so a skipped file still counts as replayed.
    if (size > 16384) return 0;
    // The text [1,2] gives an array, which the script does not take as a field holder: o becomes
    // {} and each pick returns the array itself.
    const se::Value value = fuzzfeed::valueOf(data, size);
    // The braces make a list of one argument, the v of FEED. The array the script returns is not
    // examined.
    fuzzfeed::call({value});
    // Exceptions caught in the script do not count as failures; a run fails through a crash, an
    // abort or a sanitizer report.
    return 0;
}
