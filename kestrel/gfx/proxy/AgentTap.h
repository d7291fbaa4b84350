#pragma once

#include <atomic>
#include <cstdint>

namespace ks::gfx {

class Buffer;
class CommandBuffer;
class DescriptorSet;

// What the agents hand their backend, seen from outside: the frame benchmark captures one frame
// of backend calls through it, to replay them on the backend alone. While a tap is installed,
// command buffers record their commands against the command buffer it gives for their backend
// one, descriptor sets their binds and updates against the set it gives, and buffer updates run
// through it; all still run on the render thread, and the tap passes each call on. Installed and
// removed on the main thread between frames; it must outlive every message recorded while it was
// installed.
class AgentTap {
public:
    virtual ~AgentTap() = default;
    // Where the commands recorded from now on for the backend buffer `actor` go.
    virtual CommandBuffer* commandTarget(CommandBuffer* actor) = 0;
    // Runs `actor->update(data, size)` (render thread).
    virtual void updateBuffer(Buffer* actor, const void* data, uint32_t size) = 0;
    // Where the binds and updates recorded from now on for the backend set `actor` go.
    virtual DescriptorSet* descriptorSetTarget(DescriptorSet* actor) { return actor; }
};

// Null removes the tap.
void setAgentTap(AgentTap* tap);

namespace agent {
// Read at every recorded command: one relaxed load while no tap is installed.
extern constinit std::atomic<AgentTap*> installedTap;
inline AgentTap* tap() { return installedTap.load(std::memory_order_relaxed); }
} // namespace agent

} // namespace ks::gfx
