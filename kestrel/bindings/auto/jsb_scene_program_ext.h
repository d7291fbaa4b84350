#pragma once

// The program library, its records and the material instances: the members the scene table
// cannot express, and the instance-info converter the material-instance constructor uses.

#include "kestrel/assets/EffectAsset.h"

namespace se {
class Object;
class State;
class Value;
} // namespace se

// Found by argument lookup from the kit's templates (declared after them in the units).
namespace ks {
struct IMaterialInstanceInfo;
// A wrapped info is copied whole; a plain object gives "parent" and "subModelIdx" where they are
// neither undefined nor null. Fails only on a "parent" that is no material.
bool sevalue_to_native(const se::Value& from, IMaterialInstanceInfo* to, se::Object* ctx = nullptr);
} // namespace ks

namespace scene_program_ext {

// A macro record argument of the table (the record's own conversion is not visible to the
// kit's templates in these units).
struct Macros {
    ks::MacroRecord value;
};
bool sevalue_to_native(const se::Value& from, Macros* to, se::Object* ctx = nullptr);
// One property per macro: Undefined for an empty value, else its number, boolean or string.
bool native_to_sevalue(const Macros& from, se::Value* to, se::Object* ctx = nullptr);

// pass.properties: a new plain object, one view of the pass's property info per name.
bool js_ks_scene_Pass_properties_get(se::State& s);
// pass.getInstancedBuffer([extraKey]): Null and a line while no module registered its class.
bool js_ks_scene_Pass_getInstancedBuffer(se::State& s);
// pass.getRootBlock(): the root block's own ArrayBuffer; a pass without one fails.
bool js_ks_scene_Pass_getRootBlock(se::State& s);

// defineRecord.map: reading fails (a native function has no script form); a function becomes
// the record's callback, undefined or null empty it, anything else fails and keeps it.
bool js_ks_IDefineRecord_map_get(se::State& s);
bool js_ks_IDefineRecord_map_set(se::State& s);
// programInfo.defines: a new array of records owning copies; set: resized to the array, each
// element read into the record at its index (bad elements are logged and skipped).
bool js_ks_IProgramInfo_defines_get(se::State& s);
bool js_ks_IProgramInfo_defines_set(se::State& s);

// programLib.getTemplateInfo(name): always null (the record has no script class).
bool js_ks_ProgramLib_getTemplateInfo(se::State& s);
// programLib.getGFXShader(device, name, macros, pipeline[, unread]).
bool js_ks_ProgramLib_getGFXShader(se::State& s);

// materialInstance.setRebuildPSOCallback(fn): called with (sub-model index, the instance) and
// the instance as `this`; undefined or null drop it; anything else fails and keeps it.
bool js_ks_MaterialInstance_setRebuildPSOCallback(se::State& s);

} // namespace scene_program_ext
