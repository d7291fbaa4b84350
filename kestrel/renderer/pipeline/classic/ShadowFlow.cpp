/*
 * Runs the shadow part of a camera's frame: it picks the lights, sees that each has a framebuffer
 * of the right size and drives the shadow stages for each. render handles the main light first,
 * once per cascade, and then the spot lights collected in _validLights. Framebuffers live in the
 * scene data, keyed by light, while the flow holds their textures and the render pass they share.
 * The shadow settings' dirty flag triggers a resize and is reset once all lights are done. If
 * there is nothing to draw, the maps are cleared instead.
 */
#include "kestrel/renderer/pipeline/classic/ShadowFlow.h"

#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/ShadowStage.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SpotLight.h"

#include <algorithm>
#include <unordered_map>

namespace ks::pipeline {

namespace {

// activate tells the shaders the same choice as KS_SHADOWMAP_FORMAT, 0 for R32F and 1 for RGBA8,
// so the two must change together.
gfx::Format shadowColorFormat(const gfx::Device* device) {
    return supportsR32FloatTexture(device) ? gfx::Format::R32F : gfx::Format::RGBA8;
}

} // namespace

ShadowFlow::ShadowFlow() = default;

ShadowFlow::~ShadowFlow() = default;

// One static object serves all callers, and the reference is writable: a change made through it is
// seen by every later caller.
RenderFlowInfo& ShadowFlow::getInitializeInfo() {
    static RenderFlowInfo info{"ShadowFlow", 0, 0, {}};
    return info;
}

size_t ShadowFlow::getRenderPassCacheSize() const { return _renderPasses.size(); }

bool ShadowFlow::initialize(const RenderFlowInfo& info) {
    RenderFlow::initialize(info);
    // The default stage is added only if the list is still empty after the base has run, so stages
    // already there are kept.
    if (_stages.empty()) {
        IntrusivePtr<ShadowStage> stage(new ShadowStage());
        stage->initialize(ShadowStage::getInitializeInfo());
        _stages.emplace_back(stage);
    }
    return true;
}

void ShadowFlow::activate(RenderPipeline* pipeline) {
    RenderFlow::activate(pipeline);
    gfx::Device* device = pipeline->getDevice();
    pipeline->setValue("KS_SHADOWMAP_FORMAT", supportsR32FloatTexture(device) ? 0 : 1);
    pipeline->setValue("KS_SHADOWMAP_USE_LINEAR_DEPTH", 0);
    // The comparison is strict: a device reporting 98 vectors gets no cascades, one reporting 99
    // does. The result goes both to the scene data, where render reads it, and to the pipeline
    // values.
    const bool csmSupported = device && device->getCapabilities().maxFragmentUniformVectors > 98;
    if (PipelineSceneData* sceneData = pipeline->getPipelineSceneData()) {
        sceneData->setCSMSupported(csmSupported);
    }
    pipeline->setValue("KS_SUPPORT_CASCADED_SHADOW_MAP", csmSupported);
    pipeline->setValue("KS_SHADOW_TYPE", 0);
    pipeline->setValue("KS_DIR_SHADOW_PCF_TYPE", 0);
    pipeline->setValue("KS_DIR_LIGHT_SHADOW_TYPE", 0);
    pipeline->setValue("KS_CASCADED_LAYERS_TRANSITION", 0);
    // Comes after all the setValue calls, so that the change is announced once with the full set
    // of values in place.
    pipeline->onGlobalPipelineStateChanged();
}

// Returns null for a light that has no map yet. It reads the pipeline and its scene data
// unchecked, so callers must have both.
gfx::Framebuffer* ShadowFlow::framebufferOf(const scene::Light* light) const {
    const auto& map = _pipeline->getPipelineSceneData()->getShadowFramebufferMap();
    const auto found = map.find(light);
    return found == map.end() ? nullptr : found->second.get();
}

void ShadowFlow::render(scene::Camera* camera) {
    if (!_pipeline) return;
    PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    scene::Shadows* shadows = sceneData ? sceneData->getShadows() : nullptr;
    if (!shadows || !shadows->isEnabled() ||
        shadows->getType() != scene::Shadows::TYPE_SHADOW_MAP) {
        return;
    }

    // Holds spot lights alone; the main light is handled separately below. It is filled before the
    // empty-scene check because clearShadowMap walks it too.
    _validLights.clear();
    for (const scene::Light* light : sceneData->getValidPunctualLights()) {
        if (light->getType() != scene::LightType::SPOT) continue;
        if (static_cast<const scene::SpotLight*>(light)->isShadowEnabled()) {
            _validLights.push_back(light);
        }
    }

    CSMLayers* layers = sceneData->getCSMLayers();
    const bool noCasters = !layers || layers->getCastShadowObjects().empty();
    // Both lists must be empty to take the clearing path: with no casters but 5 render objects,
    // the normal path runs. This return leaves the dirty flag set, so a pending resize waits for a
    // later render that gets past it.
    if (noCasters && sceneData->getRenderObjects().empty()) {
        clearShadowMap(camera);
        return;
    }

    GlobalDSManager* manager = _pipeline->getGlobalDSManager();
    const bool dirty = shadows->isShadowMapDirty();
    // The resizes below replace the shadow textures, so the manager's bindings are taken off the
    // old ones first.
    if (dirty && manager) {
        manager->bindTexture(SHADOWMAP::get().binding, nullptr);
        manager->bindTexture(SPOTSHADOWMAP::get().binding, nullptr);
    }

    const scene::RenderScene* scene = camera->getScene();
    const scene::DirectionalLight* mainLight = scene ? scene->getMainLight() : nullptr;
    if (mainLight) {
        gfx::DescriptorSet* globalSet = _pipeline->getDescriptorSet();
        // A framebuffer made now already has the current size, so only one that existed before
        // needs the resize.
        if (!framebufferOf(mainLight)) {
            initShadowFrameBuffer(mainLight);
        } else if (dirty) {
            resizeShadowMap(mainLight, globalSet);
        }
        // Looked up again because it may just have been created. It can still be null if creation
        // gave up, and ShadowStage::render then returns without drawing.
        gfx::Framebuffer* framebuffer = framebufferOf(mainLight);
        if (mainLight->isShadowFixedArea()) {
            renderStage(globalSet, camera, mainLight, framebuffer, 0);
        } else {
            // All cascades share this one framebuffer, and ShadowStage gives each level its own
            // part of it. A light with CSM level 4 runs levels 0 to 3 on a device that supports
            // cascades, and just level 0 on one that doesn't.
            const int32_t levels = sceneData->getCSMSupported() ? mainLight->getCSMLevel() : 1;
            for (int32_t level = 0; level < levels; ++level) {
                renderStage(globalSet, camera, mainLight, framebuffer,
                            static_cast<uint32_t>(level));
            }
        }
    }

    for (const scene::Light* light : _validLights) {
        // Each spot light has its own descriptor set, so one light's map and block do not
        // overwrite another's.
        gfx::DescriptorSet* set = manager ? manager->getOrCreateDescriptorSet(light) : nullptr;
        if (!framebufferOf(light)) {
            initShadowFrameBuffer(light);
        } else if (dirty) {
            resizeShadowMap(light, set);
        }
        renderStage(set, camera, light, framebufferOf(light), 0);
    }

    // Reset only after the last light: the flag is shared, and an earlier reset would be lost on
    // nobody here but would hide the change from other readers while maps still have the old size.
    shadows->setShadowMapDirty(false);
}

// Passes the light's state to every ShadowStage in the list and skips stages of other types.
// setUsage and setFramebuffer come before render because the stage takes its light, level and
// target from them. globalSet is the pipeline's set for the main light and the light's own set for
// a spot light.
void ShadowFlow::renderStage(gfx::DescriptorSet* globalSet, scene::Camera* camera,
                             const scene::Light* light, gfx::Framebuffer* framebuffer,
                             uint32_t level) {
    for (const auto& stage : _stages) {
        auto* shadowStage = dynamic_cast<ShadowStage*>(stage.get());
        if (!shadowStage) continue;
        shadowStage->setUsage(globalSet, light, level);
        shadowStage->setFramebuffer(framebuffer);
        shadowStage->render(camera);
    }
}

// Leaves the maps empty when the scene has nothing to draw, so that shadows of an earlier frame do
// not linger. The main light goes through the normal stage render, whose pass clears on load; spot
// lights use clearFramebuffer, which does the work once and then skips the map until it is drawn
// again.
void ShadowFlow::clearShadowMap(scene::Camera* camera) {
    const scene::RenderScene* scene = camera->getScene();
    const scene::DirectionalLight* mainLight = scene ? scene->getMainLight() : nullptr;
    if (mainLight) {
        if (!framebufferOf(mainLight)) initShadowFrameBuffer(mainLight);
        renderStage(_pipeline->getDescriptorSet(), camera, mainLight, framebufferOf(mainLight), 0);
    }

    GlobalDSManager* manager = _pipeline->getGlobalDSManager();
    for (const scene::Light* light : _validLights) {
        gfx::DescriptorSet* set = manager ? manager->getOrCreateDescriptorSet(light) : nullptr;
        if (!framebufferOf(light)) initShadowFrameBuffer(light);
        gfx::Framebuffer* framebuffer = framebufferOf(light);
        for (const auto& stage : _stages) {
            auto* shadowStage = dynamic_cast<ShadowStage*>(stage.get());
            if (!shadowStage) continue;
            shadowStage->setUsage(set, light, 0);
            shadowStage->setFramebuffer(framebuffer);
            shadowStage->clearFramebuffer(camera);
        }
    }
}

// Creates the textures and framebuffer for a light that has none and stores the framebuffer in the
// scene data, where framebufferOf finds it. If the device, scene data or render pass is not to be
// had, it returns early and the light stays without a map.
void ShadowFlow::initShadowFrameBuffer(const scene::Light* light) {
    gfx::Device* device = _pipeline->getDevice();
    PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    if (!device || !sceneData) return;
    const Vec2& size = sceneData->getShadows()->getShadowMapSize();
    // The cast drops any fraction, so a size of 1024.5 gives 1024 texels.
    const auto width = static_cast<uint32_t>(size.x);
    const auto height = static_cast<uint32_t>(size.y);
    const gfx::Format format = shadowColorFormat(device);

    gfx::RenderPassInfo passInfo;
    gfx::ColorAttachment color;
    color.format = format;
    color.sampleCount = gfx::SampleCount::X1;
    color.loadOp = gfx::LoadOp::CLEAR;
    color.storeOp = gfx::StoreOp::STORE;
    // Both sides name a fragment shader read, as the colour map is sampled between the passes that
    // draw it.
    color.barrier = device->getGeneralBarrier({gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE,
                                               gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE});
    passInfo.colorAttachments.push_back(color);
    gfx::DepthStencilAttachment& depth = passInfo.depthStencilAttachment;
    depth.format = gfx::Format::DEPTH;
    depth.sampleCount = gfx::SampleCount::X1;
    depth.depthLoadOp = gfx::LoadOp::CLEAR;
    // Depth serves only while the pass runs, so it is discarded at the end; the colour target is
    // what gets stored.
    depth.depthStoreOp = gfx::StoreOp::DISCARD;
    depth.stencilLoadOp = gfx::LoadOp::CLEAR;
    depth.stencilStoreOp = gfx::StoreOp::DISCARD;
    depth.barrier = device->getGeneralBarrier({gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE,
                                               gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE});

    // The description depends on the device and not on the light or map size, so a second light
    // finds the pass the first one made.
    const uint32_t hash = gfx::RenderPass::computeHash(passInfo);
    auto& cache = _renderPasses;
    auto found = cache.find(hash);
    if (found == cache.end()) {
        IntrusivePtr<gfx::RenderPass> renderPass = device->createRenderPass(passInfo);
        if (!renderPass) return;
        found = cache.emplace(hash, renderPass).first;
    }
    // A plain pointer into the cache, valid as long as the cache keeps the entry; resizeShadowMap
    // uses it to refill framebuffers.
    _renderPass = found->second.get();

    IntrusivePtr<gfx::Texture> colorTexture = device->createTexture(
        gfx::texture2DInfo(gfx::TextureUsageBit::COLOR_ATTACHMENT | gfx::TextureUsageBit::SAMPLED,
                           format, width, height));
    IntrusivePtr<gfx::Texture> depthTexture = device->createTexture(gfx::texture2DInfo(
        gfx::TextureUsageBit::DEPTH_STENCIL_ATTACHMENT | gfx::TextureUsageBit::SAMPLED,
        gfx::Format::DEPTH, width, height));
    // The flow keeps its own reference to both textures until a resize replaces them or destroy
    // clears the list.
    _usedTextures.push_back(colorTexture);
    _usedTextures.push_back(depthTexture);

    gfx::FramebufferInfo framebufferInfo;
    framebufferInfo.renderPass = _renderPass;
    framebufferInfo.colorTextures.push_back(colorTexture.get());
    framebufferInfo.depthStencilTexture = depthTexture.get();
    IntrusivePtr<gfx::Framebuffer> framebuffer = device->createFramebuffer(framebufferInfo);
    sceneData->setShadowFramebuffer(light, framebuffer.get());
}

// The new texture goes to the end of the list, so positions there mean nothing. If the old one is
// not found, the new one is simply added.
void ShadowFlow::replaceUsedTexture(gfx::Texture* old, gfx::Texture* fresh) {
    const auto found =
        std::find_if(_usedTextures.begin(), _usedTextures.end(),
                     [old](const IntrusivePtr<gfx::Texture>& held) { return held.get() == old; });
    if (found != _usedTextures.end()) _usedTextures.erase(found);
    _usedTextures.emplace_back(fresh);
}

// Gives an existing framebuffer new textures of the current size. The framebuffer object itself
// stays, so the scene data's entry and other pointers to it remain valid.
void ShadowFlow::resizeShadowMap(const scene::Light* light, gfx::DescriptorSet* ds) {
    gfx::Device* device = _pipeline->getDevice();
    PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    gfx::Framebuffer* framebuffer = framebufferOf(light);
    if (!device || !sceneData || !framebuffer) return;
    const Vec2& size = sceneData->getShadows()->getShadowMapSize();
    const auto width = static_cast<uint32_t>(size.x);
    const auto height = static_cast<uint32_t>(size.y);
    // Spot maps and the main light's map sit at different bindings, so the light's type decides
    // which one is rewritten.
    const uint32_t binding = light->getType() == scene::LightType::SPOT
                                 ? SPOTSHADOWMAP::get().binding
                                 : SHADOWMAP::get().binding;

    // The old textures stay alive until the framebuffer has let go of them.
    std::vector<IntrusivePtr<gfx::Texture>> retired;
    gfx::Texture* oldColor =
        framebuffer->getColorTextures().empty() ? nullptr : framebuffer->getColorTextures()[0];
    gfx::Texture* oldDepth = framebuffer->getDepthStencilTexture();
    retired.emplace_back(oldColor);
    retired.emplace_back(oldDepth);

    IntrusivePtr<gfx::Texture> colorTexture = device->createTexture(
        gfx::texture2DInfo(gfx::TextureUsageBit::COLOR_ATTACHMENT | gfx::TextureUsageBit::SAMPLED,
                           shadowColorFormat(device), width, height));
    replaceUsedTexture(oldColor, colorTexture.get());
    // The set is null for a spot light when there is no descriptor set manager. Otherwise it is
    // pointed at the new texture and updated at once, while the old texture is still held by
    // retired.
    if (ds) {
        ds->bindTexture(binding, colorTexture.get(), 0);
        ds->forceUpdate();
    }

    IntrusivePtr<gfx::Texture> depthTexture = device->createTexture(gfx::texture2DInfo(
        gfx::TextureUsageBit::DEPTH_STENCIL_ATTACHMENT | gfx::TextureUsageBit::SAMPLED,
        gfx::Format::DEPTH, width, height));
    replaceUsedTexture(oldDepth, depthTexture.get());

    gfx::FramebufferInfo framebufferInfo;
    framebufferInfo.renderPass = _renderPass;
    framebufferInfo.colorTextures.push_back(colorTexture.get());
    framebufferInfo.depthStencilTexture = depthTexture.get();
    // The same object is torn down and initialised again with the shared render pass. retired lets
    // go of the old textures only when the function returns, after this.
    framebuffer->destroy();
    framebuffer->initialize(framebufferInfo);
}

void ShadowFlow::destroy() {
    // The bindings are taken off the shadow textures before the flow drops its references to them
    // below.
    if (_pipeline) {
        if (GlobalDSManager* manager = _pipeline->getGlobalDSManager()) {
            manager->bindTexture(SHADOWMAP::get().binding, nullptr);
            manager->bindTexture(SPOTSHADOWMAP::get().binding, nullptr);
        }
    }
    // Goes together with the cache, which holds the object this points to.
    _renderPass = nullptr;
    _renderPasses.clear();
    _usedTextures.clear();
    _validLights.clear();
    RenderFlow::destroy();
}

} // namespace ks::pipeline
