#pragma once

#include "kestrel/gfx/base/GFXDescriptorSet.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {

class KSMTLBuffer;
class KSMTLSampler;
class KSMTLTexture;

struct KSMTLGPUDescriptor {
    DescriptorType type{DescriptorType::UNKNOWN};
    KSMTLBuffer* buffer{nullptr}; // not owned, nor are the texture and sampler
    KSMTLTexture* texture{nullptr};
    KSMTLSampler* sampler{nullptr};
};

struct KSMTLGPUDescriptorSet {
    std::vector<KSMTLGPUDescriptor> gpuDescriptors;
    const std::vector<uint32_t>* descriptorIndices{nullptr}; // the layout's, by binding number
};

// What the command buffer binds for each descriptor; re-read at every draw.
class KSMTLDescriptorSet final : public DescriptorSet {
public:
    KSMTLDescriptorSet();
    ~KSMTLDescriptorSet() override;

    void update() override;
    void forceUpdate() override;
    KSMTLGPUDescriptorSet* gpuDescriptorSet() const { return _gpuDescriptorSet; }

protected:
    void doInit(const DescriptorSetInfo& info) override;
    void doDestroy() override;

private:
    KSMTLGPUDescriptorSet* _gpuDescriptorSet{nullptr};
};

} // namespace ks::gfx
