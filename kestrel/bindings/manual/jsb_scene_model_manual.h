#pragma once

#include <vector>

namespace se {
class Object;
class Value;
} // namespace se

namespace ks::scene {
struct BBox;
struct IMacroPatch;

// Records read from script values (found by argument-dependent lookup). A wrapped native of the
// record's class is copied whole (one of another class fails); a plain object is read property
// by property, an absent, undefined or null property keeping its field. A value that is not an
// object fails. BBox: "min", then "max". IMacroPatch: "name" (string rule), then "value" (a
// Number, Boolean or String).
bool sevalue_to_native(const se::Value& from, BBox* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IMacroPatch* to, se::Object* ctx = nullptr);
} // namespace ks::scene

// What a script "getMacroPatches" returned, into the model's list: undefined or null empty it; an
// array of n resizes it to n and reads every element (one that does not convert is reported and
// keeps what was read); anything else (a primitive included) warns and leaves the list. False
// only for that last case.
bool macroPatchesFromScript(const se::Value& from, std::vector<ks::scene::IMacroPatch>* to);
