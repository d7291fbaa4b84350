/*
 * Lays out the frame, camera and shadow values that shaders read as uniform blocks, first in float
 * arrays on the CPU and then in GPU buffers. Activation creates the buffers and binds them to the
 * pipeline's descriptor set, so it has to come before the update calls, which do nothing useful
 * without a pipeline or camera buffer. Each update runs the matching fill function over an array
 * kept in the object and then uploads that array. The fill functions write through the pointer
 * they are given and leave members they have no source for untouched, so earlier values persist
 * there. The main light's shadows and the per-light shadows share one array, so a fill must be
 * followed by its upload before the next fill.
 */
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"

#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/detail/BlockWriting.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/ReflectionProbeManager.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SpotLight.h"

#include <cmath>
#include <cstring>

namespace ks::pipeline {

namespace {

using namespace detail;

uint8_t combineSignY = 0; // process-wide, written by activate

// Buffer sizes are in bytes while the offsets below count 4-byte floats: offset 96, the camera
// position, lies at byte 384.
constexpr uint32_t GLOBAL_BYTES = PipelineUBO::GLOBAL_FLOATS * 4;
constexpr uint32_t SHADOW_BYTES = PipelineUBO::SHADOW_FLOATS * 4;
constexpr uint32_t CSM_BYTES = PipelineUBO::CSM_FLOATS * 4;
constexpr float PI = 3.14159265358979323846F;

// Float offsets of the camera block's members.
constexpr uint32_t MAT_VIEW = 0;
constexpr uint32_t MAT_VIEW_INV = 16;
constexpr uint32_t MAT_PROJ = 32;
constexpr uint32_t MAT_PROJ_INV = 48;
constexpr uint32_t MAT_VIEW_PROJ = 64;
constexpr uint32_t MAT_VIEW_PROJ_INV = 80;
constexpr uint32_t CAMERA_POS = 96;
constexpr uint32_t SURFACE_TRANSFORM = 100;
constexpr uint32_t SCREEN_SCALE = 104;
constexpr uint32_t EXPOSURE = 108;
constexpr uint32_t MAIN_LIT_DIR = 112;
constexpr uint32_t MAIN_LIT_COLOR = 116;
constexpr uint32_t AMBIENT_SKY = 120;
constexpr uint32_t AMBIENT_GROUND = 124;
constexpr uint32_t FOG_COLOR = 128;
constexpr uint32_t FOG_BASE = 132;
constexpr uint32_t FOG_ADD = 136;
constexpr uint32_t NEAR_FAR = 140;
constexpr uint32_t VIEW_PORT = 144;

// Float offsets of the cascade block's arrays (four entries each).
constexpr uint32_t CSM_VIEW_DIR0 = 0;
constexpr uint32_t CSM_VIEW_DIR1 = 16;
constexpr uint32_t CSM_VIEW_DIR2 = 32;
constexpr uint32_t CSM_ATLAS = 48;
constexpr uint32_t MAT_CSM_VIEW_PROJ = 64;
constexpr uint32_t CSM_PROJ_DEPTH_INFO = 128;
constexpr uint32_t CSM_PROJ_INFO = 144;
constexpr uint32_t CSM_SPLITS_INFO = 160;

// Both bits are needed: shaders read the buffers as uniforms, and command buffer uploads copy into
// them.
constexpr uint32_t UNIFORM_TRANSFER_DST = 18; // uniform | transfer destination

// Null when there is no pipeline or it has no command buffers. Callers then skip the upload, and
// the new values stay in the CPU array until a later upload.
gfx::CommandBuffer* commandBufferOf(RenderPipeline* pipeline) {
    if (!pipeline || pipeline->getCommandBuffers().empty()) return nullptr;
    return pipeline->getCommandBuffers()[0];
}

// A flag for the shader: 0 when the device can use a 32-bit float red texture for shadow depth, 1
// when depth has to be packed into another format. The pipeline is dereferenced unchecked, so
// callers first make sure it exists.
float packingOf(const RenderPipeline* pipeline) {
    return supportsR32FloatTexture(pipeline->getDevice()) ? 0.0F : 1.0F;
}

// Projection depth and scale terms of a shadow camera.
void putProjection(float* out, uint32_t depthAt, uint32_t infoAt, const Mat4& p) {
    // Elements 10, 14, 11 and 15 are the terms that turn a view-space z into clip z and w, so a
    // shader can work with depth without the whole matrix.
    put4(out, depthAt, p.m[10], p.m[14], p.m[11], p.m[15]);
    // The reciprocals spare the shader a division when it goes back from projected x and y to view
    // space. Elements 0 and 5 must not be zero.
    put4(out, infoAt, p.m[0], p.m[5], 1.0F / p.m[0], 1.0F / p.m[5]);
}

// The fixed-area and single-layer cases, shared by the main light and the per-light form.
void putSingleLayer(const scene::DirectionalLight* light, const scene::Shadows* shadows,
                    const ShadowTransformInfo* layer, float near, float far, float mode,
                    float packing, float* out) {
    (void)shadows;
    // The matrices come from the layer, while near, far and mode are passed in because they differ
    // by case: a fixed area uses the light's own range, a single layer 0.1 up to the shadow
    // camera's far distance, a cascade its split range.
    putMat(out, MAT_LIGHT_VIEW, layer->getMatShadowView());
    putMat(out, MAT_LIGHT_VIEW_PROJ, layer->getMatShadowViewProj());
    putProjection(out, SHADOW_PROJ_DEPTH_INFO, SHADOW_PROJ_INFO, layer->getMatShadowProj());
    // Saturation is stored inverted: a light with saturation 0.75 gives 0.25 here.
    put4(out, SHADOW_NFLS_INFO, near, far, 0.0F, 1.0F - light->getShadowSaturation());
    // The first component tells the light kinds apart, 0 for directional and 2 for spot. The last
    // is the mode: 0 for a fixed area, 1 for a single layer, otherwise the number of cascade
    // levels.
    put4(out, SHADOW_LPNN_INFO, 0.0F, packing, light->getShadowNormalBias(), mode);
}

// Kept apart from putSingleLayer because the multi-cascade case needs these values too. Planar
// shadows use the same four floats for other data, so one block holds either the map's size,
// filter and bias or the plane bias.
void putMapInfo(const scene::DirectionalLight* light, const scene::Shadows* shadows, float* out) {
    const Vec2& size = shadows->getShadowMapSize();
    put4(out, SHADOW_WHPB_INFO, size.x, size.y, static_cast<float>(light->getShadowPcf()),
         light->getShadowBias());
}

} // namespace

PipelineUBO::~PipelineUBO() { destroy(); }

// Rounds the camera block up to a multiple of the device's offset alignment, so that several
// cameras can sit in one buffer at valid offsets. For a block of 592 bytes and an alignment of
// 256, 591 / 256 is 2, plus 1 is 3, giving 768. An exact multiple stays as it is because of the
// subtracted 1, and an alignment of 0 counts as 1 to avoid dividing by zero.
uint32_t PipelineUBO::alignedCameraUBOSize(uint32_t uboOffsetAlignment) {
    const uint32_t alignment = uboOffsetAlignment == 0 ? 1 : uboOffsetAlignment;
    return alignment * ((CAMERA_BYTES - 1) / alignment + 1);
}

// Zero until a device has been activated. With several instances the value is that of the latest
// activation, since they share one variable.
uint8_t PipelineUBO::getCombineSignY() { return combineSignY; }

void PipelineUBO::activate(gfx::Device* device, RenderPipeline* pipeline) {
    _device = device;
    _pipeline = pipeline;
    // Clearing the flag lets the first shadow update after activation upload once even with
    // shadows disabled, so the new buffers receive contents.
    _shadowUBOUpdated = false;
    if (!device) return;
    const gfx::DeviceCaps& caps = device->getCapabilities();
    // Maps a sign of -1 to 0 and of 1 to 1. The clip sign becomes bit 0 and the screen sign bit 1,
    // so clip -1 with screen 1 gives 2, and both at 1 give 3.
    const auto clipBit = static_cast<uint8_t>(caps.clipSpaceSignY * 0.5F + 0.5F);
    const auto screenBit = static_cast<uint8_t>(caps.screenSpaceSignY * 0.5F + 0.5F);
    combineSignY = static_cast<uint8_t>((screenBit << 1U) | clipBit);
    _alignedCameraUBOSize = alignedCameraUBOSize(caps.uboOffsetAlignment);

    gfx::DescriptorSet* globalSet = pipeline ? pipeline->getDescriptorSet() : nullptr;
    const auto usage = static_cast<gfx::BufferUsageBit>(UNIFORM_TRANSFER_DST);
    // Host visibility is asked for where the code writes with Buffer::update directly, which is
    // the global and camera buffers. The shadow and cascade buffers are device memory only and are
    // filled through the command buffer.
    const auto hostVisible = gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST;

    IntrusivePtr<gfx::Buffer> global =
        device->createBuffer({usage, hostVisible, GLOBAL_BYTES, GLOBAL_BYTES});
    if (globalSet) globalSet->bindBuffer(UBOGlobal::get().binding, global.get(), 0);
    _ubos.push_back(global);

    IntrusivePtr<gfx::Buffer> camera =
        device->createBuffer({usage, hostVisible, _alignedCameraUBOSize, _alignedCameraUBOSize});
    // Borrowed pointer: the reference pushed to _ubos keeps the buffer alive, so the two must be
    // dropped together, as destroy does.
    _cameraBuffer = camera.get();
    _ubos.push_back(camera);
    // The CPU copy mirrors the whole buffer, padding included, because uploads pass the buffer's
    // full size and read that many bytes from here.
    _cameraUBOs.assign(_alignedCameraUBOSize / 4, 0.0F);

    // Descriptors get a view of exactly one block, not the whole buffer, since the buffer may grow
    // to hold a padded slot for each camera.
    IntrusivePtr<gfx::Buffer> view = device->createBuffer({_cameraBuffer, 0, CAMERA_BYTES});
    _cameraBufferView = view.get();
    if (globalSet) globalSet->bindBuffer(UBOCamera::get().binding, view.get(), 0);
    _ubos.push_back(view);

    IntrusivePtr<gfx::Buffer> shadow =
        device->createBuffer({usage, gfx::MemoryUsageBit::DEVICE, SHADOW_BYTES, SHADOW_BYTES});
    if (globalSet) globalSet->bindBuffer(UBOShadow::get().binding, shadow.get(), 0);
    _ubos.push_back(shadow);

    IntrusivePtr<gfx::Buffer> csm =
        device->createBuffer({usage, gfx::MemoryUsageBit::DEVICE, CSM_BYTES, CSM_BYTES});
    if (globalSet) globalSet->bindBuffer(UBOCSM::get().binding, csm.get(), 0);
    _ubos.push_back(csm);
}

// Can be called again without harm, as the list is empty after the first call; the destructor
// relies on this when the owner has already called it. The two camera pointers are reset because
// they point at buffers released here, and the camera updates test _cameraBuffer before using it.
void PipelineUBO::destroy() {
    for (auto& buffer : _ubos) {
        if (buffer) buffer->destroy();
    }
    _ubos.clear();
    _cameraBuffer = nullptr;
    _cameraBufferView = nullptr;
}

void PipelineUBO::updateGlobalBlock(scene::Camera* camera) {
    gfx::DescriptorSet* globalSet = _pipeline ? _pipeline->getDescriptorSet() : nullptr;
    if (!globalSet) return;
    globalSet->update();
    fillGlobalBlock(camera, _globalUBO.data());
    const uint32_t binding = UBOGlobal::get().binding;
    // The buffer is fetched back from the descriptor set by binding, so the upload goes to
    // whatever is bound there now, not necessarily the one activate created.
    gfx::Buffer* buffer = globalSet->getBuffer(binding);
    if (buffer) buffer->update(_globalUBO.data(), GLOBAL_BYTES);
    // The manager keeps its own descriptor bindings, so it is given the same buffer and then
    // updated to make the binding take effect.
    if (GlobalDSManager* manager = _pipeline->getGlobalDSManager()) {
        manager->bindBuffer(binding, buffer);
        manager->update();
    }
}

void PipelineUBO::updateCameraBlock(scene::Camera* camera) {
    updateCameraBlock(camera, camera ? camera->getScene() : nullptr);
}

// Writes the first slot, whichever camera is passed. The scene is a separate argument so that a
// camera can be drawn with the main light of a scene other than its own.
void PipelineUBO::updateCameraBlock(scene::Camera* camera, const scene::RenderScene* scene) {
    if (!_cameraBuffer || !camera) return;
    fillCameraBlock(_pipeline, _cameraUBOs.data(), camera, scene);
    if (gfx::CommandBuffer* cmd = commandBufferOf(_pipeline)) {
        // The upload covers the whole buffer, so slots filled earlier by updateCameraBlocks are
        // sent again from the CPU copy.
        cmd->updateBuffer(_cameraBuffer, _cameraUBOs.data(), _cameraBuffer->getSize());
    }
}

// Gives each camera the slot of its index in one shared buffer and uploads them all at once. The
// buffer grows when needed and does not shrink, so a shorter list later leaves old data in the
// slots behind it.
void PipelineUBO::updateCameraBlocks(GlobalDSManager* manager,
                                     const std::vector<scene::Camera*>& cameras) {
    if (!_cameraBuffer || !_device) return;
    const auto required = static_cast<uint32_t>(_alignedCameraUBOSize * cameras.size());
    if (_cameraBuffer->getSize() < required) {
        _cameraBuffer->resize(required);
        // Must grow along with the buffer: the upload at the end reads getSize() bytes from this
        // vector.
        _cameraUBOs.resize(required / 4, 0.0F);
        // The old view was made before the resize, so it is destroyed and taken off the list
        // before a new one replaces it. The loop must stop after the erase, which invalidates the
        // iterator.
        for (auto it = _ubos.begin(); it != _ubos.end(); ++it) {
            if (it->get() == _cameraBufferView) {
                (*it)->destroy();
                _ubos.erase(it);
                break;
            }
        }
        IntrusivePtr<gfx::Buffer> view = _device->createBuffer({_cameraBuffer, 0, CAMERA_BYTES});
        _cameraBufferView = view.get();
        // Descriptor sets held by the manager would otherwise keep pointing at the destroyed view.
        if (manager) manager->bindBuffer(UBOCamera::get().binding, view.get());
        _ubos.push_back(view);
    }
    for (size_t i = 0; i < cameras.size(); ++i) {
        // A null camera keeps its slot, with its former contents, so the indices of the cameras
        // after it do not shift.
        if (!cameras[i]) continue;
        // Slots are counted in floats here: with an aligned size of 768 bytes, camera 2 starts at
        // float 384, which is byte 1536.
        fillCameraBlock(_pipeline, _cameraUBOs.data() + i * (_alignedCameraUBOSize / 4), cameras[i],
                        cameras[i]->getScene());
    }
    _cameraBuffer->update(_cameraUBOs.data(), _cameraBuffer->getSize());
    // Drawing starts again from the first camera's slot.
    _currentCameraUBOOffset = 0;
}

void PipelineUBO::updateShadowBlock(scene::Camera* camera) {
    if (!_pipeline || !camera) return;
    PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    const scene::Shadows* shadows = sceneData ? sceneData->getShadows() : nullptr;
    // With shadows absent or disabled one pass is enough, because fillShadowBlock then writes
    // nothing new. With shadows enabled every call goes on, as light and cascade data may change
    // from frame to frame.
    if ((!shadows || !shadows->isEnabled()) && _shadowUBOUpdated) return;
    _shadowUBOUpdated = true;

    gfx::DescriptorSet* globalSet = _pipeline->getDescriptorSet();
    const scene::RenderScene* scene = camera->getScene();
    const scene::DirectionalLight* mainLight = scene ? scene->getMainLight() : nullptr;
    if (mainLight && shadows && shadows->getType() == scene::Shadows::TYPE_SHADOW_MAP &&
        globalSet) {
        // The shadow map is looked up by light. If the light has no framebuffer yet, or one
        // without a color texture, the texture bound before stays in place.
        const auto& framebuffers = sceneData->getShadowFramebufferMap();
        const auto found = framebuffers.find(mainLight);
        if (found != framebuffers.end() && found->second) {
            const auto& textures = found->second->getColorTextures();
            if (!textures.empty() && textures[0]) {
                globalSet->bindTexture(SHADOWMAP::get().binding, textures[0], 0);
            }
        }
    }
    // The texture binding above comes before the set's update below, so that one update covers it.
    fillShadowBlock(_pipeline, _shadowUBO.data(), _csmUBO.data(), camera);
    if (!globalSet) return;
    globalSet->update();
    if (gfx::CommandBuffer* cmd = commandBufferOf(_pipeline)) {
        if (gfx::Buffer* buffer = globalSet->getBuffer(UBOShadow::get().binding)) {
            cmd->updateBuffer(buffer, _shadowUBO.data(), SHADOW_BYTES);
        }
        if (gfx::Buffer* buffer = globalSet->getBuffer(UBOCSM::get().binding)) {
            cmd->updateBuffer(buffer, _csmUBO.data(), CSM_BYTES);
        }
    }
}

// Per-light counterpart of updateShadowBlock, writing to the caller's descriptor set. It reuses
// _shadowUBO, so members that this light's branch does not write still hold what the previous fill
// left.
void PipelineUBO::updateLightShadowBlock(gfx::DescriptorSet* descriptorSet,
                                         const scene::Light* light, uint32_t level) {
    if (!_pipeline || !descriptorSet) return;
    fillLightShadowBlock(_pipeline, _shadowUBO.data(), light, level);
    descriptorSet->update();
    if (gfx::CommandBuffer* cmd = commandBufferOf(_pipeline)) {
        if (gfx::Buffer* buffer = descriptorSet->getBuffer(UBOShadow::get().binding)) {
            cmd->updateBuffer(buffer, _shadowUBO.data(), SHADOW_BYTES);
        }
    }
}

void PipelineUBO::fillGlobalBlock(const scene::Camera* camera, float* out) {
    // Without a camera or window the frame constants are computed for a size of 0 by 0.
    const scene::RenderWindow* window = camera ? camera->getWindow() : nullptr;
    const FrameConstants frame =
        computeFrameConstants(window ? window->getWidth() : 0, window ? window->getHeight() : 0,
                              FrameConstantsWriter::CLASSIC_GLOBAL_BLOCK);
    // The block is made of groups of four floats: time at 0, screen size at 4, native size at 8,
    // probe count at 12 and debug view mode at 16. Floats 13 to 15 are not written.
    std::memcpy(out, frame.time.data(), sizeof(frame.time));
    std::memcpy(out + 4, frame.screenSize.data(), sizeof(frame.screenSize));
    std::memcpy(out + 8, frame.nativeSize.data(), sizeof(frame.nativeSize));
    // getMaxProbeId answers -1 without probes, so the count is 0 then.
    out[12] = static_cast<float>(scene::ReflectionProbeManager::getInstance()->getMaxProbeId() + 1);
    std::memcpy(out + 16, frame.debugViewMode.data(), sizeof(frame.debugViewMode));
}

// Takes everything from its arguments except combineSignY, so a device must have been activated
// for that component to be right. The camera must not be null, and its exposure must not be 0
// because the reciprocal is stored too. A missing pipeline or scene data means a shading scale of
// 1, no HDR and no sky or fog values.
void PipelineUBO::fillCameraBlock(const RenderPipeline* pipeline, float* out,
                                  const scene::Camera* camera, const scene::RenderScene* scene) {
    const PipelineSceneData* sceneData = pipeline ? pipeline->getPipelineSceneData() : nullptr;
    const float s = sceneData ? sceneData->getShadingScale() : 1.0F;
    const float exposure = camera->getExposure();
    const bool hdr = sceneData && sceneData->isHDR();
    const scene::RenderWindow* window = camera->getWindow();
    const auto w = static_cast<float>(window ? window->getWidth() : 0);
    const auto h = static_cast<float>(window ? window->getHeight() : 0);

    putMat(out, MAT_VIEW, camera->getMatView());
    Node* node = camera->getNode();
    // The camera node's world matrix is already the inverse of the view, so no inversion is needed
    // here.
    putMat(out, MAT_VIEW_INV, node ? node->getWorldMatrix() : Mat4());
    putMat(out, MAT_PROJ, camera->getMatProj());
    putMat(out, MAT_PROJ_INV, camera->getMatProjInv());
    putMat(out, MAT_VIEW_PROJ, camera->getMatViewProj());
    putMat(out, MAT_VIEW_PROJ_INV, camera->getMatViewProjInv());
    const Vec3& position = camera->getPosition();
    // The fourth component is unused by the position, so it carries the device's clip and screen
    // signs for the shader.
    put4(out, CAMERA_POS, position.x, position.y, position.z, static_cast<float>(combineSignY));

    const scene::Skybox* skybox = sceneData ? sceneData->getSkybox() : nullptr;
    // Skybox rotation is in degrees. Cosine and sine are computed once here, so the shader can
    // rotate a direction without trigonometry: 90 degrees gives about 0 and 1.
    const float angle = (skybox ? skybox->getRotationAngle() : 0.0F) * PI / 180.0F;
    put4(out, SURFACE_TRANSFORM, static_cast<float>(camera->getSurfaceTransform()),
         static_cast<float>(camera->getCameraUsage()), std::cos(angle), std::sin(angle));
    put4(out, SCREEN_SCALE, s, s, 1.0F / s, 1.0F / s);
    put4(out, EXPOSURE, exposure, 1.0F / exposure, hdr ? 1.0F : 0.0F,
         1.0F / scene::Camera::getStandardExposureValue());

    const scene::DirectionalLight* mainLight = scene ? scene->getMainLight() : nullptr;
    const scene::Shadows* shadows = sceneData ? sceneData->getShadows() : nullptr;
    if (mainLight) {
        const bool shadowMap = mainLight->isShadowEnabled() && shadows &&
                               shadows->getType() == scene::Shadows::TYPE_SHADOW_MAP;
        const Vec3& dir = mainLight->getDirection();
        // The w component tells the shader whether the main light has a shadow map. Planar shadows
        // leave it at 0.
        put4(out, MAIN_LIT_DIR, dir.x, dir.y, dir.z, shadowMap ? 1.0F : 0.0F);
        Vec3 color = mainLight->getColor();
        if (mainLight->isUseColorTemperature()) {
            const Vec3& t = mainLight->getColorTemperatureRGB();
            // Color temperature acts as a tint, multiplied into the light color channel by
            // channel.
            color = Vec3(color.x * t.x, color.y * t.y, color.z * t.z);
        }
        // HDR brightness is scaled by the exposure on the CPU, so the shader gets a value that is
        // already exposed. The LDR value is used as it is.
        put4(out, MAIN_LIT_COLOR, color.x, color.y, color.z,
             hdr ? exposure * mainLight->getIlluminanceHDR() : mainLight->getIlluminanceLDR());
    } else {
        // Without a main light the direction is still a unit vector, so normalizing it in a shader
        // cannot divide by zero; the black color removes its contribution.
        put4(out, MAIN_LIT_DIR, 0.0F, 0.0F, 1.0F, 0.0F);
        put4(out, MAIN_LIT_COLOR, 0.0F, 0.0F, 0.0F, 0.0F);
    }

    if (scene::Ambient* ambient = sceneData ? sceneData->getAmbient() : nullptr) {
        Vec4 sky = hdr ? ambient->getSkyColorHDR() : ambient->getSkyColorLDR();
        // The illuminance travels in the w of the sky color and gets the same exposure treatment
        // as the main light.
        sky.w = hdr ? exposure * ambient->getSkyIllumHDR() : ambient->getSkyIllumLDR();
        put4(out, AMBIENT_SKY, sky);
        // Filling the block also changes scene data: the ambient object takes over the color with
        // its exposed w, so this function is more than a read of the scene.
        ambient->setSkyColor(sky);
        const Vec4& ground = hdr ? ambient->getGroundAlbedoHDR() : ambient->getGroundAlbedoLDR();
        put4(out, AMBIENT_GROUND, ground.x, ground.y, ground.z,
             static_cast<float>(ambient->getMipmapCount()));
    }

    if (const scene::Fog* fog = sceneData ? sceneData->getFog() : nullptr) {
        const Vec4& color = fog->getColorArray();
        put4(out, FOG_COLOR, color.x, color.y, color.z, color.z);
        out[FOG_BASE] = fog->getFogStart();
        out[FOG_BASE + 1] = fog->getFogEnd();
        out[FOG_BASE + 2] = fog->getFogDensity();
        out[FOG_ADD] = fog->getFogTop();
        out[FOG_ADD + 1] = fog->getFogRange();
        out[FOG_ADD + 2] = fog->getFogAtten();
    }

    out[NEAR_FAR] = camera->getNearClip();
    out[NEAR_FAR + 1] = camera->getFarClip();
    out[NEAR_FAR + 2] = camera->getClipSpaceMinz();

    const auto& vp = camera->getViewport();
    // The viewport is stored as fractions of the window and converted to scaled pixels. With a
    // shading scale of 0.5, a window 1920 wide and a viewport width of 0.5, the result is 480.
    put4(out, VIEW_PORT, s * w * vp.x, s * h * vp.y, s * w * vp.width, s * h * vp.height);
}

void PipelineUBO::fillPlanarShadowPlane(const scene::Shadows* shadows, float* shadowOut) {
    const Vec3& n = shadows->getNormal();
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // Normalizes by hand so that a zero normal yields zeros and not a division by zero. A normal
    // of (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    const float scale = length > 0.0F ? 1.0F / length : 0.0F;
    // The plane is stored with a negated distance, so for a point p on it dot(n, p) + w is 0.
    put4(shadowOut, PLANAR_ND_INFO, n.x * scale, n.y * scale, n.z * scale, -shadows->getDistance());
    put4(shadowOut, SHADOW_WHPB_INFO, 0.0F, 0.0F, 0.0F, shadows->getPlaneBias());
}

void PipelineUBO::fillShadowBlock(const RenderPipeline* pipeline, float* shadowOut, float* csmOut,
                                  const scene::Camera* camera) {
    const PipelineSceneData* sceneData = pipeline ? pipeline->getPipelineSceneData() : nullptr;
    const scene::Shadows* shadows = sceneData ? sceneData->getShadows() : nullptr;
    const scene::RenderScene* scene = camera ? camera->getScene() : nullptr;
    const scene::DirectionalLight* mainLight = scene ? scene->getMainLight() : nullptr;
    // A main light is required even for planar shadows. On this return both arrays keep their
    // former contents, the shadow color included.
    if (!shadows || !shadows->isEnabled() || !mainLight) return;

    if (shadows->getType() == scene::Shadows::TYPE_PLANAR) {
        fillPlanarShadowPlane(shadows, shadowOut);
    } else if (shadows->getType() == scene::Shadows::TYPE_SHADOW_MAP &&
               mainLight->isShadowEnabled()) {
        const CSMLayers* layers = sceneData->getCSMLayers();
        const float packing = packingOf(pipeline);
        const uint32_t levels = mainLight->getCSMLevel();
        if (mainLight->isShadowFixedArea()) {
            // A fixed area is tested first, so it overrides the cascade level count. This case and
            // the next use the special layer and leave the cascade array alone.
            putSingleLayer(mainLight, shadows, layers->getSpecialLayer(),
                           mainLight->getShadowNear(), mainLight->getShadowFar(), 0.0F, packing,
                           shadowOut);
        } else if (levels == 1 || !sceneData->getCSMSupported()) {
            const ShadowTransformInfo* layer = layers->getSpecialLayer();
            putSingleLayer(mainLight, shadows, layer, 0.1F, layer->getShadowCameraFar(), 1.0F,
                           packing, shadowOut);
        } else {
            const float width = shadows->getShadowMapSize().x;
            const uint32_t pcf = mainLight->getShadowPcf();
            // Filter radius as a fraction of half the map width, for PCF settings 1 to 3. Setting
            // 2 on a map 2048 wide gives 2 / 1024, about 0.00195; setting 0 or one above 3 gives
            // 0.
            const float texelFactor =
                (pcf >= 1 && pcf <= 3) ? static_cast<float>(pcf) / (width * 0.5F) : 0.0F;
            // Bounded by MAX_LEVELS as well as by the light's level count, since the arrays in the
            // cascade block have a fixed number of entries. A missing layer leaves its entry
            // unchanged.
            for (uint32_t i = 0; i < levels && i < CSMLayers::MAX_LEVELS; ++i) {
                const CSMLayerInfo* layer = layers->getLayer(i);
                if (!layer) continue;
                const Mat4& v = layer->getMatShadowView();
                // The three direction vectors take the rotation part of the view matrix and leave
                // out its translation. That frees the fourth components for the texel factor, the
                // split's near distance and its far distance.
                put4(csmOut, CSM_VIEW_DIR0 + i * 4, v.m[0], v.m[4], v.m[8], texelFactor);
                put4(csmOut, CSM_VIEW_DIR1 + i * 4, v.m[1], v.m[5], v.m[9],
                     layer->getSplitCameraNear());
                put4(csmOut, CSM_VIEW_DIR2 + i * 4, v.m[2], v.m[6], v.m[10],
                     layer->getSplitCameraFar());
                put4(csmOut, CSM_ATLAS + i * 4, layer->getCSMAtlas());
                putMat(csmOut, MAT_CSM_VIEW_PROJ + i * 16, layer->getMatShadowViewProj());
                putProjection(csmOut, CSM_PROJ_DEPTH_INFO + i * 4, CSM_PROJ_INFO + i * 4,
                              layer->getMatShadowProj());
            }
            put4(csmOut, CSM_SPLITS_INFO, mainLight->getCSMTransitionRange(), 0.0F, 0.0F, 0.0F);
            // These values cover the whole shadow range; the limits of each split are in the
            // cascade array.
            put4(shadowOut, SHADOW_NFLS_INFO, 0.1F, mainLight->getShadowDistance(), 0.0F,
                 1.0F - mainLight->getShadowSaturation());
            put4(shadowOut, SHADOW_LPNN_INFO, 0.0F, packing, mainLight->getShadowNormalBias(),
                 static_cast<float>(levels));
        }
        putMapInfo(mainLight, shadows, shadowOut);
    }
    put4(shadowOut, SHADOW_COLOR, shadows->getShadowColor4f());
}

// Fills the shadow block for one light of either kind. For a directional light with cascades,
// level picks the layer, whose matrices go in as if it were a single map; the other directional
// cases ignore level. Light types other than directional and spot get the shadow color and nothing
// else.
void PipelineUBO::fillLightShadowBlock(const RenderPipeline* pipeline, float* shadowOut,
                                       const scene::Light* light, uint32_t level) {
    const PipelineSceneData* sceneData = pipeline ? pipeline->getPipelineSceneData() : nullptr;
    const scene::Shadows* shadows = sceneData ? sceneData->getShadows() : nullptr;
    if (!shadows || !light) return;
    const float packing = packingOf(pipeline);
    if (light->getType() == scene::LightType::DIRECTIONAL) {
        const auto* directional = static_cast<const scene::DirectionalLight*>(light);
        if (directional->isShadowEnabled() && shadows->isEnabled() &&
            shadows->getType() == scene::Shadows::TYPE_SHADOW_MAP) {
            const CSMLayers* layers = sceneData->getCSMLayers();
            const uint32_t levels = directional->getCSMLevel();
            if (directional->isShadowFixedArea()) {
                putSingleLayer(directional, shadows, layers->getSpecialLayer(),
                               directional->getShadowNear(), directional->getShadowFar(), 0.0F,
                               packing, shadowOut);
            } else if (levels == 1 || !sceneData->getCSMSupported()) {
                const ShadowTransformInfo* layer = layers->getSpecialLayer();
                putSingleLayer(directional, shadows, layer, 0.1F, layer->getShadowCameraFar(), 1.0F,
                               packing, shadowOut);
            } else if (const CSMLayerInfo* layer = layers->getLayer(level)) {
                // Near and far are those of this split alone, while the mode still carries the
                // total number of levels.
                putSingleLayer(directional, shadows, layer, layer->getSplitCameraNear(),
                               layer->getSplitCameraFar(), static_cast<float>(levels), packing,
                               shadowOut);
            }
            putMapInfo(directional, shadows, shadowOut);
        }
    } else if (light->getType() == scene::LightType::SPOT) {
        const auto* spot = static_cast<const scene::SpotLight*>(light);
        if (spot->isShadowEnabled() && shadows->isEnabled()) {
            Mat4 view;
            // The inverse of the node's world matrix takes world space to light space. A light
            // without a node keeps the default matrix.
            if (Node* node = spot->getNode()) view = node->getWorldMatrix().inverted();
            putMat(shadowOut, MAT_LIGHT_VIEW, view);
            const gfx::DeviceCaps& caps = pipeline->getDevice()->getCapabilities();
            Mat4 proj;
            // The spot angle serves as the field of view, with an aspect ratio of 1. The device's
            // clip-space minimum z and y sign go in so that the projection matches the conventions
            // of the graphics API in use.
            Mat4::createPerspective(spot->getAngle(), 1.0F, 0.001F, spot->getRange(), true,
                                    caps.clipSpaceMinZ, caps.clipSpaceSignY, 0, proj);
            Mat4 viewProj;
            // Projection comes first in the product because the view is applied to a point before
            // it.
            Mat4::multiply(proj, view, viewProj);
            putMat(shadowOut, MAT_LIGHT_VIEW_PROJ, viewProj);
            put4(shadowOut, SHADOW_NFLS_INFO, 0.01F, spot->getRange(), 0.0F, 0.0F);
            const Vec2& size = shadows->getShadowMapSize();
            put4(shadowOut, SHADOW_WHPB_INFO, size.x, size.y, spot->getShadowPcf(),
                 spot->getShadowBias());
            put4(shadowOut, SHADOW_LPNN_INFO, 2.0F, packing, spot->getShadowNormalBias(), 0.0F);
        }
    }
    // Written for every light that gets this far, even when its own shadows are off.
    put4(shadowOut, SHADOW_COLOR, shadows->getShadowColor4f());
}

} // namespace ks::pipeline
