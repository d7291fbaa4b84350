#pragma once

// The main of a benchmark program whose subjects keep script buffers (material pass blocks,
// typed arrays): the script engine runs around the benchmarks.

#include "bench/RatioReporter.h"
#include "kestrel/bindings/jswrapper/SeApi.h"

#include <cstdio>
#include <functional>

namespace ks::bench {

// Starts a script engine, runs `body` and stops the engine after it; 1 when it does not start.
inline int runWithScriptEngine(const std::function<int()>& body) {
    auto* engine = new se::ScriptEngine();
    engine->addRegisterCallback([](se::Object*) { return true; }); // a start needs one
    if (!engine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    const int result = body();
    delete engine;
    return result;
}

// The ratio run with a `World` made once the engine runs and gone before it stops; `current`
// points at it meanwhile.
template <typename World>
int runWithScriptEngineAndWorld(int argc, char** argv, World*& current) {
    return runWithScriptEngine([&] {
        World world;
        current = &world;
        const int result = runWithRatios(argc, argv);
        current = nullptr;
        return result;
    });
}

} // namespace ks::bench
