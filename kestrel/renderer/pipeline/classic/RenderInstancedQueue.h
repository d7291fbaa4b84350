#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <set>
#include <vector>

namespace ks::gfx {
class CommandBuffer;
class DescriptorSet;
class Device;
class RenderPass;
} // namespace ks::gfx

namespace ks::pipeline {

class InstancedBuffer;

// The instanced buffers one queue draws this frame, opaque passes first once sorted. The
// buffers belong to their passes. Main thread only.
class RenderInstancedQueue : public RefCounted {
public:
    void add(InstancedBuffer* instancedBuffer);
    // Clears every buffer of the set, then forgets them.
    void clear();
    // Keeps the set's order, moving buffers whose pass blends after those that do not.
    void sort();
    void uploadBuffers(gfx::CommandBuffer* cmdBuffer) const;
    // Per buffer: set 1; per item: pipeline state when it changed, set 0 when given, set 2, input
    // assembler, draw.
    void recordCommandBuffer(gfx::Device* device, gfx::RenderPass* renderPass,
                             gfx::CommandBuffer* cmdBuffer, gfx::DescriptorSet* ds = nullptr,
                             uint32_t offset = 0,
                             const std::vector<uint32_t>* dynamicOffsets = nullptr);

    bool empty() const { return _queues.empty(); }
    const std::set<InstancedBuffer*>& getQueue() const { return _queues; }
    const std::vector<InstancedBuffer*>& getSortedQueue() const { return _renderQueues; }

private:
    std::set<InstancedBuffer*> _queues; // ordered by address
    std::vector<InstancedBuffer*> _renderQueues;
};

} // namespace ks::pipeline
