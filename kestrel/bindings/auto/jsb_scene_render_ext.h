#pragma once

// Hand-written members of the scene module's render classes (render windows, their records and
// the render root): what the table cannot say in one declaration.

#include "kestrel/scene/RenderWindow.h"

namespace se {
class Object;
class State;
class Value;
} // namespace se

namespace ks {
class Root;
struct ISystemWindowInfo;
bool sevalue_to_native(const se::Value& from, ISystemWindowInfo* to, se::Object* ctx);
} // namespace ks

namespace ks::pipeline {
class RenderPipeline;
} // namespace ks::pipeline

namespace ks::gfx {
// The graphics module's converter of a render pass description (the window record's field).
bool sevalue_to_native(const se::Value& from, RenderPassInfo* to, se::Object* ctx);
} // namespace ks::gfx

namespace scene_render_ext {

// A script-made window record: its three external-resource fields start present at 0.
ks::scene::IRenderWindowInfo scriptWindowInfo();
// RenderWindow.initialize: the window keeps the swapchain it was given by plain pointer, so the
// window's script object holds the swapchain's.
bool initializeWindow(se::State& s, ks::scene::RenderWindow* window, ks::gfx::Device* device,
                      const ks::scene::IRenderWindowInfo& info);

// Root members whose classes register with later modules: Null and one line until they do.
bool js_ks_Root_pipeline_get(se::State& s);
bool js_ks_Root_customPipeline_get(se::State& s);
bool js_ks_Root_debugView_get(se::State& s);
bool js_ks_Root_getBatcher2D(se::State& s);

// Root members that delete what the root owns outright, whatever a script holds: its pipeline
// bridge, debug view, 2D batcher and swapchains. The script objects of what went are cut off
// (they read undefined from then on) before any script runs again.
void initializeRoot(ks::Root* root, const void* info);
void destroyRoot(ks::Root* root);
bool setRootPipeline(ks::Root* root, ks::pipeline::RenderPipeline* pipeline);

// Parts of the root pipeline's scene data reached by another road than the scene data's own
// getters (a settings record's "_resource", a render scene's getOctree): the script object of
// such a part keeps the scene data's alive, as those getters' objects do, so it never outlives
// the scene data that frees it.
bool js_FogInfo_resource_get(se::State& s);
bool js_ShadowsInfo_resource_get(se::State& s);
bool js_SkyboxInfo_resource_get(se::State& s);
bool js_SkinInfo_resource_get(se::State& s);
bool js_PostSettingsInfo_resource_get(se::State& s);
bool js_RenderScene_getOctree(se::State& s);

} // namespace scene_render_ext
