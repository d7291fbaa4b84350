// libFuzzer target: effect descriptions made from the input (JSON text, parsed by the script
// engine) go through the struct converters of shader and technique descriptions, the combination
// conversion and the setters of an effect asset, and are read back through every getter that
// hands out views or copies; views are kept across the setters that replace their storage and
// written through afterwards. Input that is not JSON is used as a string (every converter must
// refuse it cleanly).
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_effect_records.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "tools/fuzz/ScriptFeed.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Every step runs on its own: a member that fails (and throws) must not hide the later ones.
constexpr const char* FEED = R"((function (v) {
    const o = (v !== null && typeof v === 'object') ? v : {};
    const pick = (k) => (o[k] !== undefined ? o[k] : v);
    const t = (f) => { try { f(); } catch (e) {} };
    const read = (x) => (x === null || typeof x !== 'object') ? x : Object.keys(x).length;
    const fx = new jsb.EffectAsset();
    t(() => { fx.shaders = pick('shaders'); });
    t(() => { fx.techniques = pick('techniques'); });
    t(() => { fx.combinations = pick('combinations'); });
    for (const s of fx.shaders) {
        t(() => read(s.builtins.statistics));
        t(() => s.blocks.forEach(b => b.members.forEach(m => read(m.name))));
        t(() => s.defines.forEach(d => [d.range, d.options, d.defaultVal, d.defines,
                                        read(d.editor)]));
        t(() => s.descriptors.forEach(d => d.samplerTextures.forEach(x => x.defines)));
        t(() => read(s.getSource(o.version)));
    }
    for (const tech of fx.techniques) {
        for (const p of tech.passes) {
            t(() => [read(p.defines), read(p.embeddedMacros), p.program, p.switch]);
            const props = p.properties;
            t(() => { if (props) Object.keys(props).forEach(k => [props[k].handleInfo,
                                                                  props[k].value,
                                                                  read(props[k].editor)]); });
            const rs = p.rasterizerState;
            const bs = p.blendState;
            const color = bs ? bs.blendColor : undefined;
            t(() => { p.rasterizerState = pick('rasterizerState'); });
            t(() => { p.blendState = pick('blendState'); });
            t(() => { p.properties = pick('properties'); });
            t(() => { if (rs) rs.cullMode = 1; });
            t(() => { if (color) color.x = 1; });
            t(() => { if (props) Object.keys(props).forEach(k => { props[k].type = 2; }); });
        }
    }
    t(() => fx.combinations.forEach(read));
    t(() => {
        const states = new jsb.IPassStates(pick('pass'));
        states.overrides(pick('pass'));
        const full = new jsb.IPassInfoFull(states);
        t(() => { full.stateOverrides = pick('stateOverrides'); });
        const so = full.stateOverrides;
        full.stateOverrides = null;
        if (so) so.priority = 1;
    });
    const info = new jsb.BlendStateInfo();
    t(() => info.fromGFXBlendState(pick('blendState')));
    t(() => info.assignToGFXBlendState(new gfx.BlendState()));
    t(() => { info.targets = pick('targets'); });
}))";

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzzfeed::start({register_all_kestrel, register_all_gfx, register_all_assets}, FEED, "effect");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const se::Value value = fuzzfeed::valueOf(data, size);
    // The converters the other bindings call, on the same value.
    ks::IShaderInfo shader;
    sevalue_to_native(value, &shader, nullptr);
    ks::ITechniqueInfo technique;
    sevalue_to_native(value, &technique, nullptr);
    ks::IPassInfoFull pass;
    sevalue_to_native(value, &pass, nullptr);
    ks::IPreCompileInfo combination;
    sevalue_to_native(value, &combination, nullptr);

    fuzzfeed::call({value});
    return 0;
}
