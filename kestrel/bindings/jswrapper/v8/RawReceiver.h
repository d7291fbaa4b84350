#pragma once

#include "kestrel/bindings/jswrapper/v8/V8Forward.h"

namespace se {

class Object;

// The script object a raw callback's `this` wraps, or null when `this` is no wrapper; no
// reference is taken. For the few raw callbacks that skip the adapters (node fast paths).
Object* receiverOf(const v8::FunctionCallbackInfo<v8::Value>& info);

} // namespace se
