#pragma once

namespace se {
class Object;
} // namespace se

// The render-graph pipeline classes, on "render".
// A register callback of the script engine start: reads "render" of the global object, makes it
// a plain object when absent, installs the classes on it; always true.
bool register_all_render(se::Object* global);
