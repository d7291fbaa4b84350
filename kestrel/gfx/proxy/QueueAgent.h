#pragma once

#include "kestrel/gfx/base/GFXQueue.h"

#include <cstdint>

namespace ks::gfx {

// Main-thread face of a backend object: getters answer from this object, backend calls run
// on the render thread.
class QueueAgent final : public Queue {
public:
    // Takes ownership of the backend object.
    explicit QueueAgent(Queue* actor);
    ~QueueAgent() override;

    // Nothing at all for 0 command buffers.
    void submit(CommandBuffer* const* cmdBuffs, uint32_t count) override;

    Queue* getActor() const { return _actor; }

protected:
    void doInit(const QueueInfo& info) override;
    void doDestroy() override;

private:
    friend class DeviceAgent; // wraps and unwraps the device's default objects

    Queue* _actor{nullptr};
};

} // namespace ks::gfx
