#include "kestrel/gfx/metal/MTLInputAssembler.h"

#include <new>

namespace ks::gfx {

KSMTLInputAssembler::KSMTLInputAssembler() { _typedID = generateObjectID<KSMTLInputAssembler>(); }

KSMTLInputAssembler::~KSMTLInputAssembler() { destroy(); }

void KSMTLInputAssembler::doInit(const InputAssemblerInfo& /*info*/) {
    // A second initialize refills the record in place: what read the first one still may.
    if (_gpuInputAssembler != nullptr) {
        *_gpuInputAssembler = KSMTLGPUInputAssembler();
    } else {
        _gpuInputAssembler = new (std::nothrow) KSMTLGPUInputAssembler();
    }
}

void KSMTLInputAssembler::doDestroy() {
    delete _gpuInputAssembler;
    _gpuInputAssembler = nullptr;
}

} // namespace ks::gfx
