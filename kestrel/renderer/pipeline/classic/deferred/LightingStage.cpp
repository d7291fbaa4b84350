/*
 * Lights the G-buffer of one camera and then draws the transparent objects over the result.
 * render() first refreshes the shadow block and the transparent queues, then adds the lighting
 * pass if a G-buffer pass exists, the transparent pass if a transparent draw was queued, and the
 * reflection pass if lighting was added. Without clustered lighting, visible lights are packed
 * into one uniform buffer bound through the stage's local descriptor set. Descriptor sets of the
 * lighting pass are kept per camera, so one camera's textures don't replace those already recorded
 * for another.
 */
#include "kestrel/renderer/pipeline/classic/deferred/LightingStage.h"

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/geometry/Sphere.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/PlanarShadowQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipelineSceneData.h"
#include "kestrel/renderer/pipeline/classic/deferred/GbufferStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/SsprCompute.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>

namespace ks::pipeline {

namespace {

using framegraph::BufferResource;
using framegraph::FrameGraph;
using framegraph::Handle;
using framegraph::NameHandle;
using framegraph::TargetAttachment;
using framegraph::TextureResource;
using framegraph::TypedHandle;

// The G-buffer pass and texture strings must match those of GbufferStage exactly: the two stages
// share nothing but these interned names to find each other's resources.
struct Names {
    NameHandle lightingPass = FrameGraph::internName("deferredLightingPass");
    NameHandle transparentPass = FrameGraph::internName("deferredTransparentPass");
    NameHandle gbufferPass = FrameGraph::internName("deferredGbufferPass");
    NameHandle gbuffer[3] = {FrameGraph::internName("gbufferAlbedoTexture"),
                             FrameGraph::internName("gbufferNormalTexture"),
                             FrameGraph::internName("gbufferEmissiveTexture")};
    NameHandle reflectionTex = FrameGraph::internName("reflectionTex");
    NameHandle clusterLightBuffer = FrameGraph::internName("clusterLightBuffer");
    NameHandle lightIndexBuffer = FrameGraph::internName("lightIndexBuffer");
    NameHandle lightGridBuffer = FrameGraph::internName("lightGridBuffer");
};

const Names& names() {
    static const Names instance;
    return instance;
}

// Both lie above the G-buffer pass at 100, with lighting ahead of transparent drawing.
constexpr uint16_t LIGHTING_INSERT_POINT = 200;
constexpr uint16_t TRANSPARENT_INSERT_POINT = 220;
constexpr uint32_t LIGHT_BUFFER_BINDING = 1;

// Sets no queue descriptions. If they aren't configured elsewhere, no transparent queue exists,
// the empty flag stays true and fgTransparent() adds nothing.
RenderStageInfo makeInitializeInfo() {
    RenderStageInfo info;
    info.name = "LightingStage";
    info.priority = 15;
    info.tag = 0;
    return info;
}

// depth is the handle the shader reads, depthOut the one returned by writing the same texture as
// an attachment; execute binds the former. The three buffer handles stay invalid unless clustered
// lighting provides them.
struct LightingData {
    TypedHandle<TextureResource> gbuffer[3];
    TypedHandle<TextureResource> outputTex;
    TypedHandle<TextureResource> depth;
    TypedHandle<TextureResource> depthOut;
    TypedHandle<BufferResource> clusterLightBuffer;
    TypedHandle<BufferResource> lightIndexBuffer;
    TypedHandle<BufferResource> lightGridBuffer;
};

struct TransparentData {
    TypedHandle<TextureResource> outputTex;
    TypedHandle<TextureResource> depth;
};

// Shared by the lighting and transparent passes, so the output has the same format and usage
// whichever of them creates it.
gfx::TextureInfo outputTextureInfo(uint32_t width, uint32_t height) {
    return gfx::texture2DInfo(
        gfx::TextureUsageBit::SAMPLED | gfx::TextureUsageBit::COLOR_ATTACHMENT,
        gfx::Format::RGBA16F, width, height);
}

// There is no bounds check: at + 3 must lie inside data. gatherLights() ensures that by stopping
// at _maxLights.
void writeVec4(std::vector<float>& data, size_t at, float x, float y, float z, float w) {
    data[at] = x;
    data[at + 1] = y;
    data[at + 2] = z;
    data[at + 3] = w;
}

// Leaves the fourth float alone, unlike writeVec4().
void writeVec3(std::vector<float>& data, size_t at, const Vec3& v) {
    data[at] = v.x;
    data[at + 1] = v.y;
    data[at + 2] = v.z;
}

// Tests the light's whole reach, not its position: a light outside the view still counts if its
// range extends into it. Spot lights go through the same test, which ignores their cone.
bool sphereVisible(const Vec3& position, float range, const geometry::Frustum& frustum) {
    const geometry::Sphere sphere(position.x, position.y, position.z, range);
    return geometry::intersectsSphereFrustum(sphere, frustum) != 0;
}

// Copies every descriptor the source set holds into the target (same layout).
void copyBindings(const gfx::DescriptorSet& source, gfx::DescriptorSet& target) {
    // Empty slots in the source are skipped, so the target keeps what it had there. The copy isn't
    // flushed here; the caller has to call update() on the target before binding it.
    const gfx::DescriptorSetLayout* layout = source.getLayout();
    if (!layout) return;
    for (const gfx::DescriptorSetLayoutBinding& binding : layout->getBindings()) {
        for (uint32_t i = 0; i < binding.count; ++i) {
            if (gfx::Buffer* buffer = source.getBuffer(binding.binding, i)) {
                target.bindBuffer(binding.binding, buffer, i);
            }
            if (gfx::Texture* texture = source.getTexture(binding.binding, i)) {
                target.bindTexture(binding.binding, texture, i);
            }
            if (gfx::Sampler* sampler = source.getSampler(binding.binding, i)) {
                target.bindSampler(binding.binding, sampler, i);
            }
        }
    }
}

} // namespace

RenderStageInfo& LightingStage::getInitializeInfo() {
    static RenderStageInfo info = makeInitializeInfo();
    return info;
}

// Smallest multiple of the alignment that holds 64 bytes. For 16 it is 16 + 16 * 3 = 64, for 48 it
// is 48 + 48 * 1 = 96, and for 256 it is 256 + 256 * 0 = 256. An alignment of 0 is treated as 1,
// which avoids dividing by zero and gives 64.
uint32_t LightingStage::lightStride(uint32_t uboOffsetAlignment) {
    const uint32_t a = std::max(uboOffsetAlignment, 1U);
    return a + a * (63 / a);
}

// Touches the names so that they are interned when the stage is built and not in the middle of a
// frame.
LightingStage::LightingStage() { (void)names(); }

// The view refers to the light buffer, so it is destroyed first.
LightingStage::~LightingStage() {
    if (_lightBufferView) _lightBufferView->destroy();
    _lightBufferView = nullptr;
    if (_lightBuffer) _lightBuffer->destroy();
    _lightBuffer = nullptr;
}

// Must run before activate(), which needs the queue descriptions and the reflection phase bit
// stored here.
bool LightingStage::initialize(const RenderStageInfo& info) {
    RenderStage::initialize(info);
    _renderQueueDescriptions = info.renderQueues;
    _phaseID = getPhaseBit("default");
    _reflectionPhaseID = getPhaseBit("reflection");
    internReflectionNames();
    return true;
}

void LightingStage::activate(RenderPipeline* pipeline, RenderFlow* flow) {
    RenderStage::activate(pipeline, flow);
    createRenderQueuesFromDescriptions(*this, pipeline);
    // The local set with the light buffer exists only without clustered lighting; with it, the
    // light data comes from buffers found on the blackboard. Later code therefore checks
    // _descriptorSet before use.
    if (!pipeline->clusterEnabled && _device) {
        _descriptorSetLayout = _device->createDescriptorSetLayout({localLayoutInfos.bindings});
        _descriptorSet = _device->createDescriptorSet({_descriptorSetLayout.get()});
        initLightingBuffer();
    }
    _planarShadowQueue = std::make_unique<PlanarShadowQueue>(pipeline);
    _reflectionCompute = std::make_unique<SsprCompute>();
    _reflectionCompute->initialize(_device, 8, 8);
    RenderQueueCreateInfo reflectionInfo;
    // Reflective objects are ordered with the transparent comparison, and the queue accepts the
    // reflection phase alone.
    reflectionInfo.isTransparent = true;
    reflectionInfo.phases = _reflectionPhaseID;
    reflectionInfo.sortFunc = transparentCompareFn;
    _reflectionRenderQueue = std::make_unique<RenderQueue>(pipeline, reflectionInfo);
    GlobalDSManager* globals = pipeline->getGlobalDSManager();
    // Used for the three G-buffer textures and depth, which are read texel by texel and shouldn't
    // be filtered. Null if the pipeline has no global descriptor set manager.
    _sampler = globals ? globals->getPointSampler() : nullptr;
}

// Sizes the light buffer and its CPU copy together. An alignment of 16 gives a stride of 64, less
// than the 80 bytes a light needs, so 80 is used; an alignment of 256 gives 256. With 16 lights
// the former makes 1280 bytes, or 320 floats.
void LightingStage::initLightingBuffer() {
    const uint32_t stride = lightStride(_device->getCapabilities().uboOffsetAlignment);
    // Five sections of maxLights elements need 80 bytes per light whatever the alignment.
    const uint32_t size = std::max(stride, LIGHT_BYTES) * _maxLights;
    if (!_lightBuffer) {
        _lightBuffer = _device->createBuffer(
            {gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST,
             gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST, size, stride});
    }
    if (!_lightBufferView && _lightBuffer) {
        _lightBufferView = _device->createBuffer(gfx::BufferViewInfo{_lightBuffer.get(), 0, size});
        if (_descriptorSet && _lightBufferView) {
            _descriptorSet->bindBuffer(LIGHT_BUFFER_BINDING, _lightBufferView.get(), 0);
        }
    }
    // Counted in floats of 4 bytes. gatherLights() does nothing while this array is empty, so
    // lights are gathered only once this has run.
    _lightBufferData.resize(size / 4);
}

// The local set is released before the layout it was made from, and the per-camera sets are
// destroyed explicitly before their lists are cleared.
void LightingStage::destroy() {
    if (_descriptorSet) _descriptorSet->destroy();
    _descriptorSet = nullptr;
    if (_descriptorSetLayout) _descriptorSetLayout->destroy();
    _descriptorSetLayout = nullptr;
    if (_planarShadowQueue) {
        _planarShadowQueue->destroy();
        _planarShadowQueue.reset();
    }
    _reflectionRenderQueue.reset();
    for (auto& set : _cameraLightingSets) {
        if (set) set->destroy();
    }
    _cameraLightingSets.clear();
    for (auto& sets : _cameraReflectionSets) {
        for (auto& set : sets) {
            if (set) set->destroy();
        }
    }
    _cameraReflectionSets.clear();
    RenderStage::destroy();
    _reflectionCompute.reset();
}

// Refills the transparent queues from the current culling result and records in
// _isTransparentQueueEmpty whether a queue accepted something. The lighting and transparent passes
// both branch on that flag, so this has to run before either is added. Sorting is left to the
// transparent pass.
void LightingStage::gatherTransparentDraws() {
    for (const auto& queue : _renderQueues) queue->clear();
    _isTransparentQueueEmpty = true;
    const PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    for (const RenderObject& object : sceneData->getRenderObjects()) {
        if (!object.model) continue;
        const auto& subModels = object.model->getSubModels();
        for (uint32_t i = 0; i < subModels.size(); ++i) {
            const scene::SubModel* subModel = subModels[i].get();
            if (!subModel || !subModel->getPasses()) continue;
            const auto& passes = *subModel->getPasses();
            for (uint32_t j = 0; j < passes.size(); ++j) {
                if (!passes[j] || passes[j]->getPhase() != _phaseID) continue;
                for (const auto& queue : _renderQueues) {
                    // An object of the right phase may still be refused by every queue; the flag
                    // changes only on an actual insertion.
                    if (queue->insertRenderPass(object, i, j)) _isTransparentQueueEmpty = false;
                }
            }
        }
    }
}

// The order matters: the transparent pass loads the color and depth that lighting publishes, and
// reflections are added last and only over a lit image.
void LightingStage::render(scene::Camera* camera) {
    if (!_pipeline || !camera) return;
    if (PipelineUBO* ubo = _pipeline->getPipelineUBO()) ubo->updateShadowBlock(camera);
    gatherTransparentDraws();
    FrameGraph& graph = _pipeline->getFrameGraph();
    // Without a G-buffer pass there are no G-buffer textures to look up, so lighting is skipped
    // and fgTransparent() starts from cleared targets.
    if (graph.hasPass(names().gbufferPass)) fgLightingPass(camera);
    fgTransparent(camera);
    if (graph.hasPass(names().lightingPass)) fgSsprPass(camera);
}

// Packs the visible lights into five sections of _maxLights four-float elements: position, color
// with intensity, size and range, direction, and half extents. With 16 lights a section is 64
// floats, so light 2 (at = 8) uses offsets 8, 72, 136, 200 and 264. An early return leaves both
// the array and the GPU buffer as they were.
void LightingStage::gatherLights(scene::Camera* camera) {
    const scene::RenderScene* scene = camera->getScene();
    const geometry::Frustum* frustum = camera->getFrustum();
    if (!scene || !frustum || _lightBufferData.empty()) return;

    const bool hdr = _pipeline->getPipelineSceneData()->isHDR();
    const float exposure = camera->getExposure();
    const size_t section = 4 * static_cast<size_t>(_maxLights);
    auto& data = _lightBufferData;
    uint32_t n = 0;

    // Fills the second section. Color temperature tints the color channel by channel. In HDR the
    // fourth value is scaled by the camera's exposure and _luminanceScale; in LDR the light's own
    // value goes in unchanged.
    auto writeColor = [&](const scene::Light& light, size_t at, float hdrValue, float ldrValue) {
        Vec3 color = light.getColor();
        if (light.isUseColorTemperature()) {
            const Vec3& t = light.getColorTemperatureRGB();
            color = Vec3(color.x * t.x, color.y * t.y, color.z * t.z);
        }
        writeVec4(data, section + at, color.x, color.y, color.z,
                  hdr ? exposure * hdrValue * _luminanceScale : ldrValue);
    };

    for (const auto& light : scene->getSphereLights()) {
        // One counter serves the four loops, so _maxLights limits their sum. If a scene has more,
        // sphere lights are served first, then spot, point and ranged directional lights.
        if (n >= _maxLights) break;
        if (!light || !sphereVisible(light->getPosition(), light->getRange(), *frustum)) continue;
        const size_t at = 4 * static_cast<size_t>(n);
        const Vec3& p = light->getPosition();
        writeVec4(data, at, p.x, p.y, p.z, 0.0F);
        writeColor(*light, at, light->getLuminanceHDR(), light->getLuminanceLDR());
        // The fourth value is passed back in, which leaves it as it was.
        writeVec4(data, 2 * section + at, light->getSize(), light->getRange(), 0.0F,
                  data[2 * section + at + 3]);
        ++n;
    }
    for (const auto& light : scene->getSpotLights()) {
        if (n >= _maxLights) break;
        if (!light || !sphereVisible(light->getPosition(), light->getRange(), *frustum)) continue;
        const size_t at = 4 * static_cast<size_t>(n);
        const Vec3& p = light->getPosition();
        // The 1 in the fourth component marks a spot light; the other loops write 0 there.
        writeVec4(data, at, p.x, p.y, p.z, 1.0F);
        writeColor(*light, at, light->getLuminanceHDR(), light->getLuminanceLDR());
        writeVec4(data, 2 * section + at, light->getSize(), light->getRange(),
                  light->getSpotAngle(), data[2 * section + at + 3]);
        // Writes three floats only, because the fourth one of element 0 in this section is where
        // the light count goes.
        writeVec3(data, 3 * section + at, light->getDirection());
        ++n;
    }
    for (const auto& light : scene->getPointLights()) {
        if (n >= _maxLights) break;
        if (!light || !sphereVisible(light->getPosition(), light->getRange(), *frustum)) continue;
        const size_t at = 4 * static_cast<size_t>(n);
        const Vec3& p = light->getPosition();
        writeVec4(data, at, p.x, p.y, p.z, 0.0F);
        writeColor(*light, at, light->getLuminanceHDR(), light->getLuminanceLDR());
        // Point lights have no size, so 0 takes its place and the range keeps the slot it has for
        // sphere and spot lights.
        writeVec4(data, 2 * section + at, 0.0F, light->getRange(), 0.0F,
                  data[2 * section + at + 3]);
        ++n;
    }
    for (const auto& light : scene->getRangedDirLights()) {
        if (n >= _maxLights) break;
        // A null light and a light without a node are both skipped, since the box test below needs
        // the node's matrix.
        Node* node = light ? light->getNode() : nullptr;
        if (!node) continue;
        // Brings the world matrix up to date before it is used for the visibility test.
        node->updateWorldTransform();
        // The light's volume is a unit cube around the origin, placed by the node. A node scaled
        // by 10 without rotation covers 5 units to each side. Rotation enlarges the axis-aligned
        // box, so the test may keep a light that is slightly outside, but doesn't lose a visible
        // one.
        const geometry::AABB unit(0.0F, 0.0F, 0.0F, 0.5F, 0.5F, 0.5F);
        geometry::AABB box;
        unit.transform(node->getWorldMatrix(), &box);
        if (geometry::intersectsAabbFrustum(box, *frustum) == 0) continue;
        const size_t at = 4 * static_cast<size_t>(n);
        const Vec3& p = light->getPosition();
        writeVec4(data, at, p.x, p.y, p.z, 0.0F);
        writeColor(*light, at, light->getIlluminanceHDR(), light->getIlluminanceLDR());
        const Vec3& right = light->getRight();
        // This kind has no radius, so the section that holds size and range for the others carries
        // the right vector instead.
        writeVec4(data, 2 * section + at, right.x, right.y, right.z, 0.0F);
        const Vec3& direction = light->getDirection();
        writeVec4(data, 3 * section + at, direction.x, direction.y, direction.z, 0.0F);
        const Vec3& scale = light->getScale();
        // Half extents, matching the 0.5 cube above: a scale of (10, 4, 6) is stored as (5, 2, 3).
        writeVec4(data, 4 * section + at, scale.x * 0.5F, scale.y * 0.5F, scale.z * 0.5F, 0.0F);
        ++n;
    }
    // The count sits in the fourth float of the first direction element, at index 195 for 16
    // lights. It is written after the loops because a ranged directional light in slot 0 puts a 0
    // there. With no visible light it becomes 0, so old entries left in the array aren't counted.
    data[3 * section + 3] = static_cast<float>(n);

    auto& commandBuffers = _pipeline->getCommandBuffers();
    if (!commandBuffers.empty() && commandBuffers[0] && _lightBuffer) {
        // Limits the copy to the smaller of the two sizes, so neither the array nor the buffer is
        // overrun.
        const uint32_t bytes =
            std::min(_lightBuffer->getSize(), static_cast<uint32_t>(data.size() * sizeof(float)));
        commandBuffers[0]->updateBuffer(_lightBuffer.get(), data.data(), bytes);
    }
}

// Gives the descriptor set that a camera's lighting draw may modify. The draws are recorded into
// one command buffer, and rebinding textures on a set already used by an earlier draw would change
// that draw too. Returns null if there is no lighting pass.
gfx::DescriptorSet* LightingStage::lightingSetFor(uint32_t cameraIndex) {
    const auto* sceneData =
        dynamic_cast<DeferredPipelineSceneData*>(_pipeline->getPipelineSceneData());
    scene::Pass* pass = sceneData ? sceneData->getLightingPass() : nullptr;
    gfx::DescriptorSet* own = pass ? pass->getDescriptorSet() : nullptr;
    if (!own || cameraIndex == 0 || !_device) return own;
    // The pass's set serves the first camera; later cameras get copies of it, made once.
    while (_cameraLightingSets.size() < cameraIndex) {
        _cameraLightingSets.emplace_back(_device->createDescriptorSet({own->getLayout()}));
    }
    // Copies start at the second camera, so camera 1 uses slot 0 and camera 2 uses slot 1.
    gfx::DescriptorSet* set = _cameraLightingSets[cameraIndex - 1].get();
    if (set && set->getLayout() != own->getLayout()) {
        // The pass was rebuilt with another layout since: start the copy afresh.
        set->destroy();
        _cameraLightingSets[cameraIndex - 1] = _device->createDescriptorSet({own->getLayout()});
        set = _cameraLightingSets[cameraIndex - 1].get();
    }
    // Repeated on every call, so changes to the pass's own set reach the copies. The caller must
    // bind its per-camera textures afterwards, or this would overwrite them.
    if (set) copyBindings(*own, *set);
    return set;
}

// Same idea for reflective elements, with one slot per camera and element. The first camera and
// elements beyond MAX_REFLECTION_ELEMS work on the given set itself. The caller requests a fresh
// copy through refresh; otherwise an existing copy keeps its bindings.
gfx::DescriptorSet* LightingStage::reflectionSetFor(uint32_t cameraIndex, uint32_t element,
                                                    gfx::DescriptorSet* own, bool refresh) {
    if (!own || cameraIndex == 0 || !_device || element >= MAX_REFLECTION_ELEMS) return own;
    // Growing the list adds rows of null slots, which are filled when first needed.
    if (_cameraReflectionSets.size() < cameraIndex) _cameraReflectionSets.resize(cameraIndex);
    // A reference, so that the assignments below replace the stored set and not a local copy.
    IntrusivePtr<gfx::DescriptorSet>& slot = _cameraReflectionSets[cameraIndex - 1][element];
    if (slot && slot->getLayout() != own->getLayout()) {
        // Another sub-model, or the same one rebuilt with another layout: start afresh.
        slot->destroy();
        slot = nullptr;
    }
    if (!slot) {
        slot = _device->createDescriptorSet({own->getLayout()});
        // A new set has no bindings yet, so the copy is forced whatever the caller asked for.
        refresh = true;
    }
    if (slot && refresh) copyBindings(*own, *slot);
    return slot.get();
}

// Adds the full-screen lighting draw as the subpass after the G-buffer. Light upload and shadow
// gathering happen here, before the graph runs, since they may record commands that can't go
// inside a render pass.
void LightingStage::fgLightingPass(scene::Camera* camera) {
    RenderPipeline* pipeline = _pipeline;
    if (!pipeline->clusterEnabled) {
        // The upload fills the buffer and update() flushes the set that refers to it; execute then
        // only binds.
        gatherLights(camera);
        if (_descriptorSet) _descriptorSet->update();
    }
    const gfx::Color clearColor = pipeline->getClearcolor(camera);
    const float shadingScale = pipeline->getPipelineSceneData()->getShadingScale();
    _renderArea = RenderPipeline::getRenderArea(camera);
    _inputAssembler = pipeline->getIAByRenderArea(_renderArea);

    auto& commandBuffers = pipeline->getCommandBuffers();
    gfx::CommandBuffer* cmdBuff = commandBuffers.empty() ? nullptr : commandBuffers[0];
    if (_planarShadowQueue) _planarShadowQueue->gatherShadowPasses(camera, cmdBuff);

    // Has to give the same size as the G-buffer stage, whose attachments are used in the same
    // render pass.
    const auto width =
        static_cast<uint32_t>(static_cast<float>(pipeline->getWidth()) * shadingScale);
    const auto height =
        static_cast<uint32_t>(static_cast<float>(pipeline->getHeight()) * shadingScale);
    const bool clustered = pipeline->clusterEnabled;

    // Uses locals by reference and therefore has to run inside addPass(); execute below takes
    // copies because it runs later.
    auto setup = [&](framegraph::GraphPassBuilder& builder, LightingData& data) {
        builder.subpass(true, true);
        for (int k = 0; k < 3; ++k) {
            const NameHandle& name = names().gbuffer[k];
            data.gbuffer[k] =
                TypedHandle<TextureResource>(builder.read(builder.lookupBlackboard(name)));
            // The handle returned by read() replaces the old one, so later passes continue from
            // this state of the texture.
            builder.storeBlackboard(name, data.gbuffer[k]);
        }

        TargetAttachment::Descriptor depthDesc;
        depthDesc.usage = TargetAttachment::Usage::DEPTH_STENCIL;
        depthDesc.loadOp = gfx::LoadOp::LOAD;
        depthDesc.clearColor = gfx::Color{0.0F, 0.0F, 0.0F, 0.0F};
        depthDesc.beginAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_READ;
        depthDesc.endAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_READ;
        data.depth = TypedHandle<TextureResource>(
            builder.read(builder.lookupBlackboard(RenderPipeline::fgStrHandleOutDepthTexture)));
        // Depth is both an input of the shader and the attachment of this subpass. LOAD keeps the
        // G-buffer's depth, which later transparent draws need so that opaque objects hide them.
        data.depthOut = builder.write(data.depth, depthDesc);
        builder.storeBlackboard(RenderPipeline::fgStrHandleOutDepthTexture, data.depthOut);

        if (clustered) {
            // A buffer that wasn't published leaves its handle invalid, and execute skips that
            // binding instead of failing.
            auto readIfPresent = [&](const NameHandle& name, TypedHandle<BufferResource>& out) {
                const Handle handle = builder.lookupBlackboard(name);
                if (handle.isValid()) out = TypedHandle<BufferResource>(builder.read(handle));
            };
            readIfPresent(names().clusterLightBuffer, data.clusterLightBuffer);
            readIfPresent(names().lightIndexBuffer, data.lightIndexBuffer);
            readIfPresent(names().lightGridBuffer, data.lightGridBuffer);
        }

        TargetAttachment::Descriptor colorDesc;
        colorDesc.usage = TargetAttachment::Usage::COLOR;
        // The clear color remains visible wherever the lighting draw writes nothing. Opaque color
        // is produced for the first time here, so there is nothing to load.
        colorDesc.loadOp = gfx::LoadOp::CLEAR;
        colorDesc.clearColor = clearColor;
        colorDesc.beginAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
        colorDesc.endAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
        data.outputTex = builder.create<TextureResource>(RenderPipeline::fgStrHandleOutColorTexture,
                                                         outputTextureInfo(width, height));
        data.outputTex = builder.write(data.outputTex, colorDesc);
        builder.storeBlackboard(RenderPipeline::fgStrHandleOutColorTexture, data.outputTex);

        builder.setViewport(pipeline->getViewport(camera), pipeline->getScissor(camera));
    };

    PipelineUBO* ubo = pipeline->getPipelineUBO();
    const uint32_t cameraStride = ubo ? ubo->getAlignedCameraUBOSize() : 0;
    // Turns the byte offset of the camera block into a position: an offset of 1024 with a stride
    // of 512 gives camera 2. Without a UBO or with a stride of 0 it falls back to 0, which selects
    // the pass's own set. It is taken now and copied into execute.
    const uint32_t cameraIndex =
        ubo && cameraStride > 0 ? ubo->getCameraBlockOffset() / cameraStride : 0;

    auto execute = [this, pipeline, cmdBuff, clustered, cameraIndex](
                       const LightingData& data, const framegraph::PassResources& table) {
        if (!cmdBuff) return;
        const auto* sceneData =
            dynamic_cast<DeferredPipelineSceneData*>(pipeline->getPipelineSceneData());
        scene::Pass* lightingPass = sceneData ? sceneData->getLightingPass() : nullptr;
        if (!clustered && _descriptorSet) {
            // The set is bound with one dynamic offset; 0 selects the start of the light buffer,
            // which holds the lights as one block.
            const uint32_t zero = 0;
            cmdBuff->bindDescriptorSet(localSet, _descriptorSet.get(), 1, &zero);
        }
        const uint32_t cameraOffset = pipeline->getPipelineUBO()->getCameraBlockOffset();
        cmdBuff->bindDescriptorSet(globalSet, pipeline->getDescriptorSet(), 1, &cameraOffset);

        gfx::RenderPass* renderPass = table.getRenderPass();
        gfx::DescriptorSet* passSet = lightingSetFor(cameraIndex);
        // Without a pass, a set or a quad the lighting draw is left out, but planar shadows below
        // are still recorded.
        if (lightingPass && passSet && _inputAssembler) {
            // The subpass index is part of the request, because a pipeline state fits only the
            // subpass it was made for.
            gfx::PipelineState* pso = PipelineStateManager::getOrCreatePipelineState(
                lightingPass, sceneData->getLightingShader(), _inputAssembler, renderPass,
                table.getSubpassIndex());
            // Slots 0 to 2 take the G-buffer textures, 3 takes depth and 4 to 6 the cluster
            // buffers. These numbers have to match the lighting effect's bindings.
            for (uint32_t k = 0; k < 3; ++k) {
                passSet->bindTexture(k, table.getRead(data.gbuffer[k]), 0);
                passSet->bindSampler(k, _sampler, 0);
            }
            passSet->bindTexture(3, table.getRead(data.depth), 0);
            passSet->bindSampler(3, _sampler, 0);
            if (clustered) {
                const TypedHandle<BufferResource> buffers[3] = {
                    data.clusterLightBuffer, data.lightIndexBuffer, data.lightGridBuffer};
                for (uint32_t k = 0; k < 3; ++k) {
                    if (!buffers[k].isValid()) continue;
                    passSet->bindBuffer(4 + k, table.getRead(buffers[k]), 0);
                }
            }
            // Flushes the bindings made above; it has to precede the bind and the draw that use
            // the set.
            passSet->update();
            if (pso) {
                cmdBuff->bindPipelineState(pso);
                cmdBuff->bindInputAssembler(_inputAssembler);
                cmdBuff->bindDescriptorSet(globalSet, pipeline->getDescriptorSet(), 0, nullptr);
                cmdBuff->bindDescriptorSet(materialSet, passSet, 0, nullptr);
                cmdBuff->draw(_inputAssembler->getDrawInfo());
            }
        }
        // Planar shadows belong after opaque lighting and before the frame is finished. If
        // transparent objects exist, the transparent pass records the shadows; otherwise that pass
        // isn't added and they are drawn here, in subpass 1 behind the G-buffer. The shared flag
        // keeps them from being drawn twice.
        if (_isTransparentQueueEmpty && _planarShadowQueue) {
            _planarShadowQueue->recordCommandBuffer(_device, renderPass, cmdBuff, 1);
        }
    };

    pipeline->getFrameGraph().addPass<LightingData>(LIGHTING_INSERT_POINT, names().lightingPass,
                                                    setup, execute);
}

// Draws the transparent queues over the lit image, or into new targets if nothing was lit. It adds
// no pass when the queues are empty.
void LightingStage::fgTransparent(scene::Camera* camera) {
    RenderPipeline* pipeline = _pipeline;
    const gfx::Color clearColor = pipeline->getClearcolor(camera);
    if (_isTransparentQueueEmpty) return;
    const float shadingScale = pipeline->getPipelineSceneData()->getShadingScale();
    const auto width =
        static_cast<uint32_t>(static_cast<float>(pipeline->getWidth()) * shadingScale);
    const auto height =
        static_cast<uint32_t>(static_cast<float>(pipeline->getHeight()) * shadingScale);
    auto& commandBuffers = pipeline->getCommandBuffers();
    gfx::CommandBuffer* cmdBuff = commandBuffers.empty() ? nullptr : commandBuffers[0];
    const bool clustered = pipeline->clusterEnabled;

    auto setup = [&](framegraph::GraphPassBuilder& builder, TransparentData& data) {
        TargetAttachment::Descriptor colorDesc;
        colorDesc.usage = TargetAttachment::Usage::COLOR;
        // Assumes the lighting pass has already written the image. The branch below switches to
        // CLEAR when it hasn't.
        colorDesc.loadOp = gfx::LoadOp::LOAD;
        colorDesc.clearColor = gfx::Color{0.0F, 0.0F, 0.0F, 0.0F};
        colorDesc.beginAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
        colorDesc.endAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
        data.outputTex = TypedHandle<TextureResource>(
            builder.lookupBlackboard(RenderPipeline::fgStrHandleOutColorTexture));
        // True when the view had no opaque object and lighting was skipped. The target is then
        // created here and cleared to the camera's color, since loading a new texture would bring
        // in undefined contents.
        if (!data.outputTex.isValid()) {
            data.outputTex = builder.create<TextureResource>(
                RenderPipeline::fgStrHandleOutColorTexture, outputTextureInfo(width, height));
            colorDesc.loadOp = gfx::LoadOp::CLEAR;
            colorDesc.clearColor = clearColor;
        }
        data.outputTex = builder.write(data.outputTex, colorDesc);
        builder.storeBlackboard(RenderPipeline::fgStrHandleOutColorTexture, data.outputTex);

        TargetAttachment::Descriptor depthDesc;
        depthDesc.usage = TargetAttachment::Usage::DEPTH_STENCIL;
        depthDesc.loadOp = gfx::LoadOp::LOAD;
        depthDesc.clearColor = gfx::Color{0.0F, 0.0F, 0.0F, 0.0F};
        depthDesc.beginAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE;
        depthDesc.endAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE;
        data.depth = TypedHandle<TextureResource>(
            builder.lookupBlackboard(RenderPipeline::fgStrHandleOutDepthTexture));
        // The same fallback for depth. This texture is a plain attachment without INPUT_ATTACHMENT
        // or SAMPLED, as there is no lighting subpass to read it.
        if (!data.depth.isValid()) {
            const gfx::TextureInfo depthInfo =
                gfx::texture2DInfo(gfx::TextureUsageBit::DEPTH_STENCIL_ATTACHMENT,
                                   gfx::Format::DEPTH_STENCIL, width, height);
            data.depth = builder.create<TextureResource>(RenderPipeline::fgStrHandleOutDepthTexture,
                                                         depthInfo);
            depthDesc.loadOp = gfx::LoadOp::CLEAR;
        }
        data.depth = builder.write(data.depth, depthDesc);
        // Published whether loaded or created, so passes added later find both targets under the
        // usual names.
        builder.storeBlackboard(RenderPipeline::fgStrHandleOutDepthTexture, data.depth);

        builder.setViewport(pipeline->getViewport(camera), pipeline->getScissor(camera));
    };

    auto execute = [this, pipeline, cmdBuff, clustered](const TransparentData& /*data*/,
                                                        const framegraph::PassResources& table) {
        if (!cmdBuff) return;
        // Bound again because this is a separate render pass; transparent objects are lit from the
        // same light buffer as the opaque ones.
        if (!clustered && _descriptorSet) {
            const uint32_t zero = 0;
            cmdBuff->bindDescriptorSet(localSet, _descriptorSet.get(), 1, &zero);
        }
        const uint32_t cameraOffset = pipeline->getPipelineUBO()->getCameraBlockOffset();
        cmdBuff->bindDescriptorSet(globalSet, pipeline->getDescriptorSet(), 1, &cameraOffset);
        for (const auto& queue : _renderQueues) {
            // Sorted here, after gatherTransparentDraws() has finished inserting, so that blending
            // follows the order of the queue's comparison.
            queue->sort();
            queue->recordCommandBuffer(_device, table.getRenderPass(), cmdBuff,
                                       table.getSubpassIndex());
        }
        // Takes over the planar shadows the lighting pass left out. The index is 0 because this
        // pass doesn't continue a subpass chain.
        if (_planarShadowQueue) {
            _planarShadowQueue->recordCommandBuffer(_device, table.getRenderPass(), cmdBuff, 0);
        }
    };

    pipeline->getFrameGraph().addPass<TransparentData>(TRANSPARENT_INSERT_POINT,
                                                       names().transparentPass, setup, execute);
}

} // namespace ks::pipeline
