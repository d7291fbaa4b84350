/*
 * Holds the backend-independent part of a command buffer: set-up and teardown around the backend's
 * hooks, and the size check in front of a texture upload.
 */
#include "kestrel/gfx/base/GFXCommandBuffer.h"

#include "kestrel/gfx/base/GFXDevice.h"

namespace ks::gfx {

CommandBuffer::CommandBuffer() : GFXObject(ObjectType::COMMAND_BUFFER) {}

CommandBuffer::~CommandBuffer() = default;

void CommandBuffer::initialize(const CommandBufferInfo& info) {
    // Stored before doInit so the backend's hook can already read them.
    _queue = info.queue;
    _type = info.type;
    doInit(info);
}

void CommandBuffer::destroy() {
    // The backend tears down first, while the queue and type are still set.
    doDestroy();
    _type = CommandBufferType(0);
    _queue = nullptr;
}

bool CommandBuffer::copyBuffersToTexture(const uint8_t* const* buffers, const uint32_t* bufferSizes,
                                         uint32_t bufferCount, Texture* texture,
                                         const BufferTextureCopy* regions, uint32_t count) {
    if (!checkBufferTextureCopy("copyBuffersToTexture",
                                reinterpret_cast<const void* const*>(buffers), bufferSizes,
                                bufferCount, texture, regions, count)) {
        return false;
    }
    copyBuffersToTexture(buffers, texture, regions, count);
    return true;
}

} // namespace ks::gfx
