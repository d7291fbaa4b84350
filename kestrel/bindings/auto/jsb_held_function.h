#pragma once

#include "kestrel/bindings/kit/Kit.h"

#include <memory>

namespace bindings_ext {

// A script function a native object keeps (a sound's finish callback, a manager's event
// callback). The native side may outlive the script engine (a restart with work pending): the
// engine's clean-up releases every held function first, so an old callback then calls nothing.
struct HeldFunction {
    se::Value function;
    se::Value receiver; // the call's `this` where the holder keeps one; released with function
};

// Undefined or Null: none (true, null result); a function: held; anything else: false.
bool holdFunction(const se::Value& value, std::shared_ptr<HeldFunction>* to);

} // namespace bindings_ext
