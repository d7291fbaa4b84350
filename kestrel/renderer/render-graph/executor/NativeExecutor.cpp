#include "kestrel/renderer/render-graph/executor/NativeExecutor.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/executor/PassRecording.h"
#include "kestrel/renderer/render-graph/executor/detail/QueueRecording.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/RenderWindow.h"

#include <exception>
#include <optional>
#include <utility>

namespace ks::render {

namespace {

// Runs its action when the scope is left, by return or by exception.
template <class F>
class ScopeGuard {
public:
    explicit ScopeGuard(F action) : _action(std::move(action)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard() { _action(); }

private:
    F _action;
};

// The behaviour a vertex names in map, or null when the name is empty or unknown.
CustomBehavior* findBehavior(const GraphRecordingContext& ctx, uint32_t vertex,
                             const CustomBehaviorRegistry::BehaviorMap& map) {
    const auto& name = ctx.renderGraph->data.read(vertex).custom;
    if (name.empty()) return nullptr;
    const auto it = map.find(name);
    return it == map.end() ? nullptr : it->second.get();
}

const CustomBehaviorRegistry::BehaviorMap* behaviorMapOf(const CustomBehaviorRegistry& registry,
                                                         uint32_t tag) {
    switch (tag) {
    case 1: return &registry.renderPassBehaviors;
    case 2: return &registry.renderSubpassBehaviors;
    case 3: return &registry.computeSubpassBehaviors;
    case 4: return &registry.computePassBehaviors;
    case 9: return &registry.renderQueueBehaviors;
    case 11: return &registry.renderCommandBehaviors;
    default: return nullptr;
    }
}

// ---- per-kind handlers; what they record comes with the recording of each kind -------------
// Passes, sets, barriers and copies: PassRecording.h.

} // namespace

KS_RECORD_DEFINE(GraphRecordingContext, KS_GRAPH_RECORDING_CONTEXT_FIELDS, FIXED,
                 scratch = alloc.resource();
                 resourceIndices.max_load_factor(1.0F); vertexSets.max_load_factor(1.0F);
                 overlaySets.max_load_factor(1.0F); statisticsSets.max_load_factor(1.0F);
                 viewportStack.reserve(4);)

GraphRecordingContext::~GraphRecordingContext() = default;

void PassRecorder::enterVertex(uint32_t vertex) {
    auto& c = *ctx;
    const uint32_t tag = c.renderGraph->vertices.at(vertex).tag;
    // Passes attach, prepare their sets and take their front barriers before any behaviour.
    switch (tag) {
    case 1:
    case 4:
        attachPassResources(c, vertex);
        preparePassSets(c, vertex);
        recordFrontBarriers(c, vertex);
        break;
    case 5:
    case 6:
    case 7:
    case 8:
        attachPassResources(c, vertex);
        recordFrontBarriers(c, vertex);
        break;
    default: break;
    }
    if (const auto* map = behaviorMapOf(c.pipeline->customBehaviors(), tag)) {
        if (auto* behavior = findBehavior(c, vertex, *map)) {
            behavior->begin(c.customContext, vertex);
            return;
        }
    }
    switch (tag) {
    case 1: beginRasterPass(c, vertex); break;
    case 2: beginRasterSubpass(c, vertex); break;
    case 4: bindComputePassSet(c, vertex); break;
    case 6: recordCopies(c, vertex); break;
    case 9: beginQueue(c, vertex); break;
    case 10: recordScene(c, vertex); break;
    case 11: recordQuad(c, vertex); break;
    case 12: recordDispatch(c, vertex); break;
    default: break; // compute subpass, resolve, move, kind 8, clear, viewport
    }
}

void PassRecorder::leaveVertex(uint32_t vertex) {
    auto& c = *ctx;
    const uint32_t tag = c.renderGraph->vertices.at(vertex).tag;
    bool ownSteps = true;
    if (const auto* map = behaviorMapOf(c.pipeline->customBehaviors(), tag)) {
        if (auto* behavior = findBehavior(c, vertex, *map)) {
            behavior->end(c.customContext, vertex);
            ownSteps = false;
        }
    }
    switch (tag) {
    case 1:
        if (ownSteps) endRasterPass(c, vertex);
        recordRearBarriers(c, vertex);
        break;
    case 2:
        if (ownSteps) endRasterSubpass(c, vertex);
        break;
    case 9:
        if (ownSteps) endQueue(c, vertex);
        break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: recordRearBarriers(c, vertex); break;
    default: break; // compute subpass, scene, quad, dispatch, clear, viewport
    }
}

void clearDroppedSubtrees(const RenderGraph& renderGraph,
                          const ksstd::pmr::vector<uint32_t>& droppedPasses,
                          const ksstd::pmr::vector<uint32_t>& accessPassIds,
                          ksstd::pmr::vector<uint8_t>& validPasses,
                          ksstd::pmr::memory_resource* scratch) {
    enum : uint8_t { kWhite, kGrey, kBlack };
    ksstd::pmr::vector<uint8_t> colors(renderGraph.numVertices(), kWhite, PmrAllocator(scratch));
    ksstd::pmr::vector<uint32_t> stack{PmrAllocator(scratch)};
    for (const uint32_t accessVertex : droppedPasses) {
        const uint32_t pass = accessPassIds.at(accessVertex);
        if (pass == kNullVertex || colors.at(pass) != kWhite) continue;
        colors[pass] = kGrey;
        stack.push_back(pass);
        while (!stack.empty()) {
            const uint32_t v = stack.back();
            stack.pop_back();
            validPasses[v] = 0;
            colors[v] = kBlack;
            for (const uint32_t child : renderGraph.objects[v].children) {
                if (colors[child] != kWhite) continue;
                colors[child] = kGrey;
                stack.push_back(child);
            }
        }
    }
}

namespace {

constexpr uint32_t kWindowTargetTag = ResourceGraph::Kinds::tagOf<WindowTarget>();

// A render window the graph was given and the root destroyed since (it has no framebuffer any
// more) leaves the graph with one line: the target lets go of it and of its textures.
void dropDestroyedWindows(ResourceGraph& resources) {
    for (uint32_t v = 0; v != resources.numVertices(); ++v) {
        if (resources.vertices[v].tag != kWindowTargetTag) continue;
        auto& target = resources.get<WindowTarget>(v);
        if (target.swapchain != nullptr || target.renderWindow == nullptr) continue;
        const auto* window = static_cast<const scene::RenderWindow*>(target.renderWindow.get());
        if (window->getFramebuffer() != nullptr) continue;
        const auto& name = resources.names[v];
        KS_LOG_ERROR(
            "Render graph: window '%s' has no framebuffer; it leaves the graph and the passes "
            "into it are not begun",
            name.c_str());
        resources.dropRenderPassesUsing(target.texture);
        target.renderWindow = nullptr;
        target.texture = nullptr;
    }
}

// Whether an attachment names a window target that has neither a swapchain nor a window.
bool namesAGoneWindow(const ResourceGraph& resources, const AttachmentViewMap& views) {
    for (const auto& entry : views) {
        const auto& name = entry.first;
        const uint32_t v = resources.findVertex(std::string_view(name.data(), name.size()));
        if (v == kNullVertex || resources.vertices[v].tag != kWindowTargetTag) continue;
        const auto& target = resources.kinds.get<WindowTarget>(resources.vertices[v]);
        if (target.swapchain == nullptr && target.renderWindow == nullptr) return true;
    }
    return false;
}

// A render pass into a window that left the graph is not begun, nor anything under it.
void skipPassesIntoGoneWindows(const RenderGraph& renderGraph, const ResourceGraph& resources,
                               ksstd::pmr::vector<uint8_t>& validPasses) {
    for (uint32_t v = 0; v != renderGraph.numVertices(); ++v) {
        if (renderGraph.vertices[v].tag != 1 || !validPasses[v]) continue;
        const auto& pass = renderGraph.kinds.get<RasterPass>(renderGraph.vertices[v]);
        bool gone = namesAGoneWindow(resources, pass.attachmentViews);
        for (const uint32_t child : renderGraph.objects[v].children) {
            if (gone) break;
            if (renderGraph.vertices[child].tag != 2) continue;
            const auto& subpass = renderGraph.kinds.get<RasterSubpass>(renderGraph.vertices[child]);
            gone = namesAGoneWindow(resources, subpass.attachmentViews);
        }
        if (gone) validPasses[v] = 0;
    }
}

} // namespace

// ---- the frame ------------------------------------------------------------------------------

void NativePipeline::render(const std::vector<scene::Camera*>& /*cameras*/) {
    KS_CHECK_MAIN_THREAD("NativePipeline::render");
    // Before activation there is no command buffer to record into.
    KS_FAIL_IF(_commandBuffers.empty(), ,
               "NativePipeline.render: the pipeline is not activated; frame skipped");
    KS_FAIL_IF(!_programLibrary || !_device, ,
               "NativePipeline.render: no program library or device; frame skipped");
    try {
        runRenderGraph();
    } catch (const std::exception& e) {
        // The executor's guards have already closed the frame.
        KS_LOG_ERROR("NativePipeline.render: frame aborted: %s", e.what());
    }
}

void NativePipeline::runRenderGraph() {
    // Nothing of the last frame's analysis is alive here.
    _frameScratch.reset();
    auto* scratch = &_frameScratch;
    const LayoutGraph& layoutGraph = _programLibrary->layoutGraph;

    // 1.
    _resourceGraph.checkSwapchains();
    dropDestroyedWindows(_resourceGraph);

    // 2. Groups of frames up to the previous fence are done with.
    _context.recycleFinished(_context.fence++);

    // 3.
    _context.frameCulling.clear();

    // 4. What this frame materializes is stamped after frameStamp.
    const uint64_t frameStamp = _resourceGraph.nextFenceValue++;

    // 5. Dispatcher; its guard releases idle resources however the frame ends.
    std::optional<RenderGraphDispatcher> dispatcher;
    dispatcher.emplace(_resourceGraph, _renderGraph, layoutGraph, scratch, PmrAllocator(scratch));
    dispatcher->setDevice(_device);
    ScopeGuard dispatcherGuard([&]() {
        dispatcher.reset();
        _resourceGraph.releaseIdle(frameStamp);
    });
    dispatcher->enablePassReorder(false);
    dispatcher->enableMemoryAliasing(false);
    dispatcher->setParallelWeight(0.0F);
    dispatcher->run();
    if (_afterAnalysis) _afterAnalysis(*dispatcher);

    // 6. Culling.
    ksstd::pmr::vector<uint8_t> validPasses(_renderGraph.numVertices(), 1, PmrAllocator(scratch));
    clearDroppedSubtrees(_renderGraph, dispatcher->getDroppedPasses(),
                         dispatcher->resourceAccessGraph.passID, validPasses, scratch);
    skipPassesIntoGoneWindows(_renderGraph, _resourceGraph, validPasses);

    // 7.
    auto& culling = _context.frameCulling;
    culling.buildQueues(_renderGraph, layoutGraph, *this);

    // 8. The instanced buffers this frame uses outlive it in its fence's group.
    auto& group = _context.fenceGroups[_context.fence];
    for (uint32_t q = 0; q != culling.numDrawQueues; ++q) {
        const auto& queue = culling.drawQueues.at(q);
        for (auto* buffer : queue.opaqueInstancing.instancedBuffers) {
            group.instancingBuffers.emplace(buffer);
        }
        for (auto* buffer : queue.blendInstancing.instancedBuffers) {
            group.instancingBuffers.emplace(buffer);
        }
    }

    // 9.
    auto& lights = _context.forwardLights;
    lights.reset();
    lights.collectLights(culling, _pipelineSceneData && _pipelineSceneData->isHDR(),
                         _pipelineSceneData ? _pipelineSceneData->getShadows() : nullptr);

    // 10. Once begun, the command buffer is ended, flushed and submitted however the frame
    // ends.
    gfx::CommandBuffer* commandBuffer = _commandBuffers.at(0);
    commandBuffer->begin(nullptr, 0, nullptr);
    ScopeGuard commandGuard([&]() {
        commandBuffer->end();
        _device->flushCommands(_commandBuffers);
        _device->getQueue()->submit(_commandBuffers.data(),
                                    static_cast<uint32_t>(_commandBuffers.size()));
    });

    // 11.
    for (uint32_t q = 0; q != culling.numDrawQueues; ++q) {
        auto& queue = culling.drawQueues.at(q);
        queue.opaqueInstancing.upload(commandBuffer);
        queue.blendInstancing.upload(commandBuffer);
    }

    // 12.
    lights.upload(commandBuffer);
    lights.bindToLocalSets(culling);

    // 13.
    GraphRecordingContext ctx{PmrAllocator(scratch)};
    ctx.pipelineContext = &_context;
    ctx.layoutGraph = &layoutGraph;
    ctx.renderGraph = &_renderGraph;
    ctx.resourceGraph = &_resourceGraph;
    ctx.dispatcher = &*dispatcher;
    ctx.validPasses = &validPasses;
    ctx.device = _device;
    ctx.commandBuffer = commandBuffer;
    ctx.pipeline = this;
    ctx.programLibrary = _programLibrary;
    ctx.customContext = _customBehaviors.customContext;
    ctx.customRenderGraph = &_renderGraph;
    ctx.customResourceGraph = &_resourceGraph;
    ctx.customCommandBuffer = commandBuffer;

    // 14.
    PassRecorder recorder(ctx);
    walkRenderGraph(_renderGraph, validPasses, recorder, scratch);

    // 15-18: the context's maps go with it; the guards end, flush and submit, then drop the
    // dispatcher and release what the frame did not use.
}

} // namespace ks::render
