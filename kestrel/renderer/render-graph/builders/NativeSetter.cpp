/*
 * Writes named resources and built-in camera, light and shadow constants into the binding data of
 * a builder's vertex. A setter first gets its target from setterTarget, then checks its inputs,
 * and only then calls a writer, so a refused call leaves the bindings as they were. The built-in
 * setters also need the pipeline's scene data, and the punctual ones the camera's scene. Names are
 * resolved through the layout graph, which is dereferenced only once a target has been returned.
 */
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/BindingWriters.h"
#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"

namespace ks::render {

namespace {

// Levels 0 to 3 are accepted.
constexpr uint32_t MAX_CASCADES = 4;

// A missing pipeline and a pipeline without scene data end in the same refusal, so callers need a
// single null test.
pipeline::PipelineSceneData* sceneDataOf(const NativeSetter& setter, const char* operation) {
    pipeline::PipelineSceneData* sceneData = setter.pipelineRuntime != nullptr
                                                 ? setter.pipelineRuntime->getPipelineSceneData()
                                                 : nullptr;
    KS_FAIL_IF(sceneData == nullptr, nullptr, "%s refused: the pipeline has no scene data",
               operation);
    return sceneData;
}

// Stays silent on a null pipeline. Its callers here have already got scene data from sceneDataOf,
// which proves that the pipeline is there.
gfx::Device* deviceOf(const NativeSetter& setter) {
    return setter.pipelineRuntime != nullptr ? setter.pipelineRuntime->getDevice() : nullptr;
}

// The punctual setters read the main light of the camera's scene.
const scene::RenderScene* sceneOf(const scene::Light* light, const scene::Camera* camera,
                                  const char* operation) {
    // Checked first, so a call with neither light nor camera reports the light.
    KS_FAIL_IF(light == nullptr, nullptr, "%s refused: no light", operation);
    // The null test must stay on the left: it keeps getScene from being called on a null camera.
    KS_FAIL_IF(camera == nullptr || camera->getScene() == nullptr, nullptr,
               "%s refused: the camera is null or in no scene", operation);
    return camera->getScene();
}

// The shared path of the sphere, spot and point setters. The camera serves only to find the scene
// whose main light is written along with the given light; none of its own data is passed on.
void writePunctual(NativeSetter& setter, const scene::Light* light, const scene::Camera* camera,
                   const char* operation) {
    BindingData* data = setterTarget(setter, operation);
    if (data == nullptr) return;
    const scene::RenderScene* scene = sceneOf(light, camera, operation);
    const pipeline::PipelineSceneData* sceneData = sceneDataOf(setter, operation);
    // Tested after both lookups, so a call that lacks a scene and scene data reports both.
    if (scene == nullptr || sceneData == nullptr) return;
    writePunctualLightShadowConstants(deviceOf(setter), *setter.layoutGraph, *sceneData,
                                      scene->getMainLight(), light, *data);
}

} // namespace

// Kept out of line so that setters which inline their writes do not carry the logging code. It
// returns null so that a caller can log and give up in one return statement, and it sits outside
// the anonymous namespace so that other source files can link to it.
[[gnu::noinline]] BindingData* refuseWithoutLayout(const char* operation) {
    KS_LOG_ERROR_POS("render graph builder without a layout graph: %s ignored", operation);
    return nullptr;
}

// The fixed-size value setters are in BindingWriters.cpp, where their writes inline.

void NativeSetter::setArrayBuffer(const std::string& name, const ArrayBuffer* arrayBuffer) {
    // The declaration in the condition limits the target to the branch where it is non-null, which
    // is also where the layout graph may be dereferenced.
    if (BindingData* data = setterTarget(*this, "setArrayBuffer")) {
        writeArrayBufferConstant(*data, *layoutGraph, name, arrayBuffer);
    }
}

void NativeSetter::setBuffer(const std::string& name, gfx::Buffer* buffer) {
    // The buffer pointer is handed on as given, with no null test at this level.
    if (BindingData* data = setterTarget(*this, "setBuffer")) {
        bindBufferByName(*data, *layoutGraph, name, buffer);
    }
}

void NativeSetter::setTexture(const std::string& name, gfx::Texture* texture) {
    if (BindingData* data = setterTarget(*this, "setTexture")) {
        bindTextureByName(*data, *layoutGraph, name, texture);
    }
}

void NativeSetter::setSampler(const std::string& name, gfx::Sampler* sampler) {
    if (BindingData* data = setterTarget(*this, "setSampler")) {
        bindSamplerByName(*data, *layoutGraph, name, sampler);
    }
}

void NativeSetter::setBuiltinCameraConstants(const scene::Camera* camera) {
    constexpr const char* OPERATION = "setBuiltinCameraConstants";
    BindingData* data = setterTarget(*this, OPERATION);
    if (data == nullptr) return;
    // The empty second argument is the return value, which a void method does not have.
    KS_FAIL_IF(camera == nullptr, , "%s refused: no camera", OPERATION);
    const pipeline::PipelineSceneData* sceneData = sceneDataOf(*this, OPERATION);
    if (sceneData == nullptr) return;
    const scene::RenderScene* scene = camera->getScene();
    writeCameraConstants(camera, *layoutGraph, *sceneData,
                         scene != nullptr ? scene->getMainLight() : nullptr, *data);
}

// The light passed in is the one written, whether or not it is its scene's main light. The camera
// plays no part.
void NativeSetter::setBuiltinDirectionalLightConstants(const scene::DirectionalLight* light,
                                                       const scene::Camera* /*camera*/) {
    constexpr const char* OPERATION = "setBuiltinDirectionalLightConstants";
    BindingData* data = setterTarget(*this, OPERATION);
    if (data == nullptr) return;
    KS_FAIL_IF(light == nullptr, , "%s refused: no light", OPERATION);
    const pipeline::PipelineSceneData* sceneData = sceneDataOf(*this, OPERATION);
    if (sceneData == nullptr) return;
    writeMainLightShadowConstants(deviceOf(*this), *layoutGraph, *sceneData, light, *data);
}

void NativeSetter::setBuiltinSphereLightConstants(const scene::SphereLight* light,
                                                  const scene::Camera* camera) {
    // The light is passed as its base type, so the operation name is all that differs between the
    // three punctual setters.
    writePunctual(*this, light, camera, "setBuiltinSphereLightConstants");
}

void NativeSetter::setBuiltinSpotLightConstants(const scene::SpotLight* light,
                                                const scene::Camera* camera) {
    writePunctual(*this, light, camera, "setBuiltinSpotLightConstants");
}

void NativeSetter::setBuiltinPointLightConstants(const scene::PointLight* light,
                                                 const scene::Camera* camera) {
    writePunctual(*this, light, camera, "setBuiltinPointLightConstants");
}

// No target is requested, so this call does nothing and logs nothing even on a builder that would
// refuse the other setters.
void NativeSetter::setBuiltinRangedDirectionalLightConstants(
    const scene::RangedDirectionalLight* /*light*/, const scene::Camera* /*camera*/) {
    // Ranged directional lights have no shadow constants: nothing to write.
}

// Writes the constants of one shadow cascade, so a light with several cascades needs a call for
// each level.
void NativeSetter::setBuiltinDirectionalLightFrustumConstants(const scene::Camera* camera,
                                                              const scene::DirectionalLight* light,
                                                              uint32_t csmLevel) {
    constexpr const char* OPERATION = "setBuiltinDirectionalLightFrustumConstants";
    BindingData* data = setterTarget(*this, OPERATION);
    if (data == nullptr) return;
    KS_FAIL_IF(camera == nullptr || light == nullptr, , "%s refused: no camera or no light",
               OPERATION);
    // The level is unsigned, so a negative value converted by the caller arrives as a huge one (-1
    // becomes 4294967295) and is refused as well.
    KS_FAIL_IF(csmLevel >= MAX_CASCADES, , "%s refused: cascade level %u is not below %u",
               OPERATION, csmLevel, MAX_CASCADES);
    const pipeline::PipelineSceneData* sceneData = sceneDataOf(*this, OPERATION);
    if (sceneData == nullptr) return;
    const scene::Shadows* shadows = sceneData->getShadows();
    // The null test comes first because the later terms dereference shadows. Unless all four hold,
    // the light may lack a node: one with its shadow disabled passes the check below and its
    // constants are still written.
    const bool castsShadowMaps = shadows != nullptr && shadows->isEnabled() &&
                                 shadows->getType() == scene::Shadows::TYPE_SHADOW_MAP &&
                                 light->isShadowEnabled();
    // Its layers are computed from its node: without one there is nothing to write from.
    KS_FAIL_IF(castsShadowMaps && light->getNode() == nullptr, ,
               "%s refused: the shadow-casting light has no node", OPERATION);
    // The cast is used purely as a type test: cached camera layers are asked for only when the
    // pipeline is a NativePipeline. For another kind layers stays null and the write still goes
    // ahead.
    const CameraShadowLayers* layers = dynamic_cast<NativePipeline*>(pipelineRuntime) != nullptr
                                           ? getCameraShadowLayers(pipelineRuntime, camera, light)
                                           : nullptr;
    writeLightFrustumConstants(deviceOf(*this), *layoutGraph, *sceneData, layers, light, csmLevel,
                               *data);
}

void NativeSetter::setBuiltinSpotLightFrustumConstants(const scene::SpotLight* light) {
    constexpr const char* OPERATION = "setBuiltinSpotLightFrustumConstants";
    BindingData* data = setterTarget(*this, OPERATION);
    if (data == nullptr) return;
    KS_FAIL_IF(light == nullptr, , "%s refused: no light", OPERATION);
    const pipeline::PipelineSceneData* sceneData = sceneDataOf(*this, OPERATION);
    if (sceneData == nullptr) return;
    const scene::Shadows* shadows = sceneData->getShadows();
    // A node is demanded only when shadows are enabled both in the scene data and on the light, so
    // a spot light without shadows needs none.
    KS_FAIL_IF(shadows != nullptr && shadows->isEnabled() && light->isShadowEnabled() &&
                   light->getNode() == nullptr,
               , "%s refused: the shadow-casting light has no node", OPERATION);
    // A spot light has no cascades or per-camera layers, hence the null layers and level 0.
    writeLightFrustumConstants(deviceOf(*this), *layoutGraph, *sceneData, nullptr, light, 0, *data);
}

} // namespace ks::render
