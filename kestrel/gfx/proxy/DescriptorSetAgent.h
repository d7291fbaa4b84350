#pragma once

#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/proxy/AgentTap.h"

#include <cstdint>

namespace ks::gfx {

// Main-thread face of a backend descriptor set: binds are kept here too, so the dirty test of
// update() runs on the main thread and a clean set records nothing.
class DescriptorSetAgent final : public DescriptorSet {
public:
    explicit DescriptorSetAgent(DescriptorSet* actor);
    ~DescriptorSetAgent() override;

    void update() override;
    void forceUpdate() override;
    void bindBuffer(uint32_t binding, Buffer* buffer, uint32_t index, AccessFlagBit flags) override;
    void bindSampler(uint32_t binding, Sampler* sampler, uint32_t index) override;
    void bindTexture(uint32_t binding, Texture* texture, uint32_t index,
                     AccessFlagBit flags) override;

    using DescriptorSet::bindBuffer;
    using DescriptorSet::bindTexture;

    DescriptorSet* getActor() const { return _actor; }

protected:
    void doInit(const DescriptorSetInfo& info) override;
    void doDestroy() override;

private:
    // The backend set a recorded write runs on: the actor, or what a tap puts in its place.
    DescriptorSet* writeActor() const {
        AgentTap* tap = agent::tap();
        if (tap == nullptr) [[likely]]
            return _actor;
        return tap->descriptorSetTarget(_actor);
    }

    DescriptorSet* _actor{nullptr};
};

} // namespace ks::gfx
