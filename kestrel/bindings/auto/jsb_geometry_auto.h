#pragma once

namespace se {
class Object;
} // namespace se

// The geometry shape classes, on "ns".
// A register callback of the script engine start: reads "ns" of the global object, makes it
// a plain object when absent, installs the classes on it; always true.
bool register_all_geometry(se::Object* global);
