#pragma once

#include "kestrel/gfx/base/GFXInputAssembler.h"

namespace ks::gfx {

struct KSMTLGPUInputAssembler {};

// Draws read the base's buffers and draw info; the Metal side holds nothing more.
class KSMTLInputAssembler final : public InputAssembler {
public:
    KSMTLInputAssembler();
    ~KSMTLInputAssembler() override;

protected:
    void doInit(const InputAssemblerInfo& info) override;
    void doDestroy() override;

private:
    KSMTLGPUInputAssembler* _gpuInputAssembler{nullptr};
};

} // namespace ks::gfx
