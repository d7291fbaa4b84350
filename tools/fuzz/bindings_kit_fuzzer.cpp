// libFuzzer target: the input as JSON text, parsed by the script engine and handed to the
// generated record and list converters (a record of every field kind with nested records and
// lists, lists of records, of numbers, floats, strings, bytes, booleans and vectors). The
// whole value goes to each converter, then each of its properties or elements: the shapes a
// damaged save file or a careless script would pass. Input that is not JSON is used as a string.
// The graphics records with the most nesting (shader, binding mapping, indirect draws, texture,
// pipeline state, render pass, descriptor-set layout, dynamic states) take the same values
// through their `copy`. The scene module's node list (a node's child list, also with nodes among
// the elements), render-scene info record and layer list take them as well, and the render
// graph's pass-description lists (resolve, copy, upload and move pairs) and its light binding
// natively.
#include "kestrel/bindings/jswrapper/SeApi.h"

#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/manual/RenderCommonJsb.h"
#include "kestrel/scene/Light.h"
#include "tools/fuzz/kit_fuzz_auto.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

se::ScriptEngine* gEngine = nullptr;
se::Object* gGfxRecords = nullptr; // a script function: every graphics record copies its argument
se::Object* gSceneLists = nullptr; // a script function: the scene module's lists and records

constexpr const char* CONVERTERS[] = {"record", "records", "numbers", "floats",
                                      "words",  "bytes",   "flags",   "points"};

// Calls every converter on `value`; the calls run from script, so every failure takes the path
// a script's call takes.
void feed(se::Object* sink, const se::Value& value) {
    const se::ValueVector args{value};
    se::Value function;
    se::Value result;
    for (const char* name : CONVERTERS) {
        if (sink->getProperty(name, &function, true) && function.isObject()) {
            function.toObject()->call(args, nullptr, &result);
        }
    }
    gGfxRecords->call(args, nullptr, &result);
    gSceneLists->call(args, nullptr, &result);
    // Lists that already hold entries, so that a shorter array also drops some.
    std::vector<ks::render::ResolvePair> resolves(2);
    std::vector<ks::render::CopyPair> copies(2);
    std::vector<ks::render::UploadPair> uploads(2);
    std::vector<ks::render::MovePair> moves(2);
    ks::render::sevalue_to_native(value, &resolves);
    ks::render::sevalue_to_native(value, &copies);
    ks::render::sevalue_to_native(value, &uploads);
    ks::render::sevalue_to_native(value, &moves);
    ks::render::LightInfo light;
    ::sevalue_to_native(value, &light);
}

se::Object* keptFunction(const char* code) {
    se::Value function;
    if (!gEngine->evalString(code, 0, &function) || !function.isObject()) {
        std::fprintf(stderr, "a feed function did not compile\n");
        std::abort();
    }
    se::Object* object = function.toObject();
    object->root();
    object->incRef();
    return object;
}

void releaseFunction(se::Object*& object) {
    object->unroot();
    object->decRef();
    object = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_kit_fuzz);
    gEngine->addRegisterCallback(register_all_gfx);
    gEngine->addRegisterCallback(register_all_kestrel);
    gEngine->addRegisterCallback(register_all_scene);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        std::abort();
    }
    se::Value records;
    if (!gEngine->evalString("(function (v) { for (const C of [gfx.ShaderInfo, "
                             "gfx.BindingMappingInfo, gfx.IndirectBuffer, gfx.TextureInfo, "
                             "gfx.PipelineStateInfo, gfx.RenderPassInfo, "
                             "gfx.DescriptorSetLayoutInfo, gfx.DynamicStates]) "
                             "{ new C().copy(v); } })",
                             0, &records) ||
        !records.isObject()) {
        std::fprintf(stderr, "the graphics records did not register\n");
        std::abort();
    }
    gGfxRecords = records.toObject();
    gGfxRecords->root();
    gGfxRecords->incRef();
    gSceneLists = keptFunction(
        "(function (v) { const p = new jsb.Node('p');"
        " const mixed = Array.isArray(v) ? v.map((e, i) => i % 2 ? new jsb.Node('n' + i) : e) : v;"
        " for (const list of [v, mixed]) { p._setChildren(list); p._updateSiblingIndex();"
        " p.walk(n => n.getPathInHierarchy()); }"
        " const scene = new jsb.RenderScene(); scene.initialize(v);"
        " const info = new jsb.IRenderSceneInfo(); info.name = v; scene.initialize(info);"
        " jsb.Layers.makeMaskInclude(v); jsb.Layers.makeMaskExclude(v); })");
    // Torn down at exit, so that a leak check sees only what the converters leave behind (the
    // engine's heap pages are mapped memory the check cannot read through).
    std::atexit([] {
        gGfxRecords->unroot();
        gGfxRecords->decRef();
        gGfxRecords = nullptr;
        releaseFunction(gSceneLists);
        delete gEngine;
        gEngine = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    se::Value global(gEngine->getGlobalObject());
    se::Value ns;
    se::Value sink;
    if (!global.toObject()->getProperty("kf", &ns, true) || !ns.isObject() ||
        !ns.toObject()->getProperty("Sink", &sink, true) || !sink.isObject()) {
        std::abort(); // the module did not register: nothing would be tested
    }
    se::Value value;
    se::Object* parsed = se::Object::createJSONObject(text);
    if (parsed) {
        value.setObject(parsed, true);
        parsed->decRef();
    } else {
        value.setString(text);
    }
    feed(sink.toObject(), value);
    if (se::Object* object = value.toObject()) {
        std::vector<std::string> keys;
        object->getAllKeys(&keys);
        se::Value part;
        for (const std::string& key : keys) {
            if (object->getProperty(key.c_str(), &part, true)) feed(sink.toObject(), part);
        }
    }
    gEngine->clearException();
    // Collected now and then, so that the conversions' temporaries are finalized under the fuzzer.
    static unsigned runs = 0;
    if (++runs % 256 == 0) gEngine->garbageCollect();
    return 0;
}
