#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/BindingWriters.h"
#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/pipeline/classic/PipelineSceneData.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"

namespace ks::render {

namespace {

constexpr uint32_t MAX_CASCADES = 4;

[[gnu::noinline]] BindingData* refuseWithoutLayout(const char* operation) {
    KS_LOG_ERROR_POS("render graph builder without a layout graph: %s ignored", operation);
    return nullptr;
}

// The vertex's data when the builder may still write; null, with a log line, otherwise.
// Inline in every setter: the usable case is a few compares, the refusals out of line.
[[gnu::always_inline]] inline BindingData* targetOf(NativeSetter& setter, const char* operation) {
    if (!setter.isUsable(operation)) return nullptr;
    if (setter.layoutGraph == nullptr) [[unlikely]]
        return refuseWithoutLayout(operation);
    return &setter.renderGraph->data[setter.nodeID];
}

pipeline::PipelineSceneData* sceneDataOf(const NativeSetter& setter, const char* operation) {
    pipeline::PipelineSceneData* sceneData = setter.pipelineRuntime != nullptr
                                                 ? setter.pipelineRuntime->getPipelineSceneData()
                                                 : nullptr;
    KS_FAIL_IF(sceneData == nullptr, nullptr, "%s refused: the pipeline has no scene data",
               operation);
    return sceneData;
}

gfx::Device* deviceOf(const NativeSetter& setter) {
    return setter.pipelineRuntime != nullptr ? setter.pipelineRuntime->getDevice() : nullptr;
}

// The punctual setters read the main light of the camera's scene.
const scene::RenderScene* sceneOf(const scene::Light* light, const scene::Camera* camera,
                                  const char* operation) {
    KS_FAIL_IF(light == nullptr, nullptr, "%s refused: no light", operation);
    KS_FAIL_IF(camera == nullptr || camera->getScene() == nullptr, nullptr,
               "%s refused: the camera is null or in no scene", operation);
    return camera->getScene();
}

void writePunctual(NativeSetter& setter, const scene::Light* light, const scene::Camera* camera,
                   const char* operation) {
    BindingData* data = targetOf(setter, operation);
    if (data == nullptr) return;
    const scene::RenderScene* scene = sceneOf(light, camera, operation);
    const pipeline::PipelineSceneData* sceneData = sceneDataOf(setter, operation);
    if (scene == nullptr || sceneData == nullptr) return;
    writePunctualLightShadowConstants(deviceOf(setter), *setter.layoutGraph, *sceneData,
                                      scene->getMainLight(), light, *data);
}

} // namespace

void NativeSetter::setMat4(const std::string& name, const Mat4& mat) {
    if (BindingData* data = targetOf(*this, "setMat4")) {
        writeMat4Constant(*data, *layoutGraph, name, mat);
    }
}

void NativeSetter::setQuaternion(const std::string& name, const Quaternion& quat) {
    if (BindingData* data = targetOf(*this, "setQuaternion")) {
        writeQuaternionConstant(*data, *layoutGraph, name, quat);
    }
}

void NativeSetter::setColor(const std::string& name, const gfx::Color& color) {
    if (BindingData* data = targetOf(*this, "setColor")) {
        writeColorConstant(*data, *layoutGraph, name, color);
    }
}

void NativeSetter::setVec4(const std::string& name, const Vec4& vec) {
    if (BindingData* data = targetOf(*this, "setVec4")) {
        writeVec4Constant(*data, *layoutGraph, name, vec);
    }
}

void NativeSetter::setVec2(const std::string& name, const Vec2& vec) {
    if (BindingData* data = targetOf(*this, "setVec2")) {
        writeVec2Constant(*data, *layoutGraph, name, vec);
    }
}

void NativeSetter::setFloat(const std::string& name, float v) {
    if (BindingData* data = targetOf(*this, "setFloat")) {
        writeFloatConstant(*data, *layoutGraph, name, v);
    }
}

void NativeSetter::setArrayBuffer(const std::string& name, const ArrayBuffer* arrayBuffer) {
    if (BindingData* data = targetOf(*this, "setArrayBuffer")) {
        writeArrayBufferConstant(*data, *layoutGraph, name, arrayBuffer);
    }
}

void NativeSetter::setBuffer(const std::string& name, gfx::Buffer* buffer) {
    if (BindingData* data = targetOf(*this, "setBuffer")) {
        bindBufferByName(*data, *layoutGraph, name, buffer);
    }
}

void NativeSetter::setTexture(const std::string& name, gfx::Texture* texture) {
    if (BindingData* data = targetOf(*this, "setTexture")) {
        bindTextureByName(*data, *layoutGraph, name, texture);
    }
}

void NativeSetter::setSampler(const std::string& name, gfx::Sampler* sampler) {
    if (BindingData* data = targetOf(*this, "setSampler")) {
        bindSamplerByName(*data, *layoutGraph, name, sampler);
    }
}

void NativeSetter::setBuiltinCameraConstants(const scene::Camera* camera) {
    constexpr const char* OPERATION = "setBuiltinCameraConstants";
    BindingData* data = targetOf(*this, OPERATION);
    if (data == nullptr) return;
    KS_FAIL_IF(camera == nullptr, , "%s refused: no camera", OPERATION);
    const pipeline::PipelineSceneData* sceneData = sceneDataOf(*this, OPERATION);
    if (sceneData == nullptr) return;
    const scene::RenderScene* scene = camera->getScene();
    writeCameraConstants(camera, *layoutGraph, *sceneData,
                         scene != nullptr ? scene->getMainLight() : nullptr, *data);
}

void NativeSetter::setBuiltinDirectionalLightConstants(const scene::DirectionalLight* light,
                                                       const scene::Camera* /*camera*/) {
    constexpr const char* OPERATION = "setBuiltinDirectionalLightConstants";
    BindingData* data = targetOf(*this, OPERATION);
    if (data == nullptr) return;
    KS_FAIL_IF(light == nullptr, , "%s refused: no light", OPERATION);
    const pipeline::PipelineSceneData* sceneData = sceneDataOf(*this, OPERATION);
    if (sceneData == nullptr) return;
    writeMainLightShadowConstants(deviceOf(*this), *layoutGraph, *sceneData, light, *data);
}

void NativeSetter::setBuiltinSphereLightConstants(const scene::SphereLight* light,
                                                  const scene::Camera* camera) {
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

void NativeSetter::setBuiltinRangedDirectionalLightConstants(
    const scene::RangedDirectionalLight* /*light*/, const scene::Camera* /*camera*/) {
    // Ranged directional lights have no shadow constants: nothing to write.
}

void NativeSetter::setBuiltinDirectionalLightFrustumConstants(const scene::Camera* camera,
                                                              const scene::DirectionalLight* light,
                                                              uint32_t csmLevel) {
    constexpr const char* OPERATION = "setBuiltinDirectionalLightFrustumConstants";
    BindingData* data = targetOf(*this, OPERATION);
    if (data == nullptr) return;
    KS_FAIL_IF(camera == nullptr || light == nullptr, , "%s refused: no camera or no light",
               OPERATION);
    KS_FAIL_IF(csmLevel >= MAX_CASCADES, , "%s refused: cascade level %u is not below %u",
               OPERATION, csmLevel, MAX_CASCADES);
    const pipeline::PipelineSceneData* sceneData = sceneDataOf(*this, OPERATION);
    if (sceneData == nullptr) return;
    const scene::Shadows* shadows = sceneData->getShadows();
    const bool castsShadowMaps = shadows != nullptr && shadows->isEnabled() &&
                                 shadows->getType() == scene::Shadows::TYPE_SHADOW_MAP &&
                                 light->isShadowEnabled();
    // Its layers are computed from its node: without one there is nothing to write from.
    KS_FAIL_IF(castsShadowMaps && light->getNode() == nullptr, ,
               "%s refused: the shadow-casting light has no node", OPERATION);
    const CameraShadowLayers* layers = dynamic_cast<NativePipeline*>(pipelineRuntime) != nullptr
                                           ? getCameraShadowLayers(pipelineRuntime, camera, light)
                                           : nullptr;
    writeLightFrustumConstants(deviceOf(*this), *layoutGraph, *sceneData, layers, light, csmLevel,
                               *data);
}

void NativeSetter::setBuiltinSpotLightFrustumConstants(const scene::SpotLight* light) {
    constexpr const char* OPERATION = "setBuiltinSpotLightFrustumConstants";
    BindingData* data = targetOf(*this, OPERATION);
    if (data == nullptr) return;
    KS_FAIL_IF(light == nullptr, , "%s refused: no light", OPERATION);
    const pipeline::PipelineSceneData* sceneData = sceneDataOf(*this, OPERATION);
    if (sceneData == nullptr) return;
    const scene::Shadows* shadows = sceneData->getShadows();
    KS_FAIL_IF(shadows != nullptr && shadows->isEnabled() && light->isShadowEnabled() &&
                   light->getNode() == nullptr,
               , "%s refused: the shadow-casting light has no node", OPERATION);
    writeLightFrustumConstants(deviceOf(*this), *layoutGraph, *sceneData, nullptr, light, 0, *data);
}

} // namespace ks::render
