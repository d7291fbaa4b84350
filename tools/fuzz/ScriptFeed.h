// What the script-fed fuzz targets share: an engine with the binding modules a target drives,
// one script function kept for the whole run, the input as the scripts see it, and the call
// that hands it over.
#pragma once

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/scene-graph/KSObject.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace fuzzfeed {

using RegisterAll = bool (*)(se::Object*);

inline se::ScriptEngine* gEngine = nullptr;
inline se::Object* gFeed = nullptr;
inline void (*gAfterEngine)() = nullptr;

// Starts the engine with `modules`, runs `source` and keeps the function it gives; `what` names
// the bindings in the line printed before aborting when either fails. At exit the engine goes
// first (its wrappers let go of their objects), then the objects the scripts destroyed, then
// `afterEngine` (the devices they used).
inline void start(std::initializer_list<RegisterAll> modules, const char* source, const char* what,
                  void (*afterEngine)() = nullptr) {
    gEngine = new se::ScriptEngine();
    for (RegisterAll registerAll : modules) gEngine->addRegisterCallback(registerAll);
    se::Value feed;
    if (!gEngine->start() || !gEngine->evalString(source, 0, &feed) || !feed.isObject()) {
        std::fprintf(stderr, "the %s bindings did not start\n", what);
        std::abort();
    }
    gFeed = feed.toObject();
    gFeed->root();
    gFeed->incRef();
    gAfterEngine = afterEngine;
    std::atexit([] {
        gFeed->unroot();
        gFeed->decRef();
        gFeed = nullptr;
        delete gEngine;
        gEngine = nullptr;
        // As the engine's teardown does: objects a script destroyed wait for a frame's end,
        // which no frame here reaches.
        ks::KSObject::deferredDestroy();
        if (gAfterEngine != nullptr) gAfterEngine();
    });
}

// The JSON value of the text when it parses, else the text itself.
inline se::Value valueOf(const std::string& text) {
    se::Value value;
    if (se::Object* parsed = se::Object::createJSONObject(text)) {
        value.setObject(parsed, true);
        parsed->decRef();
    } else {
        value.setString(text);
    }
    return value;
}

inline se::Value valueOf(const uint8_t* data, size_t size) {
    return valueOf(std::string(reinterpret_cast<const char*>(data), size));
}

// Calls the kept function, drops what it threw, and collects garbage every `collectEvery` calls.
// Each call ends as a frame does: what the conversions handed over for the frame is released.
inline void call(const se::ValueVector& args, unsigned collectEvery = 128) {
    se::Value result;
    gFeed->call(args, nullptr, &result);
    gEngine->clearException();
    ks::PendingReleaseList::releaseAll();
    static unsigned runs = 0;
    if (++runs % collectEvery == 0) gEngine->garbageCollect();
}

} // namespace fuzzfeed
