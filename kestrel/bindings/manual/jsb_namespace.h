#pragma once

namespace se {
class Object;
class Value;
} // namespace se

// The namespace object `name` of the global object ("jsb", "gfx", "nr", ...): the property as
// it is when it holds an object, otherwise a new plain object set in its place. `out` holds the
// object while the caller installs on it. False only when no object could be made.
bool jsb_get_or_create_namespace(se::Object* global, const char* name, se::Value* out);
