/*
 * Sets the queue type before doInit runs, and resets it after doDestroy.
 */
#include "kestrel/gfx/base/GFXQueue.h"

namespace ks::gfx {

Queue::Queue() : GFXObject(ObjectType::QUEUE) {}

Queue::~Queue() = default;

void Queue::initialize(const QueueInfo& info) {
    _type = info.type;
    doInit(info);
}

void Queue::destroy() {
    doDestroy();
    _type = QueueType(0);
}

} // namespace ks::gfx
