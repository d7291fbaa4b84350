/*
 * Accepts an input assembler description and does no backend work for it.
 */
#pragma once

#include "kestrel/gfx/base/GFXInputAssembler.h"

namespace ks::gfx {

class EmptyInputAssembler final : public InputAssembler {
protected:
    void doInit(const InputAssemblerInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
