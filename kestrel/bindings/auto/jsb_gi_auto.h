#pragma once

namespace se {
class Object;
} // namespace se

// The light-probe classes, on "jsb".
// A register callback of the script engine start: reads "jsb" of the global object, makes it
// a plain object when absent, installs the classes on it; always true.
bool register_all_gi(se::Object* global);
