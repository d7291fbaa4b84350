/*
 * Hands a scene's environment records to the active pipeline's scene data and remembers, through
 * weak links, which globals did so last. activate finds that data through the current render
 * settings, runs link, stores the pair and then reports a state change; relinkActive runs link
 * again for the stored pair on the data it is given. The record setters just swap pointers, so a
 * record put in place later reaches the pipeline at the next link.
 */
#include "kestrel/scene/SceneGlobals.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/PostSettings.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skin.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/light-probes/LightProbes.h"

namespace ks {

// Every record starts with its own defaults, which are the scene's.
SceneGlobals::SceneGlobals()
    : _ambientInfo(new scene::AmbientInfo()),
      _shadowInfo(new scene::ShadowsInfo()),
      _skyboxInfo(new scene::SkyboxInfo()),
      _fogInfo(new scene::FogInfo()),
      _octreeInfo(new scene::OctreeInfo()),
      _lightProbeInfo(new gi::LightProbeInfo()),
      _skinInfo(new scene::SkinInfo()),
      _postSettingsInfo(new scene::PostSettingsInfo()) {}

SceneGlobals::~SceneGlobals() = default;

// The old record is not unlinked and the new one is not activated here. Null is accepted: link
// skips a missing record.
void SceneGlobals::setAmbientInfo(scene::AmbientInfo* info) { _ambientInfo = info; }
void SceneGlobals::setShadowsInfo(scene::ShadowsInfo* info) { _shadowInfo = info; }
void SceneGlobals::setSkyboxInfo(scene::SkyboxInfo* info) { _skyboxInfo = info; }
void SceneGlobals::setFogInfo(scene::FogInfo* info) { _fogInfo = info; }
void SceneGlobals::setOctreeInfo(scene::OctreeInfo* info) { _octreeInfo = info; }
void SceneGlobals::setLightProbeInfo(gi::LightProbeInfo* info) { _lightProbeInfo = info; }
void SceneGlobals::setSkinInfo(scene::SkinInfo* info) { _skinInfo = info; }
void SceneGlobals::setPostSettingsInfo(scene::PostSettingsInfo* info) { _postSettingsInfo = info; }

namespace {

// The globals activated last and their scene; both weak, as a script may let go of either.
struct Active {
    WeakLink<SceneGlobals> globals;
    WeakLink<Node> scene;
};

// There is one pair for the whole program, so activating a second scene's globals replaces the
// first pair.
Active& active() {
    static Active links;
    return links;
}

} // namespace

bool SceneGlobals::activate(Scene* scene) {
    KS_CHECK_MAIN_THREAD("SceneGlobals::activate");
    render::RenderSettings* settings = render::RenderSettings::current();
    render::PipelineRuntime* pipeline = settings ? settings->getPipeline() : nullptr;
    pipeline::PipelineSceneData* data = pipeline ? pipeline->getPipelineSceneData() : nullptr;
    // This comes before any link or store, so a failed activation leaves the remembered pair as it
    // was. It also proves settings non-null for the report below, as data can come only through
    // it.
    KS_FAIL_IF(!data, false,
               "SceneGlobals: no render root or active pipeline to activate the settings");
    link(scene, data);
    active().globals.set(this);
    active().scene.set(scene);
    settings->onGlobalPipelineStateChanged();
    return true;
}

void SceneGlobals::relinkActive(pipeline::PipelineSceneData* data) {
    KS_CHECK_MAIN_THREAD("SceneGlobals::relinkActive");
    SceneGlobals* globals = active().globals.get();
    if (!globals || !data) return;
    const IntrusivePtr<SceneGlobals> keep(globals); // a record's activate may reach scripts
    // The cast holds because activate, which takes a Scene, is the one place that stores this
    // link. The scene may be gone while the globals live on, and link then gets a null scene.
    globals->link(static_cast<Scene*>(active().scene.get()), data);
}

// data must not be null: both callers check it first. Ambient is linked before the skybox, whose
// setEnvMaps writes a mipmap count into the scene data's ambient object.
void SceneGlobals::link(Scene* scene, pipeline::PipelineSceneData* data) {
    if (_ambientInfo) _ambientInfo->activate(data->getAmbient());
    if (_skyboxInfo) _skyboxInfo->activate(data->getSkybox());
    if (_shadowInfo) _shadowInfo->activate(data->getShadows());
    if (_fogInfo) _fogInfo->activate(data->getFog());
    if (_octreeInfo) _octreeInfo->activate(data->getOctree());
    if (_lightProbeInfo && data->getLightProbes()) {
        _lightProbeInfo->activate(scene, data->getLightProbes());
    }
    if (_skinInfo && data->getSkin()) _skinInfo->activate(data->getSkin());
    if (_postSettingsInfo && data->getPostSettings()) {
        _postSettingsInfo->activate(data->getPostSettings());
    }
}

} // namespace ks
