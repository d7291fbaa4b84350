#pragma once

#include "kestrel/gfx/base/GFXPipelineLayout.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {

struct KSMTLGPUDescriptorSetLayout;

struct KSMTLGPUPipelineLayout {
    std::vector<KSMTLGPUDescriptorSetLayout*> setLayouts; // in set order
    // Per set, indexed by binding number: the binding's place among the dynamic offsets, or -1.
    std::vector<std::vector<int32_t>> dynamicOffsetIndices;
};

class KSMTLPipelineLayout final : public PipelineLayout {
public:
    KSMTLPipelineLayout();
    ~KSMTLPipelineLayout() override;

    KSMTLGPUPipelineLayout* gpuPipelineLayout() const { return _gpuPipelineLayout; }

protected:
    void doInit(const PipelineLayoutInfo& info) override;
    void doDestroy() override;

private:
    KSMTLGPUPipelineLayout* _gpuPipelineLayout{nullptr};
};

} // namespace ks::gfx
