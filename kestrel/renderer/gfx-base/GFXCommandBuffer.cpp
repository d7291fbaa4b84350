/*
 * Keeps a command buffer's queue and type around the doInit and doDestroy calls: set before the
 * first, reset after the second.
 */
#include "kestrel/renderer/gfx-base/GFXCommandBuffer.h"

namespace ks::gfx {

CommandBuffer::CommandBuffer() : GFXObject(ObjectType::COMMAND_BUFFER) {}

CommandBuffer::~CommandBuffer() = default;

void CommandBuffer::initialize(const CommandBufferInfo& info) {
    _queue = info.queue;
    _type = info.type;
    doInit(info);
}

void CommandBuffer::destroy() {
    doDestroy();
    _type = CommandBufferType(0);
    _queue = nullptr;
}

} // namespace ks::gfx
