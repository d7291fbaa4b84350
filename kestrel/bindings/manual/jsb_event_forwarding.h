#pragma once

// Forwarding of per-object native events to script methods (textures, materials, models, the
// render root): one listener per registered event calls a method of fixed name on the target's
// script object with the event's arguments converted. Main thread only.

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/foundation/TargetEvent.h"

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

namespace jsb_events {

// One event argument as a script value: engine and graphics objects through their script
// objects (made when missing), other values through the value conversions.
template <typename T>
void argumentToScript(const T& from, se::Value* to) {
    if constexpr (std::is_pointer_v<T>) {
        kit::pointerToScript(from, to);
    } else {
        kit::toScript(from, to);
    }
}

// The captured kind: the listener keeps the native target and the script object that registered
// it as plain pointers, neither counted nor rooted. The script object may be collected while the
// target lives, so every raise first asks the target for its recorded script object (cleared
// when that object's holder goes) and does nothing unless it is still the registering one.
template <typename E>
int32_t addCapturedListener(ks::event::TargetEventListenerList<E>& list,
                            typename E::TargetType* target, se::Object* scriptObject,
                            const char* method) {
    using Target = typename E::TargetType;
    return list.addEventListener(
        [target, scriptObject, method](Target* /*raised*/, ks::event::Event<E>& event) {
            if (target->getScriptObject() != scriptObject || scriptObject == nullptr) return;
            se::ScriptEngine* engine = se::ScriptEngine::getInstance();
            if (engine == nullptr) return;
            se::HandleScopeGuard scope;
            constexpr size_t COUNT = std::tuple_size_v<typename E::ArgTuple>;
            std::array<se::Value, COUNT> args;
            std::apply(
                [&args](const auto&... values) {
                    [[maybe_unused]] size_t i = 0;
                    (argumentToScript(values, &args[i++]), ...);
                },
                event.args);
            engine->callFunction(scriptObject, method, static_cast<uint32_t>(COUNT),
                                 COUNT == 0 ? nullptr : args.data());
        });
}

} // namespace jsb_events
