/*
 * Collects the draws one stage wants, orders them and records them into a command buffer.
 * Insertion filters by blending and phase and packs the sort keys into an entry; sorting applies
 * the comparison function chosen at creation; recording walks the list in its current order, so
 * inserting and sorting must come first. Recording one draw is a free function that takes
 * everything as arguments and needs no queue.
 */
#include "kestrel/renderer/pipeline/RenderQueue.h"

#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/renderer/gfx-base/GFXCommandBuffer.h"
#include "kestrel/renderer/gfx-base/GFXInputAssembler.h"
#include "kestrel/renderer/pipeline/Define.h"
#include "kestrel/renderer/pipeline/PipelineStateManager.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ks::pipeline {

namespace {

bool closeDepths(float a, float b) {
    // An infinite depth would make the tolerance infinite too and count as close to every finite
    // one, so non-finite values go to the plain comparison instead.
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    // The tolerance is relative above 1 and absolute below: 0.000001 for depths under 1, about
    // 0.001 for depths near 1000.
    const float scale = std::max({std::fabs(a), std::fabs(b), 1.0F});
    return std::fabs(a - b) <= scale * 0.000001F;
}

bool blends(const scene::Pass* pass) {
    // Only the first target decides; a pass without targets counts as opaque.
    const auto& targets = pass->getBlendState().targets;
    return !targets.empty() && targets[0].blend != 0;
}

} // namespace

// Depth matters only between equal hashes, so pass priority, sub-model priority and pass index
// outrank distance. Near-equal depths fall back to the shader, which keeps draws of one shader
// together.
bool opaqueCompareFn(const RenderPass& a, const RenderPass& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    if (closeDepths(a.depth, b.depth)) return a.shaderID < b.shaderID;
    return a.depth < b.depth;
}

bool transparentCompareFn(const RenderPass& a, const RenderPass& b) {
    // Model priority comes before all else here; with equal priority and hash, depth 5 is drawn
    // before depth 3.
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.hash != b.hash) return a.hash < b.hash;
    if (closeDepths(a.depth, b.depth)) return a.shaderID < b.shaderID;
    return a.depth > b.depth;
}

// Wraps the bool comparators as functions returning int, the form sort() tests against zero. Any
// mode other than 1 gets the opaque order.
RenderQueueSortFunc sortFuncForMode(uint32_t sortMode) {
    if (sortMode == 1)
        return [](const RenderPass& a, const RenderPass& b) -> int {
            return transparentCompareFn(a, b) ? 1 : 0;
        };
    return [](const RenderPass& a, const RenderPass& b) -> int {
        return opaqueCompareFn(a, b) ? 1 : 0;
    };
}

RenderQueueCreateInfo makeRenderQueueCreateInfo(const RenderQueueDesc& desc) {
    RenderQueueCreateInfo info;
    info.isTransparent = desc.isTransparent;
    // The queue accepts the union of the named phases.
    for (const std::string& name : desc.stages) info.phases |= getPhaseBit(name);
    info.sortFunc = sortFuncForMode(desc.sortMode);
    return info;
}

RenderQueue::RenderQueue(RenderPipeline* pipeline, RenderQueueCreateInfo info)
    : _pipeline(pipeline), _passDesc(std::move(info)) {}

bool RenderQueue::insertRenderPass(const RenderObject& renderObject, uint32_t subModelIdx,
                                   uint32_t passIdx) {
    const scene::Model* model = renderObject.model;
    if (!model) return false;
    const auto& subModels = model->getSubModels();
    if (subModelIdx >= subModels.size() || !subModels[subModelIdx]) return false;
    scene::SubModel* subModel = subModels[subModelIdx].get();
    const auto& passes = subModel->getPasses();
    if (!passes || passIdx >= passes->size() || !(*passes)[passIdx]) return false;
    const scene::Pass* pass = (*passes)[passIdx].get();

    // A pass goes only to a queue of its own kind, so a blended pass offered to an opaque queue is
    // refused.
    if (_passDesc.isTransparent != blends(pass)) return false;
    if ((pass->getPhase() & _passDesc.phases) == 0) return false;

    RenderPass entry;
    entry.priority = model->getPriority();
    // Pass priority 1, sub-model priority 2 and pass index 3 give 65536 + 512 + 3 = 66051. The
    // fields stay apart only while the index and sub-model priority are below 256.
    entry.hash = (pass->getPriority() << 16U) | (subModel->getPriority() << 8U) | passIdx;
    entry.depth = renderObject.depth;
    entry.shaderID = static_cast<uint32_t>(
        reinterpret_cast<uintptr_t>(subModel->getShader(passIdx))); // low 32 bits
    entry.passIndex = passIdx;
    entry.subModel = subModel;
    _queue.push_back(entry);
    return true;
}

void RenderQueue::sort() {
    // Without a function the entries keep their insertion order.
    if (!_passDesc.sortFunc) return;
    // The close-depth rule is not transitive and scripts may bring their own functions: a merge
    // sort stays within the list whatever the function answers, where an introsort may not.
    std::stable_sort(
        _queue.begin(), _queue.end(),
        [this](const RenderPass& a, const RenderPass& b) { return _passDesc.sortFunc(a, b) != 0; });
}

void RenderQueue::recordCommandBuffer(gfx::Device* /*device*/, gfx::RenderPass* renderPass,
                                      gfx::CommandBuffer* cmdBuffer, uint32_t subpassIndex,
                                      gfx::DescriptorSet* drawSet) {
    KS_CHECK_MAIN_THREAD("RenderQueue::recordCommandBuffer");
    if (!cmdBuffer) return;
    for (const RenderPass& entry : _queue) {
        scene::SubModel* subModel = entry.subModel;
        // The pass is looked up again by index, and an entry whose pass is gone is skipped.
        scene::Pass* pass = subModel->getPass(entry.passIndex);
        if (!pass) continue;
        recordSubModelDraw(subModel, pass, subModel->getShader(entry.passIndex), renderPass,
                           subpassIndex, cmdBuffer, drawSet);
    }
}

void recordSubModelDraw(scene::SubModel* subModel, scene::Pass* pass, gfx::Shader* shader,
                        gfx::RenderPass* renderPass, uint32_t subpass,
                        gfx::CommandBuffer* cmdBuffer, gfx::DescriptorSet* drawSet) {
    // Both early returns come before the first bind, so a skipped draw leaves the command buffer
    // untouched.
    gfx::InputAssembler* inputAssembler = subModel->getInputAssembler();
    if (!inputAssembler) return;
    gfx::PipelineState* state = PipelineStateManager::getOrCreatePipelineState(
        pass, shader, inputAssembler, renderPass, subpass);
    if (!state) return;
    cmdBuffer->bindPipelineState(state);
    cmdBuffer->bindDescriptorSet(materialSet, pass->getDescriptorSet(), 0, nullptr);
    // A given draw set replaces the sub-model's own local set; through the queue, that one set
    // serves every entry.
    cmdBuffer->bindDescriptorSet(localSet, drawSet ? drawSet : subModel->getDescriptorSet(), 0,
                                 nullptr);
    cmdBuffer->bindInputAssembler(inputAssembler);
    cmdBuffer->draw(inputAssembler->getDrawInfo());
}

} // namespace ks::pipeline
