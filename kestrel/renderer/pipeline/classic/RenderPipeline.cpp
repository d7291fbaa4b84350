/*
 * Carries the shared half of a flow-based renderer: setup, the per-camera frame-graph cycle,
 * submission, teardown, and helpers for render areas, occlusion and full-screen quads. Activation
 * prepares the global descriptor set, uniform buffers and shader macros before it hands the
 * pipeline to its flows. For each camera the flows run first, then the frame graph is compiled,
 * executed and reset. Teardown runs the flows' own destroy before the shared resources go, and a
 * destroyed pipeline refuses to activate again. The current-instance pointer and the render
 * counter are shared by all pipelines in the process.
 */
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/math/Rect.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXQueryPool.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/framegraph/DeviceObjectPool.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/QuadVertices.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace ks::pipeline {

namespace {

RenderPipeline* currentInstance = nullptr;
uint64_t renderCount = 0; // renders since the process started, for the frame-graph collection

// Serves both as the number of renders between collections and as the argument passed to the
// pools' gc.
constexpr uint32_t GC_INTERVAL = 1800;
// Four vertices of four floats: 4 x 4 x 4 bytes = 64, with 16 bytes per vertex.
constexpr uint32_t QUAD_VERTEX_BYTES = 64;
constexpr uint32_t QUAD_VERTEX_STRIDE = 16;

// The frame graph's pools of the current render core: a pipeline may outlive one (a script
// holds it over a restart), so its graph is handed them again at every camera.
framegraph::DeviceObjectPools* currentPools() {
    // Null without a render core, so code that uses the pools directly has to test the result.
    RenderCore* core = RenderCore::getInstance();
    return core ? &core->getFrameGraphPools() : nullptr;
}

} // namespace

const framegraph::NameHandle RenderPipeline::fgStrHandleOutDepthTexture =
    framegraph::FrameGraph::internName("depthTexture");
const framegraph::NameHandle RenderPipeline::fgStrHandleOutColorTexture =
    framegraph::FrameGraph::internName("outputTexture");
const framegraph::NameHandle RenderPipeline::fgStrHandlePostprocessPass =
    framegraph::FrameGraph::internName("pipelinePostPass");
const framegraph::NameHandle RenderPipeline::fgStrHandleBloomOutTexture =
    framegraph::FrameGraph::internName("combineTex");

RenderPipeline::RenderPipeline()
    : _device(gfx::Device::getInstance()),
      _globalDSManager(std::make_unique<GlobalDSManager>()),
      _pipelineUBO(std::make_unique<PipelineUBO>()),
      _fg(std::make_unique<framegraph::FrameGraph>(currentPools())) {
    currentInstance = this;
}

RenderPipeline::~RenderPipeline() {
    // Destroying an older pipeline leaves a newer current one in place. When the current one goes,
    // no earlier pipeline takes over and getInstance returns null.
    if (currentInstance == this) currentInstance = nullptr;
    // Flows and stages a script keeps must not point at a pipeline that is gone.
    for (const auto& flow : _flows) {
        if (flow) flow->forgetPipeline(this);
    }
}

// Compares the old list with the new one before replacing it, so a flow present in both keeps its
// link to this pipeline. A flow that leaves is still referenced by the old list while it forgets
// the pipeline.
void RenderPipeline::setFlows(std::vector<IntrusivePtr<RenderFlow>> flows) {
    for (const auto& flow : _flows) {
        if (!flow) continue;
        const bool stays = std::find(flows.begin(), flows.end(), flow) != flows.end();
        if (!stays) flow->forgetPipeline(this);
    }
    _flows = std::move(flows);
}

RenderPipeline* RenderPipeline::getInstance() { return currentInstance; }

bool RenderPipeline::initialize(const RenderPipelineInfo& info) {
    // When the info is built around this pipeline's own list there is nothing to replace, so only
    // the tag is taken.
    if (&info.flows != &_flows) setFlows(info.flows);
    _tag = info.tag;
    return true;
}

bool RenderPipeline::activate(gfx::Swapchain* /*swapchain*/) {
    KS_CHECK_MAIN_THREAD("RenderPipeline::activate");
    // A destroyed pipeline has nothing left to start from.
    if (!_pipelineUBO) return false;
    if (_globalDSManager) {
        _globalDSManager->activate(_device);
        // Stored before the uniform buffers and flows are activated, since both receive this
        // pipeline and can ask it for the set.
        _descriptorSet = _globalDSManager->getGlobalDescriptorSet();
    }
    if (_pipelineUBO) _pipelineUBO->activate(_device, this);
    if (_pipelineSceneData) _pipelineSceneData->activate(_device);

    // These zeros are what the macros report when there is no device.
    int floatTexture = 0;
    int maxVertexVectors = 0;
    int maxFragmentVectors = 0;
    int inputAttachmentBenefit = 0;
    if (_device) {
        const gfx::FormatFeatureBit features = _device->getFormatFeatures(gfx::Format::RGBA32F);
        const auto bits = static_cast<uint32_t>(features);
        // Either of the two low bits is enough: 1, 2 and 3 all give 1, while 4 gives 0.
        floatTexture = (bits & 0x3U) != 0 ? 1 : 0; // render target or sampled texture
        const gfx::DeviceCaps& caps = _device->getCapabilities();
        maxVertexVectors = static_cast<int>(caps.maxVertexUniformVectors);
        maxFragmentVectors = static_cast<int>(caps.maxFragmentUniformVectors);
        inputAttachmentBenefit =
            _device->hasFeature(gfx::Feature::INPUT_ATTACHMENT_BENEFIT) ? 1 : 0;
    }
    char text[512];
    // The arguments must stay in the order of the %d markers. clusterEnabled is read at this
    // moment, so changing it later does not alter the text until activate runs again.
    std::snprintf(text, sizeof(text),
                  "\n#define KS_DEVICE_SUPPORT_FLOAT_TEXTURE %d"
                  "\n#define KS_ENABLE_CLUSTERED_LIGHT_CULLING %d"
                  "\n#define KS_DEVICE_MAX_VERTEX_UNIFORM_VECTORS %d"
                  "\n#define KS_DEVICE_MAX_FRAGMENT_UNIFORM_VECTORS %d"
                  "\n#define KS_DEVICE_CAN_BENEFIT_FROM_INPUT_ATTACHMENT %d"
                  "\n#define KS_PLATFORM_ANDROID_AND_WEBGL 0"
                  "\n#define KS_ENABLE_WEBGL_HIGHP_STRUCT_VALUES 0"
                  "\n#define KS_JOINT_UNIFORM_CAPACITY %d\n        ",
                  floatTexture, clusterEnabled ? 1 : 0, maxVertexVectors, maxFragmentVectors,
                  inputAttachmentBenefit,
                  static_cast<int>(SkinningJointCapacity::jointUniformCapacity));
    _constantMacros = text;

    // Flows come last so that the macros and the descriptor set are ready when they look at the
    // pipeline.
    for (const auto& flow : _flows) {
        if (flow) flow->activate(this);
    }
    return true;
}

// With flows A and B and cameras 1 and 2 the order is A1, A2, B1, B2, whereas renderCameraFlows
// finishes all flows for one camera. An empty camera list still counts as a render for the
// collection.
void RenderPipeline::render(const std::vector<scene::Camera*>& cameras) {
    KS_CHECK_MAIN_THREAD("RenderPipeline::render");
    if (!cameras.empty()) {
        for (const auto& flow : _flows) {
            if (!flow) continue;
            for (scene::Camera* camera : cameras) flow->render(camera);
        }
    }
    framegraphGC();
}

// Needs the uniform buffers, so it must not run after destroy. The flows fill the graph, which
// then has to be compiled before it executes; the reset empties it so that the next camera does
// not inherit these passes.
void RenderPipeline::renderCameraFlows(scene::Camera* camera) {
    _fg->setPools(currentPools());
    for (const auto& flow : _flows) {
        if (flow) flow->render(camera);
    }
    _fg->compile();
    _fg->execute();
    _fg->reset();
    // Moves on only after the graph has executed, because this camera's passes use the current
    // block until then.
    _pipelineUBO->advanceCameraBlockOffset();
}

// Recording must end before the buffers are flushed and submitted. Without a queue nothing is
// submitted, yet the render is still counted.
void RenderPipeline::submitFrame(gfx::CommandBuffer* cmdBuffer) {
    cmdBuffer->end();
    _device->flushCommands(_commandBuffers);
    if (gfx::Queue* queue = _device->getQueue()) {
        queue->submit(_commandBuffers.data(), static_cast<uint32_t>(_commandBuffers.size()));
    }
    framegraphGC();
}

void RenderPipeline::listDeviceCommandBuffer() {
    gfx::CommandBuffer* commandBuffer = _device->getCommandBuffer();
    if (std::find(_commandBuffers.begin(), _commandBuffers.end(), commandBuffer) ==
        _commandBuffers.end()) {
        _commandBuffers.push_back(commandBuffer);
    }
    // The first pool listed is the one isOccluded reads.
    gfx::QueryPool* queryPool = _device->getQueryPool();
    if (std::find(_queryPools.begin(), _queryPools.end(), queryPool) == _queryPools.end()) {
        _queryPools.push_back(queryPool);
    }
}

void RenderPipeline::framegraphGC() {
    // Calls 1 to 1799 return here and call 1800 collects. The count is shared, so two pipelines
    // rendering once per frame each reach it after 900 frames.
    if (++renderCount % GC_INTERVAL != 0) return;
    if (framegraph::DeviceObjectPools* pools = currentPools()) pools->gc(GC_INTERVAL);
}

bool RenderPipeline::destroy() {
    KS_CHECK_MAIN_THREAD("RenderPipeline::destroy");
    // Flows tear down while the uniform buffers, scene data and descriptor set still exist; only
    // then does emptying the list make them forget this pipeline.
    for (const auto& flow : _flows) {
        if (flow) flow->destroy();
    }
    setFlows({});

    // The pointer came from the manager and is not owned here, so it is dropped before the manager
    // destroys its objects.
    _descriptorSet = nullptr;
    if (_globalDSManager) {
        // Its graphics objects go now; the object itself stays until the pipeline goes, so a
        // script that still holds it reads an emptied manager rather than freed memory.
        _globalDSManager->destroy();
        _retiredDSManager = std::move(_globalDSManager);
    }
    if (_pipelineUBO) {
        _pipelineUBO->destroy();
        // The null left here is what activate tests to turn a destroyed pipeline away.
        _pipelineUBO.reset();
    }
    if (_pipelineSceneData) {
        _pipelineSceneData->destroy();
        _pipelineSceneData = nullptr;
    }
    for (gfx::QueryPool* pool : _queryPools) {
        if (pool) pool->destroy();
    }
    _queryPools.clear();
    for (gfx::CommandBuffer* commandBuffer : _commandBuffers) {
        if (commandBuffer) commandBuffer->destroy();
    }
    _commandBuffers.clear();
    // The pipeline-state cache and the pools are the device's, shared with every other
    // pipeline: only the pooled objects nobody uses go.
    if (framegraph::DeviceObjectPools* pools = currentPools()) pools->gc(0);
    // The graph object lives as long as the pipeline, which may outlast the render core, so it
    // must not keep a pointer to the core's pools.
    _fg->setPools(nullptr);
    return Asset::destroy();
}

// Flows are searched in list order, so when two flows hold a stage of the same name the earlier
// flow's stage is returned.
RenderStage* RenderPipeline::getRenderstageByName(const std::string& name) const {
    for (const auto& flow : _flows) {
        if (!flow) continue;
        if (RenderStage* stage = flow->getRenderstageByName(name)) return stage;
    }
    return nullptr;
}

gfx::DescriptorSetLayout* RenderPipeline::getDescriptorSetLayout() const {
    // Null once destroy has retired the manager.
    return _globalDSManager ? _globalDSManager->getDescriptorSetLayout() : nullptr;
}

void RenderPipeline::setProfiler(scene::Model* profiler) { _profiler = profiler; }

float RenderPipeline::getShadingScale() const {
    return _pipelineSceneData ? _pipelineSceneData->getShadingScale() : 1.0F;
}

// Ignored without scene data, in which case getShadingScale keeps answering 1.
void RenderPipeline::setShadingScale(float scale) {
    if (_pipelineSceneData) _pipelineSceneData->setShadingScale(scale);
}

// The camera's viewport is a fraction of its window: x 0.5 and width 0.5 in a 1280-pixel window
// give x 640 and width 640. Fractions of a pixel are cut off, and a camera without a window gets
// an empty rectangle.
gfx::Rect RenderPipeline::getRenderArea(scene::Camera* camera) {
    const scene::RenderWindow* window = camera->getWindow();
    const auto w = static_cast<float>(window ? window->getWidth() : 0);
    const auto h = static_cast<float>(window ? window->getHeight() : 0);
    const Rect& vp = camera->getViewport();
    return {static_cast<int32_t>(vp.x * w), static_cast<int32_t>(vp.y * h),
            static_cast<uint32_t>(vp.width * w), static_cast<uint32_t>(vp.height * h)};
}

// The render area at shading scale, cut to whole pixels a second time: at scale 0.5 a width of 640
// becomes 320 and a width of 101 becomes 50.
gfx::Rect RenderPipeline::getScissor(scene::Camera* camera) const {
    const gfx::Rect area = getRenderArea(camera);
    const float scale = getShadingScale();
    return {static_cast<int32_t>(static_cast<float>(area.x) * scale),
            static_cast<int32_t>(static_cast<float>(area.y) * scale),
            static_cast<uint32_t>(static_cast<float>(area.width) * scale),
            static_cast<uint32_t>(static_cast<float>(area.height) * scale)};
}

gfx::Viewport RenderPipeline::getViewport(scene::Camera* camera) const {
    const gfx::Rect scissor = getScissor(camera);
    // Covers exactly the scissor rectangle, with the full depth range from 0 to 1.
    return {scissor.x, scissor.y, scissor.width, scissor.height, 0.0F, 1.0F};
}

// A clear flag of 6 lacks bit 0 and gives all zeros, while 7 gives the camera's colour. Alpha is 0
// in both cases, whatever the camera's own alpha is.
gfx::Color RenderPipeline::getClearcolor(scene::Camera* camera) const {
    if ((camera->getClearFlag() & 1U) == 0) { // bit 0: the camera clears colour
        return {0.0F, 0.0F, 0.0F, 0.0F};
    }
    const gfx::Color& color = camera->getClearColor();
    return {color.x, color.y, color.z, 0.0F};
}

// Each axis grows separately: windows of 800x600 and 640x960 give 800x960. Null cameras and
// cameras without a window are skipped.
void RenderPipeline::ensureEnoughSize(const std::vector<scene::Camera*>& cameras) {
    for (const scene::Camera* camera : cameras) {
        const scene::RenderWindow* window = camera ? camera->getWindow() : nullptr;
        if (!window) continue;
        _width = std::max(_width, window->getWidth());
        _height = std::max(_height, window->getHeight());
    }
}

// Answers true only on positive evidence: a missing model, bounds, pool or result means not
// occluded. The camera is read once bounds are found, so it must not be null.
bool RenderPipeline::isOccluded(const scene::Camera* camera,
                                const scene::SubModel* subModel) const {
    const scene::Model* model = subModel ? subModel->getOwner() : nullptr;
    const geometry::AABB* bounds = model ? model->getWorldBounds() : nullptr;
    if (!bounds) return false;
    const Vec3& eye = camera->getPosition();
    const Vec3& c = bounds->center;
    const Vec3& h = bounds->halfExtents;
    // Touching the box counts as inside: with centre 0 and half extent 2, an eye at 2 passes on
    // that axis. All three axes must pass, and the query result is then not consulted.
    const bool inside = std::fabs(eye.x - c.x) <= h.x && std::fabs(eye.y - c.y) <= h.y &&
                        std::fabs(eye.z - c.z) <= h.z;
    if (inside) return false;
    // A pipeline without occlusion queries has nothing to say about visibility.
    gfx::QueryPool* pool = _queryPools.empty() ? nullptr : _queryPools[0];
    if (!pool || !pool->hasResult(subModel->getId())) return false;
    return pool->getResult(subModel->getId()) == 0;
}

// Needs scene data, a skybox in it, and image-based lighting switched on for that skybox.
bool RenderPipeline::isEnvmapEnabled() const {
    const scene::Skybox* skybox = _pipelineSceneData ? _pipelineSceneData->getSkybox() : nullptr;
    return skybox && skybox->isUseIBL();
}

// The three overloads write the macro record and nothing else; they do not call
// onGlobalPipelineStateChanged. An existing value of the same name is replaced.
void RenderPipeline::setValue(const std::string& name, int32_t value) { _macros[name] = value; }

void RenderPipeline::setValue(const std::string& name, bool value) { _macros[name] = value; }

// Pass a std::string for text: a string literal converts to bool ahead of std::string and would
// pick the bool overload.
void RenderPipeline::setValue(const std::string& name, const std::string& value) {
    _macros[name] = value;
}

bool RenderPipeline::createQuadInputAssembler(gfx::Buffer* quadIB,
                                              IntrusivePtr<gfx::Buffer>* quadVB,
                                              IntrusivePtr<gfx::InputAssembler>* quadIA) {
    if (!_device) return false;
    // A buffer already in the slot is reused and only the assembler is made anew.
    if (!*quadVB) {
        *quadVB = _device->createBuffer(
            {gfx::BufferUsageBit::VERTEX | gfx::BufferUsageBit::TRANSFER_DST,
             gfx::MemoryUsageBit::DEVICE, QUAD_VERTEX_BYTES, QUAD_VERTEX_STRIDE});
    }
    gfx::InputAssemblerInfo info;
    // Both attributes read from the single vertex buffer; two floats each make 8 + 8 bytes, the
    // 16-byte stride.
    info.attributes.push_back({"a_position", gfx::Format::RG32F, false, 0, false, 0});
    info.attributes.push_back({"a_texCoord", gfx::Format::RG32F, false, 0, false, 0});
    info.vertexBuffers.push_back(quadVB->get());
    info.indexBuffer = quadIB;
    *quadIA = _device->createInputAssembler(info);
    return *quadIA != nullptr;
}

void RenderPipeline::genQuadVertexData(const Vec4& renderArea,
                                       std::array<float, 16>& vbData) const {
    // The vector holds x, y, width and height, so its z and w are sizes rather than coordinates.
    computeQuadVertices(_device, Rect(renderArea.x, renderArea.y, renderArea.z, renderArea.w),
                        vbData);
}

void RenderPipeline::updateQuadVertexData(const Vec4& renderArea, gfx::Buffer* vertexBuffer) const {
    std::array<float, 16> vbData{};
    genQuadVertexData(renderArea, vbData);
    // Sixteen floats of 4 bytes are exactly the 64 bytes copied; the buffer must exist and hold at
    // least that much.
    vertexBuffer->update(vbData.data(), QUAD_VERTEX_BYTES);
}

// Returns a pointer the cache owns, which holds until destroyQuadInputAssembler.
gfx::InputAssembler* RenderPipeline::getIAByRenderArea(const gfx::Rect& renderArea) {
    // The key is the rectangle relative to the pipeline's size, unknown until a camera set it.
    KS_FAIL_IF(_width == 0 || _height == 0, nullptr,
               "RenderPipeline: no quad for a render area before the pipeline has a size");
    const auto w = static_cast<float>(_width);
    const auto h = static_cast<float>(_height);
    // For a 1920x1080 pipeline, a 960x540 rectangle at the origin gives the key (0, 0, 0.5, 0.5).
    // After the pipeline grows, the same pixels give another key and so another quad.
    const Vec4 key(static_cast<float>(renderArea.x) / w, static_cast<float>(renderArea.y) / h,
                   static_cast<float>(renderArea.width) / w,
                   static_cast<float>(renderArea.height) / h);
    const auto found = _quadIA.find(key);
    if (found != _quadIA.end()) return found->second.get();

    IntrusivePtr<gfx::Buffer> vertexBuffer;
    IntrusivePtr<gfx::InputAssembler> inputAssembler;
    // On failure nothing is cached, so the next call tries again.
    if (!createQuadInputAssembler(_quadIB.get(), &vertexBuffer, &inputAssembler)) return nullptr;
    // The list keeps the buffer reachable for destroyQuadInputAssembler, which destroys it
    // explicitly.
    _quadVB.push_back(vertexBuffer);
    _quadIA.emplace(key, inputAssembler);
    // Vertices are written once, when the quad is made; a later hit returns it without an upload.
    updateQuadVertexData(key, vertexBuffer.get());
    return inputAssembler.get();
}

// Destroys the graphics objects explicitly before dropping the references, then empties both
// containers so a repeated call finds nothing. The index buffer goes too, and it has to be made
// again before new quads are requested.
void RenderPipeline::destroyQuadInputAssembler() {
    if (_quadIB) {
        _quadIB->destroy();
        _quadIB = nullptr;
    }
    for (auto& buffer : _quadVB) {
        if (buffer) buffer->destroy();
    }
    _quadVB.clear();
    for (auto& [key, inputAssembler] : _quadIA) {
        if (inputAssembler) inputAssembler->destroy();
    }
    _quadIA.clear();
}

} // namespace ks::pipeline
