#pragma once

#include "kestrel/renderer/gfx-base/GFXInputAssembler.h"

namespace ks::gfx {

// The Metal inputAssembler: keeps its base state; the Metal side comes with the resources.
class KSMTLInputAssembler final : public InputAssembler {
protected:
    void doInit(const InputAssemblerInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
