#pragma once

#include <memory>
#include <vector>

#include "kestrel/foundation/IntrusivePtr.h"

namespace ks::scene {
class Pass;
} // namespace ks::scene

namespace se {
class State;
class Value;
} // namespace se

// The sub-model and pass members the scene table cannot express.
namespace scene_passes_ext {

using PassList = std::vector<ks::IntrusivePtr<ks::scene::Pass>>;

// A script pass list: undefined or null give no list, anything else a new list of its passes.
bool toPassList(const se::Value& from, std::shared_ptr<PassList>* to);

// subModel.passes: a new array of the passes' objects, null when the sub-model has no list.
bool js_ks_scene_SubModel_passes_get(se::State& s);
// subModel.passes = list: handed to the native setter, which may refuse it and keep its own.
bool js_ks_scene_SubModel_passes_set(se::State& s);
// subModel.shaders = list: undefined or null give an empty list.
bool js_ks_scene_SubModel_shaders_set(se::State& s);
// subModel.setInstancedAttribute(name, typedArray): a value that is no object fails; an object
// that is no supported typed array writes nothing.
bool js_ks_scene_SubModel_setInstancedAttribute(se::State& s);
// subModel.initialize(subMesh, passes, patches).
bool js_ks_scene_SubModel_initialize(se::State& s);

// pass.dynamics: a new plain object, one view per entry named by its state flag in decimal.
bool js_ks_scene_Pass_dynamics_get(se::State& s);

// pass.setUniform(handle, value): the value by the material-property conversion.
bool js_ks_scene_Pass_setUniform(se::State& s);
// pass._getUniform(handle): numbers as Numbers, math values as new objects owning a copy; a
// value without a script class (none, textures) is Undefined and a conversion failure.
bool js_ks_scene_Pass__getUniform(se::State& s);

// pass.tryCompile([defineOverrides]): none, or undefined/null, compile without overrides.
bool js_ks_scene_Pass_tryCompile(se::State& s);

// blockRef.data: Null for no pointer; a set pointer has no script class (a conversion failure).
bool js_ks_scene_IBlockRef_data_get(se::State& s);
// blockRef.data = ArrayBuffer, typed array (from its byte offset), native data holder,
// undefined or null; the record's script object keeps the source alive.
bool js_ks_scene_IBlockRef_data_set(se::State& s);

} // namespace scene_passes_ext
