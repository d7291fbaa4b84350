/*
 * Drops submitted command buffers without running them; init and destroy do no work either.
 */
#pragma once

#include "kestrel/gfx/base/GFXQueue.h"

namespace ks::gfx {

class EmptyQueue final : public Queue {
public:
    void submit(CommandBuffer* const* /*cmdBuffs*/, uint32_t /*count*/) override {}

protected:
    void doInit(const QueueInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
