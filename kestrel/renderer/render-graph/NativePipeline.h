#pragma once

#include "kestrel/renderer/render-graph/CameraShadowLayers.h"
#include "kestrel/renderer/render-graph/FactoryState.h"
#include "kestrel/renderer/render-graph/NativePipelineTypes.h"
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/foundation/IntrusivePtr.h"

#include <boost/container/pmr/unsynchronized_pool_resource.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ks::scene {
class Light;
} // namespace ks::scene

namespace ks::render {

class NativeProgramLibrary;
class NativeRenderPassBuilder;
class RenderGraphDispatcher;
class ScriptBuilderPool;

// The render graph's pipeline: scripts declare each frame's resources and passes on it, the
// render root activates it and renders through it. One per process, made by the factory.
// Main thread only.
class NativePipeline final : public Pipeline {
public:
    explicit NativePipeline(ksstd::pmr::memory_resource* resource);
    ~NativePipeline() override;
    NativePipeline(const NativePipeline&) = delete;
    NativePipeline& operator=(const NativePipeline&) = delete;

    // ---- runtime --------------------------------------------------------------------------
    bool activate(gfx::Swapchain* swapchain) override;
    bool destroy() noexcept override;
    void render(const std::vector<scene::Camera*>& cameras) override;
    gfx::Device* getDevice() const override { return _device; }
    MacroRecord& getMacros() override { return _macros; }
    pipeline::GlobalDSManager* getGlobalDSManager() const override {
        return _globalDSManager.get();
    }
    gfx::DescriptorSetLayout* getDescriptorSetLayout() const override;
    gfx::DescriptorSet* getDescriptorSet() const override;
    std::vector<gfx::CommandBuffer*>& getCommandBuffers() override { return _commandBuffers; }
    pipeline::PipelineSceneData* getPipelineSceneData() const override {
        return _pipelineSceneData.get();
    }
    const std::string& getConstantMacros() const override { return _constantMacros; }
    scene::Model* getProfiler() const override { return _profiler.get(); }
    void setProfiler(scene::Model* value) override;
    pipeline::GeometryRenderer* getGeometryRenderer() const override { return nullptr; }
    float getShadingScale() const override;
    void setShadingScale(float scale) override;
    const std::string& getMacroString(const std::string& name) const override;
    int32_t getMacroInt(const std::string& name) const override;
    bool getMacroBool(const std::string& name) const override;
    void setMacroString(const std::string& name, const std::string& value) override;
    void setMacroInt(const std::string& name, int32_t value) override;
    void setMacroBool(const std::string& name, bool value) override;
    void onGlobalPipelineStateChanged() override;
    void setValue(const std::string& name, int32_t value) override;
    void setValue(const std::string& name, bool value) override;
    bool isOcclusionQueryEnabled() const override { return false; }
    void resetRenderQueue(bool /*reset*/) override {}
    bool isRenderQueueReset() const override { return true; }

    // ---- basic pipeline -------------------------------------------------------------------
    uint32_t getType() const override { return 1; }
    PipelineCapabilities getCapabilities() const override { return {}; }
    void beginSetup() override;
    void endSetup() override {}
    bool getEnableCpuLightCulling() const override;
    void setEnableCpuLightCulling(bool enable) override;
    bool containsResource(const std::string& name) const override;
    uint32_t addRenderWindow(const std::string& name, gfx::Format format, uint32_t width,
                             uint32_t height, scene::RenderWindow* renderWindow,
                             const std::string& depthStencilName) override;
    void updateRenderWindow(const std::string& name, scene::RenderWindow* renderWindow,
                            const std::string& depthStencilName) override;
    uint32_t addRenderTarget(const std::string& name, gfx::Format format, uint32_t width,
                             uint32_t height, uint32_t residency) override;
    uint32_t addDepthStencil(const std::string& name, gfx::Format format, uint32_t width,
                             uint32_t height, uint32_t residency) override;
    void updateRenderTarget(const std::string& name, uint32_t width, uint32_t height,
                            gfx::Format format) override;
    void updateDepthStencil(const std::string& name, uint32_t width, uint32_t height,
                            gfx::Format format) override;
    uint32_t addBuffer(const std::string& name, uint32_t size, uint32_t flags,
                       uint32_t residency) override;
    void updateBuffer(const std::string& name, uint32_t size) override;
    uint32_t addExternalTexture(const std::string& name, gfx::Texture* texture,
                                uint32_t flags) override;
    void updateExternalTexture(const std::string& name, gfx::Texture* texture) override;
    uint32_t addTexture(const std::string& name, gfx::TextureType type, gfx::Format format,
                        uint32_t width, uint32_t height, uint32_t depth, uint32_t arraySize,
                        uint32_t mipLevels, gfx::SampleCount sampleCount, uint32_t flags,
                        uint32_t residency) override;
    void updateTexture(const std::string& name, gfx::Format format, uint32_t width, uint32_t height,
                       uint32_t depth, uint32_t arraySize, uint32_t mipLevels,
                       gfx::SampleCount sampleCount) override;
    uint32_t addResource(const std::string& name, uint32_t dimension, gfx::Format format,
                         uint32_t width, uint32_t height, uint32_t depth, uint32_t arraySize,
                         uint32_t mipLevels, gfx::SampleCount sampleCount, uint32_t flags,
                         uint32_t residency) override;
    void updateResource(const std::string& name, gfx::Format format, uint32_t width,
                        uint32_t height, uint32_t depth, uint32_t arraySize, uint32_t mipLevels,
                        gfx::SampleCount sampleCount) override;
    void beginFrame() override {}
    void update(const scene::Camera* camera) override;
    void endFrame() override {}
    RenderPassBuilder* addRenderPass(uint32_t width, uint32_t height,
                                     const std::string& passName) override;
    MultisampleRenderPassBuilder* addMultisampleRenderPass(uint32_t width, uint32_t height,
                                                           uint32_t count, uint32_t quality,
                                                           const std::string& passName) override;
    void addResolvePass(const ksstd::pmr::vector<ResolvePair>& resolvePairs) override;
    void addCopyPass(const ksstd::pmr::vector<CopyPair>& copyPairs) override;
    void addBuiltinReflectionProbePass(const scene::Camera* camera) override;
    gfx::DescriptorSetLayout* getDescriptorSetLayout(const std::string& shaderName,
                                                     uint32_t updateFrequency) override;

    // ---- pipeline -------------------------------------------------------------------------
    uint32_t addStorageBuffer(const std::string& name, gfx::Format format, uint32_t size,
                              uint32_t residency) override;
    uint32_t addStorageTexture(const std::string& name, gfx::Format format, uint32_t width,
                               uint32_t height, uint32_t residency) override;
    uint32_t addShadingRateTexture(const std::string& name, uint32_t width, uint32_t height,
                                   uint32_t residency) override;
    void updateStorageBuffer(const std::string& name, uint32_t size, gfx::Format format) override;
    void updateStorageTexture(const std::string& name, uint32_t width, uint32_t height,
                              gfx::Format format) override;
    void updateShadingRateTexture(const std::string& name, uint32_t width,
                                  uint32_t height) override;
    ComputePassBuilder* addComputePass(const std::string& passName) override;
    void addUploadPass(ksstd::pmr::vector<UploadPair>& uploadPairs) override;
    void addMovePass(const ksstd::pmr::vector<MovePair>& movePairs) override;
    uint32_t addCustomBuffer(const std::string& name, const gfx::BufferInfo& info,
                             const std::string& type) override;
    uint32_t addCustomTexture(const std::string& name, const gfx::TextureInfo& info,
                              const std::string& type) override;

    // A render pass of the pipeline's own (sample count 1) with its built-in constants set; the
    // builder belongs to the caller.
    NativeRenderPassBuilder* addRasterPass(uint32_t width, uint32_t height,
                                           const std::string& passName);

    // Executes the render graph; the executor fills it in.
    void runRenderGraph();

    // The factory's destroy released the program library this pipeline was made on: the pointer
    // is cleared and a new setup generation starts, so earlier builders (which point into that
    // library's layout graph) are refused, and so are later pass adds and frames.
    void releaseProgramLibrary();
    // True, with a line naming the operation, once the library is released.
    bool refusedAfterRelease(const char* operation) const;

    ksstd::pmr::memory_resource* getMemoryResource() const {
        return _resourceHolder.get_allocator().resource();
    }
    // The allocator of the current setup's render-graph records.
    PmrAllocator graphAllocator() { return PmrAllocator(&_frameArena); }

    // Ordered by camera address, then light address.
    struct ShadowLayersKey {
        const scene::Camera* camera{nullptr};
        const scene::Light* light{nullptr};
        auto operator<=>(const ShadowLayersKey&) const = default;
    };

    // ---- state the render-graph units work on ---------------------------------------------
    ResourceGraph& resourceGraph() { return _resourceGraph; }
    const ResourceGraph& resourceGraph() const { return _resourceGraph; }
    RenderGraph& renderGraph() { return _renderGraph; }
    const RenderGraph& renderGraph() const { return _renderGraph; }
    PipelineContext& context() { return _context; }
    const PipelineContext& context() const { return _context; }
    CustomBehaviorRegistry& customBehaviors() { return _customBehaviors; }
    const CustomBehaviorRegistry& customBehaviors() const { return _customBehaviors; }
    using ShadowLayersCache = ksstd::pmr::flat_map<ShadowLayersKey, CameraShadowLayers>;
    // The current setup's shadow layers; cleared (storage kept) by beginSetup.
    ShadowLayersCache& shadowLayersCache() { return _shadowLayersCache; }
    const ShadowLayersCache& shadowLayersCache() const { return _shadowLayersCache; }
    // Scratch memory that the frame rewind leaves alone.
    ksstd::pmr::memory_resource* scratchResource() { return &_scratchPool; }

    // Tests render on a device of their own.
    void useDevice(gfx::Device* device) { _device = device; }

    NativeProgramLibrary* programLibrary() const { return _programLibrary; }
    // Renders with `library` instead of the rendering module's (tests build their own).
    void useProgramLibrary(NativeProgramLibrary* library) { _programLibrary = library; }
    bool isProgramLibraryReleased() const { return _programLibraryReleased; }

    uint64_t setupGeneration() const { return _setupGeneration; }
    // What builders keep to tell their setup is still the current one.
    const uint64_t* setupCounter() const { return &_setupGeneration; }

    // The swapchain provides the depth-stencil a render window names (set by activate).
    bool hasSwapchainDepthStencil() const { return _swapchainDepthStencil; }
    void setSwapchainDepthStencil(bool value) { _swapchainDepthStencil = value; }

    // Lets go of the scene data without destroying it, as a failed allocation leaves it.
    void dropPipelineSceneData();

    // Observation point for tests: sees each frame's dispatcher after its analysis, before the
    // dropped passes are culled and the graph is walked.
    void setAfterAnalysis(std::function<void(RenderGraphDispatcher&)> observer) {
        _afterAnalysis = std::move(observer);
    }

    // The builders handed to scripts, kept for the next setups (made on first use); the
    // script bindings fill and read it.
    ScriptBuilderPool& scriptBuilders();
    const ScriptBuilderPool* findScriptBuilders() const { return _scriptBuilders.get(); }

private:
    // Declaration order is the reverse of the teardown order.
    std::vector<gfx::CommandBuffer*> _commandBuffers; // not owned
    boost::container::pmr::unsynchronized_pool_resource _scratchPool;
    // A frame's analysis and walk (the dispatcher's graphs, the recording context): rewound at
    // the start of each frame, so a steady frame reuses the last one's memory.
    FrameArena _frameScratch;
    gfx::Device* _device{nullptr};       // not owned
    gfx::Swapchain* _swapchain{nullptr}; // not owned
    MacroRecord _macros;
    std::string _constantMacros;
    std::unique_ptr<pipeline::GlobalDSManager> _globalDSManager;
    ksstd::pmr::string _resourceHolder;             // carries the memory resource; never written
    NativeProgramLibrary* _programLibrary{nullptr}; // not owned
    IntrusivePtr<scene::Model> _profiler;           // drawn every frame: held while set
    IntrusivePtr<pipeline::PipelineSceneData> _pipelineSceneData;
    PipelineContext _context;
    ResourceGraph _resourceGraph;
    // The render graph's memory: rewound, not freed, by beginSetup.
    FrameArena _frameArena;
    RenderGraph _renderGraph;
    ShadowLayersCache _shadowLayersCache;
    CustomBehaviorRegistry _customBehaviors;
    bool _swapchainDepthStencil{false};
    std::function<void(RenderGraphDispatcher&)> _afterAnalysis;
    // Advanced by every beginSetup; builders made in an earlier setup are refused.
    uint64_t _setupGeneration{0};
    bool _programLibraryReleased{false};
    // Declared last, so it goes first: what scripts still hold loses its graph before the
    // graphs go.
    std::unique_ptr<ScriptBuilderPool> _scriptBuilders;
};

} // namespace ks::render
