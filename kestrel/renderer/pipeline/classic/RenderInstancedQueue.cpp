/*
 * Gathers instanced buffers for a frame and turns them into draw commands. Buffers enter a set,
 * sort copies that set into a draw list, and recording walks the list, falling back to the set
 * while the list is empty. Call sort after the last add: a buffer added later is still uploaded
 * but stays out of a list already built.
 */
#include "kestrel/renderer/pipeline/classic/RenderInstancedQueue.h"

#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/Pass.h"

#include <algorithm>

namespace ks::pipeline {

namespace {

// The first target alone decides. A buffer without a pass counts as opaque here, and recording
// skips it anyway.
bool blends(const InstancedBuffer* buffer) {
    const scene::Pass* pass = buffer->getPass();
    if (!pass) return false;
    const auto& targets = pass->getBlendState().targets;
    return !targets.empty() && targets[0].blend != 0;
}

} // namespace

// Null is ignored, and a buffer added twice is kept and drawn once.
void RenderInstancedQueue::add(InstancedBuffer* instancedBuffer) {
    if (instancedBuffer) _queues.insert(instancedBuffer);
}

void RenderInstancedQueue::clear() {
    for (InstancedBuffer* buffer : _queues) buffer->clear();
    _queues.clear();
    _renderQueues.clear();
}

void RenderInstancedQueue::sort() {
    _renderQueues.assign(_queues.begin(), _queues.end());
    // With A blending, B opaque and C blending, the list becomes B, A, C: the partition is stable,
    // so A stays ahead of C.
    std::stable_partition(_renderQueues.begin(), _renderQueues.end(),
                          [](const InstancedBuffer* buffer) { return !blends(buffer); });
}

void RenderInstancedQueue::uploadBuffers(gfx::CommandBuffer* cmdBuffer) const {
    for (InstancedBuffer* buffer : _queues) {
        if (buffer->hasPendingModels()) buffer->uploadBuffers(cmdBuffer);
    }
}

void RenderInstancedQueue::recordCommandBuffer(gfx::Device* /*device*/, gfx::RenderPass* renderPass,
                                               gfx::CommandBuffer* cmdBuffer,
                                               gfx::DescriptorSet* ds, uint32_t offset,
                                               const std::vector<uint32_t>* dynamicOffsets) {
    if (!cmdBuffer) return;
    const std::vector<InstancedBuffer*> unsorted(_queues.begin(), _queues.end());
    const std::vector<InstancedBuffer*>& buffers = _renderQueues.empty() ? unsorted : _renderQueues;
    for (InstancedBuffer* buffer : buffers) {
        if (!buffer->hasPendingModels()) continue;
        const scene::Pass* pass = buffer->getPass();
        if (!pass) continue;
        cmdBuffer->bindDescriptorSet(materialSet, pass->getDescriptorSet(), 0, nullptr);
        // Offsets given by the caller replace each buffer's own; either way they go with set 2 of
        // every item.
        const std::vector<uint32_t>& offsets =
            dynamicOffsets ? *dynamicOffsets : buffer->dynamicOffsets();
        // Starts at null for each buffer, so its first drawn item binds its state even if the
        // previous buffer ended on the same one.
        gfx::PipelineState* lastState = nullptr;
        for (const InstancedItem& item : buffer->getInstances()) {
            if (item.drawInfo.instanceCount == 0) continue;
            gfx::PipelineState* state = PipelineStateManager::getOrCreatePipelineState(
                pass, item.shader, item.ia.get(), renderPass, 0);
            if (state != lastState) {
                cmdBuffer->bindPipelineState(state);
                lastState = state;
            }
            if (ds) cmdBuffer->bindDescriptorSet(globalSet, ds, 1, &offset);
            cmdBuffer->bindDescriptorSet(localSet, item.descriptorSet,
                                         static_cast<uint32_t>(offsets.size()), offsets.data());
            cmdBuffer->bindInputAssembler(item.ia.get());
            cmdBuffer->draw(item.ia->getDrawInfo());
        }
    }
}

} // namespace ks::pipeline
