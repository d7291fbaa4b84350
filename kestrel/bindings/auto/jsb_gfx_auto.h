#pragma once

namespace se {
class Object;
} // namespace se

// The graphics-device classes and records, on "gfx".
// A register callback of the script engine start: reads "gfx" of the global object, makes it
// a plain object when absent, installs the classes on it; always true.
bool register_all_gfx(se::Object* global);
