#pragma once

#include "kestrel/gfx/base/GFXBuffer.h"

namespace ks::gfx {

class EmptyBuffer final : public Buffer {
public:
    void update(const void* /*buffer*/, uint32_t /*size*/) override {}

protected:
    void doInit(const BufferInfo& /*info*/) override {}
    void doInit(const BufferViewInfo& /*info*/) override {}
    void doResize(uint32_t /*size*/, uint32_t /*count*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
