#pragma once

namespace se {
class Object;
} // namespace se

// The classic render pipeline classes, on "nr".
// A register callback of the script engine start: reads "nr" of the global object, makes it
// a plain object when absent, installs the classes on it; always true.
bool register_all_pipeline(se::Object* global);
