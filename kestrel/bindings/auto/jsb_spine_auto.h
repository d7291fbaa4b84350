#pragma once

namespace se {
class Object;
} // namespace se

// The skeletal-animation classes, on "spine".
// A register callback of the script engine start: reads "spine" of the global object, makes it
// a plain object when absent, installs the classes on it; always true.
bool register_all_spine(se::Object* global);
