#pragma once

// The scene module's lights, levels of detail and environment settings: the members its table
// cannot express. Script thread only.

#include "kestrel/bindings/kit/Kit.h"
// The light, LOD and shadow members hand out and take nodes and models.
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Model.h"

#include <cstdint>

namespace ks {
struct Vec3;
namespace scene {
class ReflectionProbe;
} // namespace scene
} // namespace ks

namespace scene_ext {

// spotLight.frustum = value: converted into a local frustum, then assigned into the light's own
// frustum object (the object handed out before stays the one the light uses).
bool js_ks_scene_SpotLight_frustum_set(se::State& s);

// rangedLight.getDirection() ... getRight(): views of the light's own vectors.
bool js_ks_scene_RangedDirectionalLight_getDirection(se::State& s);
bool js_ks_scene_RangedDirectionalLight_getPosition(se::State& s);
bool js_ks_scene_RangedDirectionalLight_getScale(se::State& s);
bool js_ks_scene_RangedDirectionalLight_getRight(se::State& s);

// A level index from a script number: truncated toward zero, its low 8 bits (256 gives 0, -1
// gives 255; NaN and infinities 0).
uint8_t lodIndex(double index);

// group.getVisibleLODLevel(camera): null takes a usage of 0.
bool js_ks_scene_LODGroup_getVisibleLODLevel(se::State& s);
// group.lockLODLevels(list): the script host's int32-list conversion.
bool js_ks_scene_LODGroup_lockLODLevels(se::State& s);

// fog.initialize(settings): the scene-environment record conversion into a fresh info.
bool js_ks_scene_Fog_initialize(se::State& s);
// info._fogColor = value: converted over the stored colour, so a missing channel keeps its value.
bool js_ks_scene_FogInfo__fogColor_set(se::State& s);

// Shadows: the planar materials (null until made), the planar shaders for a list of macro
// patches, initialize from a settings object and the colour as a new Float32Array.
bool js_ks_scene_Shadows_material_get(se::State& s);
bool js_ks_scene_Shadows_instancingMaterial_get(se::State& s);
bool js_ks_scene_Shadows_initialize(se::State& s);
bool js_ks_scene_Shadows_getPlanarShader(se::State& s);
bool js_ks_scene_Shadows_getPlanarInstanceShader(se::State& s);
bool js_ks_scene_Shadows_getShadowColor4f(se::State& s);
// ShadowsInfo._size / _normal / _shadowColor: converted over the stored value.
bool js_ks_scene_ShadowsInfo__size_set(se::State& s);
bool js_ks_scene_ShadowsInfo__normal_set(se::State& s);
bool js_ks_scene_ShadowsInfo__shadowColor_set(se::State& s);

// skybox.initialize(settings): the skybox-settings record conversion into a fresh info.
bool js_ks_scene_Skybox_initialize(se::State& s);

// probe.backgroundColor = c (the gfx colour record): stored, and the probe camera's clear colour
// once there is one.
bool js_ks_scene_ReflectionProbe_backgroundColor_set(se::State& s);
// probe.size = v: stored; the probe's box (once initialize made it) is reset around the node's
// world position with those half extents.
void setProbeSize(ks::scene::ReflectionProbe& probe, const ks::Vec3& size);

} // namespace scene_ext
