#pragma once

namespace se {
class Object;
} // namespace se

// The engine-core classes (math types, base object, native data holder, canvas, OS
// interfaces, system windows, FileUtils, PlistParser), on "jsb".
// A register callback of the script engine start: reads "jsb" of the global object, makes it
// a plain object when absent, installs the classes on it; always true.
bool register_all_kestrel(se::Object* global);
