#pragma once

namespace se {
class Object;
} // namespace se

// The middleware classes, on "middleware".
// A register callback of the script engine start: reads "middleware" of the global object, makes it
// a plain object when absent, installs the classes on it; always true.
bool register_all_editor_support(se::Object* global);
