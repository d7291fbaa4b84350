/*
 * Carries a render pipeline through its life: construction links it to the rendering module's
 * program library, activate creates its device resources and default macros, and beginSetup
 * restarts the render graph for new recording. destroy lets go of the scene data and global
 * descriptor sets, after which the getters that need them answer null or zero and activate refuses
 * to run. Macros are kept in one map of typed values, written by activate and the setters and read
 * through getters that check the type.
 */
#include "kestrel/renderer/render-graph/NativePipeline.h"

#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/Rect.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"

#include <array>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ks::render {

namespace {

constexpr uint32_t kForwardLightCapacity = 16;

// The value of a name when it holds T; null when absent. Another kind is the neutral value and
// a log line: scripts pick the getter.
template <typename T>
const T* typedMacro(const MacroRecord& macros, const std::string& name, const char* kind) {
    // An absent name gives null silently, while a value of another type gives null with a warning.
    // For example, activate stores KS_SHADOW_TYPE as an integer, so reading it with getMacroBool
    // logs and gives false. The pointer refers into the map.
    const auto it = macros.find(name);
    if (it == macros.end()) return nullptr;
    const T* value = std::get_if<T>(&it->second);
    if (!value) KS_LOG_WARNING("pipeline macro '%s' is not %s", name.c_str(), kind);
    return value;
}

} // namespace

// The scene data is allocated without throwing, so it can be null here and activate has to check
// it. The render graph allocates from _frameArena, so the arena must be built before the graph and
// outlive it.
NativePipeline::NativePipeline(ksstd::pmr::memory_resource* resource)
    : _scratchPool(ksstd::pmr::get_default_resource()),
      _frameScratch(ksstd::pmr::get_default_resource()),
      _device(gfx::Device::getInstance()),
      _globalDSManager(std::make_unique<pipeline::GlobalDSManager>()),
      _resourceHolder(PmrAllocator(resource)),
      _pipelineSceneData(new (std::nothrow) pipeline::PipelineSceneData()),
      _context(_device ? std::make_unique<gfx::DefaultResource>(_device) : nullptr,
               PmrAllocator(resource)),
      _resourceGraph(PmrAllocator(resource)),
      _frameArena(resource),
      _renderGraph(PmrAllocator(&_frameArena)),
      _shadowLayersCache(ksstd::pmr::get_default_resource()),
      _customBehaviors(PmrAllocator(resource)) {
    // With no module, or one of another type, the cast gives null and the pipeline works without a
    // program library. The pointer does not own the library; the module does.
    if (auto* module = dynamic_cast<NativeRenderingModule*>(getRenderingModule())) {
        _programLibrary = module->programLibrary.get();
    }
    if (_programLibrary) _programLibrary->setPipeline(this);
}

// Members go in reverse declaration order: the registry, the shadow cache, the two graphs,
// the context, the scene data, the global sets, the macros, the scratch pool, the command
// buffer list.
namespace {

// The global descriptor-set managers destroyed pipelines let go of: script wrappers may still
// point at one, so it lives (destroyed, empty) until its pipeline is deleted. Main thread only.
std::unordered_map<const NativePipeline*, std::vector<std::unique_ptr<pipeline::GlobalDSManager>>>&
retiredManagers() {
    static std::unordered_map<const NativePipeline*,
                              std::vector<std::unique_ptr<pipeline::GlobalDSManager>>>
        retired;
    return retired;
}

} // namespace

// Dropping the entry frees the managers kept for wrappers. It also prevents a later pipeline at
// the same address from inheriting them, since the map is keyed by address.
NativePipeline::~NativePipeline() { retiredManagers().erase(this); }

// The pool is made on first use, and later calls return the same one.
ScriptBuilderPool& NativePipeline::scriptBuilders() {
    if (!_scriptBuilders) _scriptBuilders = std::make_unique<ScriptBuilderPool>();
    return *_scriptBuilders;
}

void NativePipeline::setProfiler(scene::Model* value) { _profiler = value; }

// Only drops this pipeline's reference; unlike destroy(), it does not call destroy() on the scene
// data. activate fails afterwards.
void NativePipeline::dropPipelineSceneData() { _pipelineSceneData = nullptr; }

// Returns false before changing anything when a needed object is missing. It may be called again
// on a live pipeline: macros, layout records and quad resources are then replaced.
bool NativePipeline::activate(gfx::Swapchain* swapchain) {
    KS_CHECK_MAIN_THREAD("NativePipeline::activate");
    // Steps below need both shared objects; destroy() removes them and their allocation may
    // have failed.
    KS_FAIL_IF(!_globalDSManager || !_pipelineSceneData, false,
               "NativePipeline.activate: the pipeline has no scene data or global "
               "descriptor sets (destroyed, or their allocation failed)");
    KS_FAIL_IF(!_device, false, "NativePipeline.activate: no graphics device");

    const auto api = _device->getGfxAPI();
    if (api == static_cast<gfx::API>(1) || api == static_cast<gfx::API>(2)) {
        _swapchainDepthStencil = true;
    }
    _device->enableAutoBarrier(false);

    // These assignments overwrite earlier values of the same names, so a caller's own settings for
    // them must be made after activation. The first is stored as an integer: 0 when R32F textures
    // are supported, 1 when not.
    _macros["KS_SHADOWMAP_FORMAT"] = pipeline::supportsR32FloatTexture(_device) ? 0 : 1;
    _macros["KS_SHADOWMAP_USE_LINEAR_DEPTH"] = 0;
    // The limit is strict: 98 vectors are not enough, 99 are. The same result goes to the scene
    // data and to the macro so that both agree.
    const bool csm = _device->getCapabilities().maxFragmentUniformVectors > 98;
    _pipelineSceneData->setCSMSupported(csm);
    _macros["KS_SUPPORT_CASCADED_SHADOW_MAP"] = csm;
    _macros["KS_SHADOW_TYPE"] = 0;
    _macros["KS_DIR_SHADOW_PCF_TYPE"] = 0;
    _macros["KS_DIR_LIGHT_SHADOW_TYPE"] = 0;
    _macros["KS_CASCADED_LAYERS_TRANSITION"] = 0;
    _macros["KS_USE_HDR"] = _pipelineSceneData->isHDR();
    _macros["KS_USE_FLOAT_OUTPUT"] = false;

    _swapchain = swapchain;
    _globalDSManager->activate(_device);
    _pipelineSceneData->activate(_device);
    _constantMacros.clear();
    buildDeviceMacroString(_device, _constantMacros);

    // The list ends up with exactly one command buffer: the device's on first activation, the
    // existing first entry on later ones.
    if (_commandBuffers.empty()) {
        _commandBuffers.push_back(_device->getCommandBuffer());
    } else {
        _commandBuffers.resize(1);
    }

    // A second activation rebuilds the records rather than appending another set.
    auto& layouts = _context.layoutResources;
    layouts.clear();
    if (_programLibrary) {
        const LayoutGraph& g = _programLibrary->layoutGraph;
        layouts.reserve(g.numVertices());
        try {
            _context.forwardLights.init(_programLibrary, _device, kForwardLightCapacity);
        } catch (const std::out_of_range& e) {
            // Missing light data does not stop activation: the binding is set to an all-ones
            // marker and the remaining steps run. Only out_of_range is caught; any other exception
            // leaves this method.
            _context.forwardLights.binding = 0xFFFFFFFFU;
            KS_LOG_ERROR(
                "NativePipeline.activate: no forward-light block in the layout (%s); "
                "lights are not uploaded",
                e.what());
        }
        for (uint32_t v = 0; v != g.numVertices(); ++v) {
            // A record is added before the check that may skip the vertex, so layouts[v] always
            // belongs to graph vertex v, even when that vertex has no set.
            auto& node = layouts.emplace_back();
            const auto rate = g.vertices[v].tag == 1 ? UpdateRate::PER_PASS : UpdateRate::PER_PHASE;
            const auto& sets = g.descriptorSets[v];
            const auto entry = sets.find(rate);
            if (entry == sets.end()) continue;
            for (const auto& [nameID, block] : entry->second.layout.uniformBlockMap) {
                // The buffer has room for every array element: a 64-byte block with count 3 needs
                // 192 bytes.
                node.findOrAddBlock(nameID).setup(
                    _device, block.count * getUniformBlockSize(block.members), false);
            }
            node.setRecycler.reset(_device, entry->second.setLayout);
        }
    }

    // The full-screen quad.
    gfx::BufferInfo vbInfo;
    vbInfo.usage = gfx::BufferUsageBit::VERTEX | gfx::BufferUsageBit::TRANSFER_DST;
    vbInfo.memUsage = gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST;
    // Four vertices of four floats make 16 floats, or 64 bytes. The stride of 16 is one position
    // and one texture coordinate, each two floats.
    vbInfo.size = 64;
    vbInfo.stride = 16;
    IntrusivePtr<gfx::Buffer> vb(_device->createBuffer(vbInfo));
    std::array<float, 16> vertices{};
    computeQuadVertices(_device, Rect(0.0F, 0.0F, 1.0F, 1.0F), vertices);
    if (vb) vb->update(vertices.data(), sizeof(vertices));

    gfx::BufferInfo ibInfo;
    ibInfo.usage = gfx::BufferUsageBit::INDEX | gfx::BufferUsageBit::TRANSFER_DST;
    ibInfo.memUsage = gfx::MemoryUsageBit::DEVICE;
    ibInfo.size = 12;
    ibInfo.stride = 2;
    IntrusivePtr<gfx::Buffer> ib(_device->createBuffer(ibInfo));
    // Two triangles, 0-1-2 and 1-3-2, share the edge between vertices 1 and 2. Six 16-bit indices
    // fill the 12 bytes asked for above.
    const std::array<uint16_t, 6> indices{0, 1, 2, 1, 3, 2};
    if (ib) ib->update(indices.data(), sizeof(indices));

    gfx::InputAssemblerInfo iaInfo;
    iaInfo.attributes = {{"a_position", gfx::Format::RG32F, false, 0, false, 0},
                         {"a_texCoord", gfx::Format::RG32F, false, 0, false, 0}};
    iaInfo.vertexBuffers = {vb.get()};
    iaInfo.indexBuffer = ib.get();
    // The raw pointers were put into iaInfo before these moves, which leave the local pointers
    // empty. The context now keeps the buffers alive while the input assembler is created from
    // them.
    _context.quadVertexBuffer = std::move(vb);
    _context.quadIndexBuffer = std::move(ib);
    _context.quadInputAssembler = _device->createInputAssembler(iaInfo);
    return true;
}

// Each part is cleared once it is destroyed, so a second call finds nothing to do and still
// returns true.
bool NativePipeline::destroy() noexcept {
    if (_globalDSManager) {
        _globalDSManager->destroy();
        // Gone for the pipeline (the getter gives null), kept alive for wrappers until deletion.
        retiredManagers()[this].push_back(std::move(_globalDSManager));
    }
    if (_pipelineSceneData) {
        _pipelineSceneData->destroy();
        _pipelineSceneData = nullptr;
    }
    // The pipeline-state cache is the device's, shared with the classic pipeline: it stays.
    return true;
}

gfx::DescriptorSetLayout* NativePipeline::getDescriptorSetLayout() const {
    return _globalDSManager ? _globalDSManager->getDescriptorSetLayout() : nullptr;
}

gfx::DescriptorSet* NativePipeline::getDescriptorSet() const {
    return _globalDSManager ? _globalDSManager->getGlobalDescriptorSet() : nullptr;
}

// Without scene data the scale is 0, not 1, so a caller that divides by it has to allow for that.
float NativePipeline::getShadingScale() const {
    return _pipelineSceneData ? _pipelineSceneData->getShadingScale() : 0.0F;
}

void NativePipeline::setShadingScale(float scale) {
    if (_pipelineSceneData) _pipelineSceneData->setShadingScale(scale);
}

// The reference points to the stored macro or to a static empty string, so it is valid after the
// call; a later change to that macro changes or invalidates it.
const std::string& NativePipeline::getMacroString(const std::string& name) const {
    static const std::string empty;
    const auto* value = typedMacro<std::string>(_macros, name, "a string");
    return value ? *value : empty;
}

int32_t NativePipeline::getMacroInt(const std::string& name) const {
    const auto* value = typedMacro<int32_t>(_macros, name, "an integer");
    return value ? *value : 0;
}

bool NativePipeline::getMacroBool(const std::string& name) const {
    const auto* value = typedMacro<bool>(_macros, name, "a bool");
    return value ? *value : false;
}

// Setting a macro replaces its type as well as its value: after setMacroString, getMacroInt on the
// same name warns and gives 0.
void NativePipeline::setMacroString(const std::string& name, const std::string& value) {
    _macros[name] = value;
}

void NativePipeline::setMacroInt(const std::string& name, int32_t value) { _macros[name] = value; }

void NativePipeline::setMacroBool(const std::string& name, bool value) { _macros[name] = value; }

// The overload is picked by argument type: passing 1 stores an integer and passing true stores a
// bool, and each must be read back with its matching getter.
void NativePipeline::setValue(const std::string& name, int32_t value) { setMacroInt(name, value); }

void NativePipeline::setValue(const std::string& name, bool value) { setMacroBool(name, value); }

void NativePipeline::onGlobalPipelineStateChanged() {
    if (_pipelineSceneData) _pipelineSceneData->updatePipelineSceneData();
}

void NativePipeline::beginSetup() {
    KS_CHECK_MAIN_THREAD("NativePipeline::beginSetup");
    // Graph and arena are restarted together because the graph's memory comes from the arena. The
    // generation then changes, so a number remembered from the previous setup no longer matches.
    restartRenderGraph(_renderGraph, _frameArena);
    ++_setupGeneration;
    _shadowLayersCache.clear(); // keeps its storage for the next setup
}

bool NativePipeline::getEnableCpuLightCulling() const {
    return _context.frameCulling.lightCullingEnabled;
}

void NativePipeline::setEnableCpuLightCulling(bool enable) {
    _context.frameCulling.lightCullingEnabled = enable;
}

// Refreshes the shadow layers for this camera only when shadows are enabled with type 1 and the
// camera's scene has a main light. In every other case it returns early and leaves the layers as
// they were.
void NativePipeline::update(const scene::Camera* camera) {
    if (!_pipelineSceneData || !camera) return;
    const scene::Shadows* shadows = _pipelineSceneData->getShadows();
    if (!shadows || !shadows->isEnabled() || shadows->getType() != 1) return;
    const scene::RenderScene* scene = camera->getScene();
    if (!scene || !scene->getMainLight()) return;
    if (auto* layers = _pipelineSceneData->getCSMLayers()) {
        layers->update(_pipelineSceneData.get(), camera);
    }
}

} // namespace ks::render
