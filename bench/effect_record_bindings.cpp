// The effect records as a script hands them to the engine, each beside the same record made in
// C++ in the same run: a fully populated pass description converted from a plain object, a shader
// description of 10 blocks of 8 members, 20 defines and three 4 KiB sources converted from a plain
// object (against copying the native record), and an effect's `shaders` setter with 50 shaders
// (against assigning the native list).

#include "bench/RatioReporter.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_effect_records.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Set in main before the benchmarks run and cleared after them; global() depends on it.
se::ScriptEngine* gEngine = nullptr;

// Finds the records of SCRIPT_RECORDS by name. They are declared there with var or function
// because top-level const and let do not become properties of the global object.
se::Value global(const char* name) {
    se::Value value;
    gEngine->getGlobalObject()->getProperty(name, &value);
    // A missing record stops the program, since timing the conversion of an undefined value would
    // give a meaningless figure.
    if (!value.isObject()) {
        std::fprintf(stderr, "no %s\n", name);
        std::abort();
    }
    return value;
}

// The C++ twin of benchPass in the script below. Both sides must describe the same fields and
// values for the ratio to mean anything, so edit them together.
ks::IPassInfoFull nativePass() {
    ks::IPassInfoFull pass;
    pass.priority = 128;
    pass.primitive = ks::gfx::PrimitiveMode::TRIANGLE_LIST;
    pass.stage = 1;
    // The state blocks are optional: emplace() creates one with its defaults, and the lines after
    // it change single members.
    pass.rasterizerState.emplace();
    pass.rasterizerState->cullMode = ks::gfx::CullMode::BACK;
    pass.rasterizerState->lineWidth = 1.0F;
    pass.depthStencilState.emplace();
    pass.depthStencilState->depthTest = true;
    pass.depthStencilState->depthWrite = false;
    pass.blendState.emplace();
    pass.blendState->blendColor = ks::gfx::Color{1, 1, 1, 1};
    // Creates the list with one element, which makes at(0) valid in the next two lines.
    pass.blendState->targets.emplace(1);
    pass.blendState->targets->at(0).blend = true;
    pass.blendState->targets->at(0).blendSrc = ks::gfx::BlendFactor::SRC_ALPHA;
    pass.dynamicStates = ks::gfx::DynamicStateFlagBit::LINE_WIDTH;
    pass.phase = "forward";
    pass.pass = "default";
    pass.subpass = "main";
    pass.program = "standard|vs|fs";
    pass.embeddedMacros = ks::MacroRecord{{"USE_INSTANCING", true}};
    pass.propertyIndex = 0;
    // The trailing underscore is there because switch is a C++ keyword; the script object uses the
    // plain key.
    pass.switch_ = "USE_TINT";
    pass.properties.emplace();
    for (const char* name : {"mainColor", "tilingOffset", "albedoScale", "mainTexture"}) {
        // Indexing inserts the name on first use, so the loop leaves four properties. The script
        // fills benchPass.properties from the same four names.
        ks::IPropertyInfo& property = (*pass.properties)[name];
        property.type = 16;
        property.value = std::vector<float>{1, 1, 1, 1};
        property.editor["type"] = std::string("color");
    }
    pass.passIndex = 0;
    pass.subpassID = 0;
    pass.defines = {{"USE_TINT", true}, {"LAYERS", int32_t{2}}};
    pass.stateOverrides.emplace();
    pass.stateOverrides->priority = 64;
    return pass;
}

// The C++ twin of benchShader() in the script. One record holds 3 x 4096 bytes of source, 10 x 8 =
// 80 block members and 20 defines, so the list of 50 used for the setter carries about 600 KiB of
// source text.
ks::IShaderInfo nativeShader(const std::string& name) {
    ks::IShaderInfo shader;
    shader.name = name;
    shader.hash = 1234;
    const std::string source(4096, 'x');
    shader.glsl4 = {source, source, source};
    for (uint32_t b = 0; b < 10; ++b) {
        ks::IBlockInfo block;
        block.binding = b;
        block.name = "Block" + std::to_string(b);
        for (uint32_t m = 0; m < 8; ++m) {
            block.members.push_back({"member" + std::to_string(m), ks::gfx::Type::FLOAT4, 1});
        }
        block.stageFlags = ks::gfx::ShaderStageFlagBit::FRAGMENT;
        shader.blocks.push_back(std::move(block));
    }
    for (uint32_t d = 0; d < 20; ++d) {
        ks::IDefineInfo define;
        define.name = "DEFINE_" + std::to_string(d);
        define.type = "number";
        define.range = std::vector<int32_t>{0, 3};
        shader.defines.push_back(std::move(define));
    }
    return shader;
}

// The same records as plain script objects, made once.
constexpr const char* SCRIPT_RECORDS = R"(
var benchPass = {priority: 128, primitive: 7, stage: 1,
    rasterizerState: {cullMode: 2, lineWidth: 1}, depthStencilState: {depthTest: true,
    depthWrite: false}, blendState: {blendColor: {x: 1, y: 1, z: 1, w: 1},
    targets: [{blend: true, blendSrc: 2}]}, dynamicStates: 1, phase: 'forward',
    pass: 'default', subpass: 'main', program: 'standard|vs|fs',
    embeddedMacros: {USE_INSTANCING: true}, propertyIndex: 0, switch: 'USE_TINT',
    properties: {}, passIndex: 0, subpassID: 0, defines: {USE_TINT: true, LAYERS: 2},
    stateOverrides: {priority: 64}};
for (const name of ['mainColor', 'tilingOffset', 'albedoScale', 'mainTexture']) {
    benchPass.properties[name] = {type: 16, value: [1, 1, 1, 1], editor: {type: 'color'}};
}
function benchShader(name) {
    const source = 'x'.repeat(4096);
    const blocks = [];
    for (let b = 0; b < 10; ++b) {
        const members = [];
        for (let m = 0; m < 8; ++m) members.push({name: 'member' + m, type: 16, count: 1});
        blocks.push({binding: b, name: 'Block' + b, members, stageFlags: 16});
    }
    const defines = [];
    for (let d = 0; d < 20; ++d) defines.push({name: 'DEFINE_' + d, type: 'number', range: [0, 3]});
    return {name, hash: 1234, glsl4: {vert: source, frag: source, compute: source}, blocks,
            defines};
}
var benchShaderObject = benchShader('bench');
var benchShaders = [];
for (let i = 0; i < 50; ++i) benchShaders.push(benchShader('shader' + i));
var benchEffect = new jsb.EffectAsset();
var benchSetShaders = function (n) { for (let i = 0; i < n; ++i) benchEffect.shaders = benchShaders; };
)";

// The baseline builds the record from nothing in each iteration, with its strings and maps,
// because the conversion also has to create all of these. The script object itself is looked up
// once, outside the timing.
void BM_Pass(benchmark::State& state, bool script) {
    const se::Value from = global("benchPass");
    for (auto _ : state) {
        // Made anew each time, so neither side profits from storage left by the previous
        // iteration.
        ks::IPassInfoFull pass;
        if (script) {
            if (!sevalue_to_native(from, &pass, nullptr)) state.SkipWithError("no conversion");
        } else {
            pass = nativePass();
        }
        benchmark::DoNotOptimize(pass);
    }
}

// Unlike BM_Pass, the baseline here copies a finished record, so it measures the deep copy of the
// sources, blocks and defines and not the work of composing their names.
void BM_Shader(benchmark::State& state, bool script) {
    const se::Value from = global("benchShaderObject");
    // Built before the loop, so its cost is in neither figure.
    const ks::IShaderInfo source = nativeShader("bench");
    for (auto _ : state) {
        ks::IShaderInfo shader;
        if (script) {
            if (!sevalue_to_native(from, &shader, nullptr)) state.SkipWithError("no conversion");
        } else {
            shader = source;
        }
        benchmark::DoNotOptimize(shader);
    }
}

// Both sides assign the same list of 50 shaders over and over to one effect that lives through the
// whole run: the script to its global benchEffect, the baseline to the local one.
void BM_ShadersSetter(benchmark::State& state, bool script) {
    se::Value loop = global("benchSetShaders");
    std::vector<ks::IShaderInfo> list;
    for (int i = 0; i < 50; ++i) list.push_back(nativeShader("shader" + std::to_string(i)));
    ks::IntrusivePtr<ks::EffectAsset> effect(new ks::EffectAsset());
    for (auto _ : state) {
        if (script) {
            se::Value result;
            // The argument is the script's repeat count. With 1, each iteration performs one
            // assignment, as the baseline does, plus one call from C++ into the script.
            loop.toObject()->call({se::Value(1)}, nullptr, &result);
        } else {
            // From the second iteration on, this overwrites 50 records that are already there, so
            // their storage can be reused. The script side also assigns to an effect that has its
            // shaders from before.
            effect->shaders = list;
            benchmark::DoNotOptimize(effect->shaders.data());
        }
    }
}

BENCHMARK_CAPTURE(BM_Pass, native, false)->Name("IPassInfoFull/baseline");
BENCHMARK_CAPTURE(BM_Pass, script, true)->Name("IPassInfoFull/ours");
// The name spells out the record's size: 10 blocks of 8 members, 20 defines, three sources of 4
// KiB. Adjust it when nativeShader() and benchShader() change.
BENCHMARK_CAPTURE(BM_Shader, native, false)->Name("IShaderInfo_10x8_20_3x4KiB/baseline");
BENCHMARK_CAPTURE(BM_Shader, script, true)->Name("IShaderInfo_10x8_20_3x4KiB/ours");
BENCHMARK_CAPTURE(BM_ShadersSetter, native, false)->Name("shaders_setter_50/baseline");
BENCHMARK_CAPTURE(BM_ShadersSetter, script, true)->Name("shaders_setter_50/ours");

} // namespace

int main(int argc, char** argv) {
    gEngine = new se::ScriptEngine();
    // The callbacks are added before start(), so that the classes are registered by the time
    // SCRIPT_RECORDS runs; it creates a jsb.EffectAsset.
    for (auto* registerAll : {register_all_kestrel, register_all_gfx, register_all_assets}) {
        gEngine->addRegisterCallback(registerAll);
    }
    // The script is evaluated only if the engine started. A failure of either ends the program
    // before a benchmark can look for its records.
    if (!gEngine->start() || !gEngine->evalString(SCRIPT_RECORDS)) {
        std::fprintf(stderr, "the bench records were not made\n");
        return 1;
    }
    // The status is kept so the engine can be shut down before returning. By then the script
    // values held by the benchmark functions have gone out of scope, and none outlives the engine.
    const int status = ks::bench::runWithRatios(argc, argv);
    gEngine->cleanup();
    delete gEngine;
    gEngine = nullptr;
    return status;
}
