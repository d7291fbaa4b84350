/*
 * A queue takes command buffers through submit, which each backend implements; the base keeps just
 * the queue type.
 */
#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>

namespace ks::gfx {

class Queue : public GFXObject, public RefCounted {
public:
    Queue();
    ~Queue() override;

    void initialize(const QueueInfo& info);
    void destroy();

    // cmdBuffs points to an array of count command buffer pointers.
    virtual void submit(CommandBuffer* const* cmdBuffs, uint32_t count) = 0;

    QueueType getType() const { return _type; }

protected:
    virtual void doInit(const QueueInfo& info) = 0;
    virtual void doDestroy() = 0;

    QueueType _type{QueueType::GRAPHICS};
};

} // namespace ks::gfx
