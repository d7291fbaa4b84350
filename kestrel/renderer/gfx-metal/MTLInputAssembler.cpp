/*
 * Owns one KSMTLGPUInputAssembler from doInit, null if allocation fails, until doDestroy; the
 * destructor calls destroy() itself because a base destructor no longer reaches this class's
 * overrides.
 */
#include "kestrel/renderer/gfx-metal/MTLInputAssembler.h"

#include <new>

namespace ks::gfx {

KSMTLInputAssembler::KSMTLInputAssembler() { _typedID = generateObjectID<KSMTLInputAssembler>(); }

KSMTLInputAssembler::~KSMTLInputAssembler() { destroy(); }

void KSMTLInputAssembler::doInit(const InputAssemblerInfo& /*info*/) {
    _gpuInputAssembler = new (std::nothrow) KSMTLGPUInputAssembler();
}

void KSMTLInputAssembler::doDestroy() {
    delete _gpuInputAssembler;
    _gpuInputAssembler = nullptr;
}

} // namespace ks::gfx
