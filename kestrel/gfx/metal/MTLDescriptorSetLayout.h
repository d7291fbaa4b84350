#pragma once

#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {

struct KSMTLGPUDescriptorSetLayout {
    std::vector<DescriptorSetLayoutBinding> bindings;
    // Binding number of each dynamic buffer, once per descriptor, in binding order: the k-th
    // dynamic offset of a bind belongs to entry k.
    std::vector<uint32_t> dynamicBindings;
    std::vector<uint32_t> descriptorIndices;
    std::vector<uint32_t> bindingIndices;
    uint32_t descriptorCount{0};
};

class KSMTLDescriptorSetLayout final : public DescriptorSetLayout {
public:
    KSMTLDescriptorSetLayout();
    ~KSMTLDescriptorSetLayout() override;

    KSMTLGPUDescriptorSetLayout* gpuDescriptorSetLayout() const { return _gpuDescriptorSetLayout; }

protected:
    void doInit(const DescriptorSetLayoutInfo& info) override;
    void doDestroy() override;

private:
    KSMTLGPUDescriptorSetLayout* _gpuDescriptorSetLayout{nullptr};
};

} // namespace ks::gfx
