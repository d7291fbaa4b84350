/*
 * Copies the inherited layout tables into a record that is read through gpuDescriptorSetLayout(),
 * and adds a flattened list of the dynamic buffer bindings.
 */
#include "kestrel/gfx/metal/MTLDescriptorSetLayout.h"

#include <new>

namespace ks::gfx {

KSMTLDescriptorSetLayout::KSMTLDescriptorSetLayout() {
    _typedID = generateObjectID<KSMTLDescriptorSetLayout>();
}

KSMTLDescriptorSetLayout::~KSMTLDescriptorSetLayout() { destroy(); }

void KSMTLDescriptorSetLayout::doInit(const DescriptorSetLayoutInfo& /*info*/) {
    // A second initialize refills the record in place: what read the first one still may.
    if (_gpuDescriptorSetLayout != nullptr) {
        *_gpuDescriptorSetLayout = KSMTLGPUDescriptorSetLayout();
    } else {
        _gpuDescriptorSetLayout = new (std::nothrow) KSMTLGPUDescriptorSetLayout();
    }
    // The nothrow allocation may have failed; the record then stays null, and
    // gpuDescriptorSetLayout() returns null.
    if (_gpuDescriptorSetLayout == nullptr) return;
    _gpuDescriptorSetLayout->descriptorCount = _descriptorCount;
    _gpuDescriptorSetLayout->descriptorIndices = _descriptorIndices;
    _gpuDescriptorSetLayout->bindingIndices = _bindingIndices;
    _gpuDescriptorSetLayout->bindings = _bindings;
    for (const DescriptorSetLayoutBinding& binding : _bindings) {
        if (binding.descriptorType != DescriptorType::DYNAMIC_UNIFORM_BUFFER &&
            binding.descriptorType != DescriptorType::DYNAMIC_STORAGE_BUFFER) {
            continue;
        }
        // A dynamic uniform buffer at binding 2 with count 3 appends 2, 2, 2, so its offsets use
        // three consecutive entries. Skipping the other types keeps the entry index equal to the
        // dynamic offset index.
        for (uint32_t i = 0; i < binding.count; ++i) {
            _gpuDescriptorSetLayout->dynamicBindings.push_back(binding.binding);
        }
    }
}

void KSMTLDescriptorSetLayout::doDestroy() {
    delete _gpuDescriptorSetLayout;
    _gpuDescriptorSetLayout = nullptr;
}

} // namespace ks::gfx
