#pragma once

#include "kestrel/gfx/base/GFXQueue.h"

namespace ks::gfx {

struct KSMTLGPUQueueObject;

// Commits command buffers on one Metal command queue and counts the frame's draw statistics.
class KSMTLQueue final : public Queue {
public:
    KSMTLQueue();
    ~KSMTLQueue() override;

    // Commits each buffer's Metal command buffer and takes an in-flight slot for it.
    void submit(CommandBuffer* const* cmdBuffs, uint32_t count) override;
    KSMTLGPUQueueObject* gpuQueueObject() const { return _gpuQueueObj; }

protected:
    void doInit(const QueueInfo& info) override;
    void doDestroy() override;

private:
    KSMTLGPUQueueObject* _gpuQueueObj{nullptr};
};

} // namespace ks::gfx
