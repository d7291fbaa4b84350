/*
 * Checks a list of binding declarations against the limits and builds the tables that turn a
 * binding number into a list position and a first descriptor slot. The backend is initialized
 * last, from the bindings that were accepted, so it can rely on the finished tables.
 */
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"

#include "kestrel/foundation/Log.h"

#include <algorithm>

namespace ks::gfx {

DescriptorSetLayout::DescriptorSetLayout() : GFXObject(ObjectType::DESCRIPTOR_SET_LAYOUT) {}

DescriptorSetLayout::~DescriptorSetLayout() = default;

void DescriptorSetLayout::initialize(const DescriptorSetLayoutInfo& info) {
    _bindings.clear();
    _bindings.reserve(info.bindings.size());
    _descriptorCount = 0;
    for (const DescriptorSetLayoutBinding& binding : info.bindings) {
        if (binding.binding > MAX_BINDING_NUMBER) {
            KS_LOG_ERROR_POS("Descriptor set layout %u: binding number %u refused (above %u)",
                             _objectID, binding.binding, MAX_BINDING_NUMBER);
            continue;
        }
        // Comparing with what is left avoids an overflowing sum, and the subtraction cannot wrap
        // because the total never passes the maximum. With 0xFFF0 descriptors taken, a count of
        // 0x10 fits and 0x11 is refused; a smaller binding later in the list may still fit.
        if (binding.count > MAX_DESCRIPTOR_COUNT - _descriptorCount) {
            KS_LOG_ERROR_POS(
                "Descriptor set layout %u: binding %u refused: count %u exceeds the "
                "%u descriptors left",
                _objectID, binding.binding, binding.count, MAX_DESCRIPTOR_COUNT - _descriptorCount);
            continue;
        }
        _bindings.push_back(binding);
        _descriptorCount += binding.count;
    }

    uint32_t maxBinding = 0;
    for (const DescriptorSetLayoutBinding& binding : _bindings) {
        maxBinding = std::max(maxBinding, binding.binding);
    }
    const size_t tableSize = _bindings.empty() ? 0 : size_t{maxBinding} + 1;
    _bindingIndices.assign(tableSize, INVALID_BINDING);
    _descriptorIndices.assign(tableSize, INVALID_BINDING);
    // Descriptors are numbered in list order, not in binding-number order.
    uint32_t descriptorIndex = 0;
    // Binding 5 with count 2 followed by binding 2 with count 3 gives tables of six entries:
    // binding 5 starts at descriptor 0, binding 2 at descriptor 2, and the rest stay
    // INVALID_BINDING.
    for (size_t i = 0; i < _bindings.size(); ++i) {
        const DescriptorSetLayoutBinding& binding = _bindings[i];
        _bindingIndices[binding.binding] = static_cast<uint32_t>(i);
        _descriptorIndices[binding.binding] = descriptorIndex;
        descriptorIndex += binding.count;
    }

    _dynamicBindings.clear();
    const DescriptorType dynamicTypes =
        DescriptorType::DYNAMIC_UNIFORM_BUFFER | DescriptorType::DYNAMIC_STORAGE_BUFFER;
    for (const DescriptorSetLayoutBinding& binding : _bindings) {
        if (hasFlag(binding.descriptorType, dynamicTypes)) {
            // The number is repeated once per descriptor: a dynamic binding 3 with count 2 adds 3
            // twice.
            _dynamicBindings.insert(_dynamicBindings.end(), binding.count, binding.binding);
        }
    }

    // The backend sees the same bindings as the tables: without the refused ones.
    if (_bindings.size() == info.bindings.size()) {
        doInit(info);
    } else {
        // This record lives only until the end of the block, so a backend must copy whatever it
        // keeps from it.
        DescriptorSetLayoutInfo accepted;
        accepted.bindings = _bindings;
        doInit(accepted);
    }
}

void DescriptorSetLayout::destroy() {
    doDestroy();
    _bindings.clear();
    _descriptorCount = 0;
    _bindingIndices.clear();
    _descriptorIndices.clear();
}

} // namespace ks::gfx
