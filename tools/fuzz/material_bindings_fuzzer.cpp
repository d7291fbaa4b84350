// libFuzzer target: material descriptions made from the input (JSON text, parsed by the script
// engine) go through the material bindings' converters: the IMaterialInfo record (its fields one
// by one and whole, through initialize, fillInfo and copy), the property maps (_propsInternal,
// written and read back), the per-pass defines and state overrides (_defines, _states), and the
// property setters with lists. Input that is not JSON is used as a string (every converter must
// refuse it cleanly). No effect is registered: the materials keep no passes, so what is measured
// is the conversions, not shader compilation.
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "tools/fuzz/ScriptFeed.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* FEED = R"((function (v) {
    const o = (v !== null && typeof v === 'object' && !Array.isArray(v)) ? v : {};
    const info = new jsb.IMaterialInfo();
    info.effectName = o.effectName !== undefined ? o.effectName : v;
    info.technique = o.technique;
    info.defines = o.defines !== undefined ? o.defines : v;
    info.states = o.states !== undefined ? o.states : v;
    const read = [info.defines, info.states, info.isEmpty()];

    const m = new jsb.Material();
    m.initialize(o.info !== undefined ? o.info : v);
    m.fillInfo(info);
    m._propsInternal = o.props !== undefined ? o.props : v;
    m._defines = o.macros !== undefined ? o.macros : v;
    m._states = o.passStates !== undefined ? o.passStates : v;
    const back = [m._propsInternal, m._defines, m._states];
    if (Array.isArray(back[0])) {
        for (const map of back[0]) {
            for (const k of Object.keys(map)) m._getProperty(k);
        }
    }
    const name = typeof o.name === 'string' ? o.name : 'p';
    m.setPropertyFloat32Array(name, o.list);
    m.setPropertyVec4Array(name, o.list);
    m.setPropertyQuaternionArray(name, o.list);
    m.setPropertyColor(name, o.value);
    m.setPropertyMat4(name, o.value, o.pass);
    m.recompileShaders(o.defines !== undefined ? o.defines : {}, o.pass);
    m.overridePipelineStates(o.states !== undefined ? o.states : {});
    const c = new jsb.Material();
    c.copy(m, o.info !== undefined ? o.info : v);
    return [read, back, c._propsInternal];
}))";

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzzfeed::start(
        {register_all_kestrel, register_all_gfx, register_all_scene, register_all_assets}, FEED,
        "material");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const se::Value value = fuzzfeed::valueOf(data, size);
    fuzzfeed::call({value});
    return 0;
}
