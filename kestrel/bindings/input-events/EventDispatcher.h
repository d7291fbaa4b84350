#pragma once

#include "kestrel/bindings/jswrapper/Value.h"

namespace ks {

// Turns the engine's global input and window events into calls of the script's `jsb` functions,
// and the tick into the script's global "gameTick". Process-wide state, static operations; main
// thread (the script thread) only.
class EventDispatcher final {
public:
    EventDispatcher() = delete;

    // Binds the listeners (first call only) and registers the clean-up hook with the current
    // script engine. Called by the engine's init once per script-engine run.
    static void init();
    // Releases the cached script objects and forgets "gameTick"; harmless when repeated.
    static void destroy();
    // Calls jsb[name](...args) when it is a function; nothing (and no log) otherwise.
    static void callScriptFunction(const char* name, const se::ValueVector& args);

    static bool isBound();
    // Cached touch objects (grows to the most touches seen in one event; emptied by destroy).
    static size_t getTouchObjectCacheSize();
};

} // namespace ks
