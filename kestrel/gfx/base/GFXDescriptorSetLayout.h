#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {

// Limits on what a layout record (scripts build them) may ask for: the binding-number table
// and the slot arrays of every set made from the layout are sized from these values.
constexpr uint32_t MAX_BINDING_NUMBER = 0xFFFF;
constexpr uint32_t MAX_DESCRIPTOR_COUNT = 0x10000;

class DescriptorSetLayout : public GFXObject, public RefCounted {
public:
    DescriptorSetLayout();
    ~DescriptorSetLayout() override;

    // A binding whose number is above MAX_BINDING_NUMBER (INVALID_BINDING included), or whose
    // count would take the layout past MAX_DESCRIPTOR_COUNT, is left out with a log line.
    void initialize(const DescriptorSetLayoutInfo& info);
    void destroy();

    const std::vector<DescriptorSetLayoutBinding>& getBindings() const { return _bindings; }
    uint32_t getDescriptorCount() const { return _descriptorCount; }
    // Indexed by binding number: position in getBindings(), or INVALID_BINDING.
    const std::vector<uint32_t>& getBindingIndices() const { return _bindingIndices; }
    // Indexed by binding number: first descriptor (slot) of that binding, or INVALID_BINDING.
    const std::vector<uint32_t>& getDescriptorIndices() const { return _descriptorIndices; }
    // Binding number of each dynamic-offset descriptor, in descriptor order.
    const std::vector<uint32_t>& getDynamicBindings() const { return _dynamicBindings; }

protected:
    virtual void doInit(const DescriptorSetLayoutInfo& info) = 0;
    virtual void doDestroy() = 0;

    std::vector<DescriptorSetLayoutBinding> _bindings;
    uint32_t _descriptorCount{0};
    std::vector<uint32_t> _bindingIndices;
    std::vector<uint32_t> _descriptorIndices;
    std::vector<uint32_t> _dynamicBindings;
};

} // namespace ks::gfx
