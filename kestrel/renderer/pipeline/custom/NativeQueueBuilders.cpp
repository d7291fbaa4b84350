#include "kestrel/renderer/pipeline/custom/NativeBuilders.h"

#include "kestrel/scene/Light.h"

// The queue and scene builders record nothing yet; their recording comes with the scenes.
namespace ks::render {

void NativeRenderQueueBuilder::addSceneOfCamera(const scene::Camera* /*camera*/,
                                                const LightInfo& /*light*/,
                                                SceneFilterFlags /*flags*/) {}
SceneBuilder* NativeRenderQueueBuilder::addScene(const scene::Camera* /*camera*/,
                                                 SceneFilterFlags /*flags*/,
                                                 scene::Light* /*light*/,
                                                 scene::RenderScene* /*scene*/) {
    return nullptr;
}
void NativeRenderQueueBuilder::addFullscreenQuad(Material* /*material*/, uint32_t /*passID*/,
                                                 SceneFilterFlags /*flags*/) {}
void NativeRenderQueueBuilder::addCameraQuad(const scene::Camera* /*camera*/,
                                             Material* /*material*/, uint32_t /*passID*/,
                                             SceneFilterFlags /*flags*/) {}
void NativeRenderQueueBuilder::clearRenderTarget(const std::string& /*name*/,
                                                 const gfx::Color& /*color*/) {}
void NativeRenderQueueBuilder::setViewport(const gfx::Viewport& /*viewport*/) {}
void NativeRenderQueueBuilder::addCustomCommand(const std::string& /*customBehavior*/) {}

void NativeSceneBuilder::useLightFrustum(IntrusivePtr<scene::Light> /*light*/,
                                         uint32_t /*csmLevel*/,
                                         const scene::Camera* /*optCamera*/) {}

} // namespace ks::render
