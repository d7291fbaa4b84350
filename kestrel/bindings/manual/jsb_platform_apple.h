#pragma once

#include "kestrel/platform/apple/FontFamilyNameMap.h"

namespace se {
class Object;
} // namespace se

// The platform's script functions ("loadFont") on "jsb", which the global script functions make:
// a register callback queued after theirs. Always true.
// Generated from the rows naming their hand-written functions in jsb_kestrel_auto.toml.
bool jsb_register_platform_apple(se::Object* global);
