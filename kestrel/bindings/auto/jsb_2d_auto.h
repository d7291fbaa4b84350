#pragma once

namespace se {
class Object;
} // namespace se

// The 2D batching classes, on "n2d".
// A register callback of the script engine start: reads "n2d" of the global object, makes it
// a plain object when absent, installs the classes on it; always true.
bool register_all_2d(se::Object* global);
