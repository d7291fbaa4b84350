// libFuzzer target: baked light probes as a scene file carries them, the input as JSON text
// ({"probes": [...], "tetrahedrons": [...], "position": {...}, "index": n}) handed through the
// script bindings' list conversions to a LightProbesData, which then answers the two queries a
// moving model asks: the cell and weights around a position, and the blended coefficients.
// Probe and cell indices are whatever the input says. Input that is not JSON is used as a string.
#include "kestrel/bindings/jswrapper/SeApi.h"

#include "kestrel/bindings/auto/jsb_gi_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

se::ScriptEngine* gEngine = nullptr;
se::Object* gQuery = nullptr; // a script function: the data built from its argument, then asked

constexpr const char* QUERY = R"((function (v) {
    const pick = (key) => (v !== null && typeof v === 'object') ? v[key] : v;
    const data = new jsb.LightProbesData();
    data.probes = pick('probes');
    data._tetrahedrons = pick('tetrahedrons');
    const weights = {x: 0, y: 0, z: 0, w: 0};
    const index = Number(pick('index')) | 0;
    const cell = data.getInterpolationWeights(pick('position') || {x: 0, y: 0, z: 0}, index,
                                              weights);
    data.getInterpolationSHCoefficients(cell, weights, []);
    data.getInterpolationSHCoefficients(index, weights, []);
    data.hasCoefficients();
    new jsb.Delaunay(pick('probes')).build().length;
}))";

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_kestrel);
    gEngine->addRegisterCallback(register_all_gi);
    se::Value query;
    if (!gEngine->start() || !gEngine->evalString(QUERY, 0, &query) || !query.isObject()) {
        std::fprintf(stderr, "the light-probe classes did not register\n");
        std::abort();
    }
    gQuery = query.toObject();
    gQuery->root();
    gQuery->incRef();
    std::atexit([] {
        gQuery->unroot();
        gQuery->decRef();
        gQuery = nullptr;
        delete gEngine;
        gEngine = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The tetrahedraliser is cubic in the worst case: probe sets stay small.
    if (size > 16384) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    se::Value value;
    se::Object* parsed = se::Object::createJSONObject(text);
    if (parsed) {
        value.setObject(parsed, true);
        parsed->decRef();
    } else {
        value.setString(text);
    }
    se::Value result;
    gQuery->call({value}, nullptr, &result);
    gEngine->clearException();
    static unsigned runs = 0;
    if (++runs % 256 == 0) gEngine->garbageCollect();
    return 0;
}
