/*
 * Turns render queues, scenes, quads and compute dispatches of the graph into commands on the
 * context's command buffer. Entering a queue pushes a viewport and binds the shared descriptor
 * sets, the vertices below it record against that state, and leaving it pops the viewport again,
 * so beginQueue and endQueue must come in pairs. Sets are looked up by vertex in the context's
 * maps and have to be filled beforehand, as do the draw queues that frame culling keeps for
 * scenes. A vertex that fails a check records no draw or dispatch of its own and the walk goes on.
 */
#include "kestrel/renderer/render-graph/executor/detail/QueueRecording.h"
#include "kestrel/renderer/render-graph/executor/PassRecording.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/executor/FrameCulling.h"
#include "kestrel/renderer/render-graph/executor/NativeExecutor.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/assets/Material.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DrawBatch2D.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderScene.h"

#include <set>
#include <string>
#include <string_view>

namespace ks::render {

namespace {

// Marks a missing phase, and in a queue's passLayoutID a queue that names no layout.
constexpr uint32_t NO_ID = 0xFFFFFFFFU;

// The pointer reaches into the graph's own name table, so it holds only while those names stay
// unchanged.
const char* nameOf(const GraphRecordingContext& ctx, uint32_t v) {
    return ctx.renderGraph->names.at(v).c_str();
}

// A scene's report key: its vertex and its name (vertices of one name are told apart, and the
// same vertex of a rebuilt graph keeps its key). Built in a per-thread buffer, so a fault that
// repeats every frame is looked up without a heap allocation.
std::string_view reportKey(const GraphRecordingContext& ctx, uint32_t v) {
    thread_local std::string key;
    // The vertex goes in as its raw bytes, a fixed length, so the name after it can't blur where
    // the number ends. The returned view is overwritten by the next call on this thread; whoever
    // keeps a key must copy it, as firstReport does.
    key.assign(reinterpret_cast<const char*>(&v), sizeof v);
    key.append(nameOf(ctx, v));
    return key;
}

// True the first time a key is reported.
bool firstReport(std::set<std::string, std::less<>>& reported, std::string_view key) {
    // The transparent comparator lets find take the view directly; a string is allocated only when
    // a new key is stored.
    if (reported.find(key) != reported.end()) return false;
    reported.emplace(key);
    return true;
}

// Makes a fault reportable again once its check has passed. The empty test spares the usual frame,
// one without faults, any lookup.
void forgetReport(std::set<std::string, std::less<>>& reported, std::string_view key) {
    if (reported.empty()) return;
    if (const auto it = reported.find(key); it != reported.end()) reported.erase(it);
}

// The material pass a quad or dispatch names; null, with a logged refusal, when it has none.
scene::Pass* materialPass(const GraphRecordingContext& ctx, uint32_t v,
                          const IntrusivePtr<RefCounted>& held, uint32_t passID, const char* kind) {
    // Unchecked cast: the handle of a quad or dispatch must hold a Material or be null.
    const auto* material = static_cast<const Material*>(held.get());
    // A custom command no behaviour handled: nothing to draw.
    if (material == nullptr) return nullptr;
    const auto& passes = material->getPasses();
    // The tests run left to right, so the list is known to exist before its size is read, and the
    // index to fit before the element is. Pass 2 of a material with two passes is refused, as the
    // last index is 1.
    KS_FAIL_IF(!passes || passID >= passes->size() || !(*passes)[passID], nullptr,
               "render graph: %s '%s' names pass %u of a material with %zu; not recorded", kind,
               nameOf(ctx, v), passID, passes ? passes->size() : size_t{0});
    return (*passes)[passID].get();
}

// The "default" phase of the pass a user-interface scene's queue sits in, or NO_ID.
uint32_t uiPhaseOf(const GraphRecordingContext& ctx, uint32_t queueVertex,
                   const RenderQueue& queue) {
    const LayoutGraph& lg = *ctx.layoutGraph;
    // A layout named by the queue itself wins; only without one is it derived from the pass or
    // subpass above.
    if (queue.passLayoutID != NO_ID) return locate(queue.passLayoutID, "default", lg);
    const RenderGraph& g = *ctx.renderGraph;
    const auto& parents = g.objects.at(queueVertex).parents;
    if (parents.empty()) return NO_ID;
    const uint32_t layoutVertex = passLayoutVertex(g, lg, parents.front());
    if (layoutVertex == kNullVertex) return NO_ID;
    return locate(layoutVertex, "default", lg);
}

// Draws the batches of the camera's scene whose pass belongs to the queue's phase, one draw per
// matching pass. Set 0 holds for the whole loop, while sets 1 and 2 change with the material pass
// and the batch.
void drawBatches2D(GraphRecordingContext& ctx, uint32_t v, const scene::Camera& camera) {
    const RenderGraph& g = *ctx.renderGraph;
    const auto& parents = g.objects.at(v).parents;
    // Tag 9 is the render queue kind, which the typed get below relies on. The empty second
    // argument makes the macro return without a value.
    KS_FAIL_IF(parents.empty() || g.vertices.at(parents.front()).tag != 9, ,
               "render graph: user-interface scene '%s' is not under a render queue; "
               "no batches drawn",
               nameOf(ctx, v));
    const uint32_t queueVertex = parents.front();
    const auto& queue = g.kinds.get<RenderQueue>(g.vertices[queueVertex]);
    const uint32_t phase = uiPhaseOf(ctx, queueVertex, queue);
    if (phase == NO_ID) return;
    auto* cmd = ctx.commandBuffer;
    // Replaces the set 0 that recordScene bound for the camera; without an entry that one stays in
    // use.
    if (const auto it = ctx.overlaySets.find(v); it != ctx.overlaySets.end()) {
        cmd->bindDescriptorSet(0, it->second, 0, nullptr);
    }
    const scene::RenderScene* renderScene = camera.getScene();
    if (renderScene == nullptr) return;
    for (const scene::DrawBatch2D* batch : renderScene->getBatches()) {
        // One shared bit is enough: flags 0110 against a camera mask of 0100 leave 0100, so the
        // batch is drawn.
        if (batch == nullptr || (batch->getVisFlags() & camera.getVisibility()) == 0) continue;
        const auto& passes = batch->getPasses();
        const auto& shaders = batch->getShaders();
        for (size_t i = 0; i != passes.size(); ++i) {
            const scene::Pass* pass = passes[i].get();
            if (pass == nullptr || pass->getPhaseID() != phase) continue;
            gfx::Shader* shader = i < shaders.size() ? shaders[i] : nullptr;
            gfx::PipelineState* pso = pipeline::PipelineStateManager::getOrCreatePipelineState(
                pass, shader, batch->getInputAssembler(), ctx.currentRenderPass, 0);
            if (pso == nullptr) continue;
            cmd->bindPipelineState(pso);
            cmd->bindDescriptorSet(1, pass->getDescriptorSet(), 0, nullptr);
            cmd->bindInputAssembler(batch->getInputAssembler());
            cmd->bindDescriptorSet(2, batch->getDescriptorSet(), 0, nullptr);
            cmd->draw(batch->getDrawInfo());
        }
    }
}

} // namespace

// The push happens even for a queue without a viewport, which is what keeps endQueue's pop
// matched. Set 0 is per pass and set 3 per phase; where one is missing, whatever was bound before
// stays.
void beginQueue(GraphRecordingContext& ctx, uint32_t v) {
    pushQueueViewport(ctx, ctx.renderGraph->get<RenderQueue>(v).viewport);
    if (const auto it = ctx.vertexSets.find(v); it != ctx.vertexSets.end()) {
        const auto [passSet, phaseSet] = it->second;
        if (passSet != nullptr) ctx.commandBuffer->bindDescriptorSet(0, passSet, 0, nullptr);
        if (phaseSet != nullptr) ctx.commandBuffer->bindDescriptorSet(3, phaseSet, 0, nullptr);
    }
}

// No vertex is needed: the walk leaves a queue after all its children, so its entry is on top of
// the stack again.
void endQueue(GraphRecordingContext& ctx, uint32_t /*v*/) { popQueueViewport(ctx); }

// Draws one scene from the queue culling prepared for it. The two faults, no render scene and no
// culling result, are kept in separate report sets, so clearing one doesn't silence or repeat the
// other.
void recordScene(GraphRecordingContext& ctx, uint32_t v) {
    const auto& sceneData = ctx.renderGraph->get<SceneDraw>(v);
    const auto* camera = static_cast<const scene::Camera*>(sceneData.camera.get());
    auto& unbound = ctx.pipelineContext->unboundScenesReported;
    auto& unqueued = ctx.pipelineContext->unqueuedScenesReported;
    const std::string_view key = reportKey(ctx, v);
    if (sceneData.scene == nullptr) {
        if (firstReport(unbound, key)) {
            KS_LOG_ERROR("render graph: scene '%s' has no render scene; not recorded",
                         nameOf(ctx, v));
        }
        return;
    }
    forgetReport(unbound, key); // passed: a later fault of this kind is news again
    auto& culling = ctx.pipelineContext->frameCulling;
    const auto query = culling.sceneQueries.find(v);
    if (query == culling.sceneQueries.end()) {
        // Culling gave it no queue: one line for the vertex, the frame goes on.
        if (firstReport(unqueued, key)) {
            KS_LOG_ERROR("render graph: scene '%s' %s; not recorded", nameOf(ctx, v),
                         camera == nullptr ? "has no camera" : "is not under a render queue");
        }
        return;
    }
    forgetReport(unqueued, key);
    // A scene with a camera may bring its own set 0; one without keeps the set bound by its queue
    // or pass.
    if (camera != nullptr) {
        if (const auto it = ctx.vertexSets.find(v); it != ctx.vertexSets.end()) {
            ctx.commandBuffer->bindDescriptorSet(0, it->second.first, 0, nullptr);
        }
    }
    const auto& queue = culling.drawQueues.at(query->second.drawQueueIndex);
    // Scene draws take their states for subpass 0, inside subpasses too.
    queue.record(ctx.commandBuffer, ctx.currentRenderPass, 0, sceneData.flags);
    // Stays behind record, so the queue's draws are recorded before its probe models are touched.
    if ((sceneData.flags & 0x2000U) != 0) removeRgbeOutputPatch(queue.probeModels);
    // User-interface batches come last and so are drawn after the scene's own queue. They need the
    // camera for both visibility and the batch list.
    if ((sceneData.flags & 0x10U) != 0 && camera != nullptr) drawBatches2D(ctx, v, *camera);
}

void recordQuad(GraphRecordingContext& ctx, uint32_t v) {
    const auto& quad = ctx.renderGraph->get<QuadDraw>(v);
    scene::Pass* pass = materialPass(ctx, v, quad.material, quad.passID, "quad");
    if (pass == nullptr) return;
    auto* cmd = ctx.commandBuffer;
    if (const auto it = ctx.vertexSets.find(v); it != ctx.vertexSets.end()) {
        cmd->bindDescriptorSet(0, it->second.first, 0, nullptr);
    }
    // One input assembler, owned by the pipeline context, serves every quad.
    gfx::InputAssembler* ia = ctx.pipelineContext->quadInputAssembler.get();
    gfx::Shader* shader = pass->getShaderVariant();
    // Unlike scene draws, a quad takes its state for the subpass being recorded; outside subpasses
    // that index is 0.
    gfx::PipelineState* pso = pipeline::PipelineStateManager::getOrCreatePipelineState(
        pass, shader, ia, ctx.currentRenderPass, ctx.currentSubpass);
    if (pso == nullptr || ia == nullptr) return;
    cmd->bindPipelineState(pso);
    cmd->bindDescriptorSet(1, pass->getDescriptorSet(), 0, nullptr);
    cmd->bindInputAssembler(ia);
    cmd->draw(ia->getDrawInfo());
}

// Binds only the material's set 1; set 0 is whatever the enclosing pass or queue has bound.
void recordDispatch(GraphRecordingContext& ctx, uint32_t v) {
    const auto& dispatch = ctx.renderGraph->get<ComputeDispatch>(v);
    scene::Pass* pass = materialPass(ctx, v, dispatch.material, dispatch.passID, "dispatch");
    if (pass == nullptr || ctx.programLibrary == nullptr) return;
    // Compute states come from the program library, keyed by phase, program and defines, and need
    // no render pass.
    gfx::PipelineState* pso = ctx.programLibrary->getComputePipelineState(
        pass->getDevice(), pass->getPhaseID(), pass->getProgram(), pass->getDefines());
    if (pso == nullptr) return;
    auto* cmd = ctx.commandBuffer;
    cmd->bindPipelineState(pso);
    cmd->bindDescriptorSet(1, pass->getDescriptorSet(), 0, nullptr);
    // The counts are groups, not threads: with a shader of 8 by 8 threads, 240 by 135 groups cover
    // 1920 by 1080.
    gfx::DispatchInfo info;
    info.groupCountX = dispatch.threadGroupCountX;
    info.groupCountY = dispatch.threadGroupCountY;
    info.groupCountZ = dispatch.threadGroupCountZ;
    cmd->dispatch(info);
}

} // namespace ks::render
