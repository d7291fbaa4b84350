#pragma once

#include "kestrel/bindings/manual/jsb_scene_model_manual.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/render-runtime/Macros.h"
#include "kestrel/scene/Octree.h"

#include <cstdint>

namespace ks::geometry {
class AABB;
} // namespace ks::geometry

namespace se {
class Object;
class State;
class Value;
} // namespace se

// The camera, ambient, octree and model members the scene table cannot express.
namespace scene_models_ext {

// ---- Camera

// camera.initialize(info): the record read over its defaults (camera type -1, usage 100).
bool js_ks_scene_Camera_initialize(se::State& s);
// clearStencil: a float truncated toward zero into 32 unsigned bits (negative and NaN give 0).
uint32_t toStencil(float value);
// clearColor = {x, y, z, w}: the graphics colour converter into a temporary, then copied.
bool js_ks_scene_Camera_clearColor_set(se::State& s);

// ---- Ambient and AmbientInfo

// ambient.skyColor / groundAlbedo: a view of the member the HDR flag picks at the time of the read.
bool js_ks_scene_Ambient_skyColor_get(se::State& s);
bool js_ks_scene_Ambient_groundAlbedo_get(se::State& s);
// The underscore colours of the info convert straight into the field (not forwarded).
bool js_ks_scene_AmbientInfo__skyColorHDR_set(se::State& s);
bool js_ks_scene_AmbientInfo__groundAlbedoHDR_set(se::State& s);
bool js_ks_scene_AmbientInfo__skyColorLDR_set(se::State& s);
bool js_ks_scene_AmbientInfo__groundAlbedoLDR_set(se::State& s);

// ---- OctreeInfo, BBox, Octree

// The underscore positions of the info convert straight into the field (not forwarded).
bool js_ks_scene_OctreeInfo__minPos_set(se::State& s);
bool js_ks_scene_OctreeInfo__maxPos_set(se::State& s);

ks::scene::BBox boxOf(const ks::Vec3& min, const ks::Vec3& max);
// The box of an AABB: centre minus and plus the half extents.
ks::scene::BBox boxOf(const ks::geometry::AABB& box);
ks::Vec3 centerOf(const ks::scene::BBox& box);
bool intersects(const ks::scene::BBox& a, const ks::scene::BBox& b);
// box.contain(point or box): an object wrapping a BBox is tested as a box (both corners), any
// other object as a point.
bool js_ks_scene_BBox_contain(se::State& s);

// octree.initialize(info): a fresh info takes the argument's settings; the argument is not linked.
void initializeOctree(ks::scene::Octree& octree, const ks::scene::OctreeInfo& info);
// octree.queryVisibility(camera, frustum, isShadow, out): `out` is emptied, then receives the
// visible models' script objects.
bool js_ks_scene_Octree_queryVisibility(se::State& s);

// ---- Model

// model._updateInstancedAttributes(attributes, subModel).
bool js_ks_scene_Model__updateInstancedAttributes(se::State& s);
// model.getLocalSHData(): the script Float32Array the light-probe data is attached to, or null.
bool js_ks_scene_Model_getLocalSHData(se::State& s);

// ---- InstancedAttributeBlock

// block.buffer: the attached Uint8Array or null; set from a typed array, undefined or null.
bool js_ks_scene_IInstancedAttributeBlock_buffer_get(se::State& s);
bool js_ks_scene_IInstancedAttributeBlock_buffer_set(se::State& s);
// block.views: the typed arrays' own script objects (undefined for an empty entry).
bool js_ks_scene_IInstancedAttributeBlock_views_get(se::State& s);
bool js_ks_scene_IInstancedAttributeBlock_views_set(se::State& s);
bool js_ks_scene_IInstancedAttributeBlock_attributes_get(se::State& s);
bool js_ks_scene_IInstancedAttributeBlock_attributes_set(se::State& s);

// ---- IMacroPatch

// A macro value argument: a Number (int32), a Boolean or a String; anything else fails. (Its own
// namespace, so that its converter hides no other one in this namespace.)
namespace macro {
struct MacroValueArg {
    ks::MacroValue value;
};
bool sevalue_to_native(const se::Value& from, MacroValueArg* to, se::Object* ctx = nullptr);
} // namespace macro

// patch.value: undefined, a Number, a Boolean or a String.
bool js_ks_scene_IMacroPatch_value_get(se::State& s);

} // namespace scene_models_ext
