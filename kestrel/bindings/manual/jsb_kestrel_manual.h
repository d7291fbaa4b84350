#pragma once

namespace se {
class Object;
} // namespace se

// The hand-written engine-core bindings: the math values' views, property-list parsing, local
// storage, device motion, canvas extras, the file reads and listing, the colour's bytes, the
// error hook on "jsb" and the system-window manager.
// A register callback of the script engine start, after the generated engine-core module: makes
// "jsb" when absent; always true.
// Generated from the rows naming their hand-written functions in jsb_kestrel_auto.toml.
bool register_all_kestrel_manual(se::Object* global);
