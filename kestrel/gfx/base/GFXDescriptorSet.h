#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ks::gfx {

class DescriptorSet : public GFXObject, public RefCounted {
public:
    DescriptorSet();
    ~DescriptorSet() override;

    void initialize(const DescriptorSetInfo& info);
    void destroy();

    virtual void update() = 0;
    virtual void forceUpdate() = 0;

    // A bind replaces the slot only when the object's id differs from the bound one (the access
    // flags of a re-bind of the same object are ignored). A binding the layout does not
    // declare, or an index past the slot arrays, is refused with a log line.
    virtual void bindBuffer(uint32_t binding, Buffer* buffer, uint32_t index, AccessFlagBit flags);
    virtual void bindSampler(uint32_t binding, Sampler* sampler, uint32_t index);
    virtual void bindTexture(uint32_t binding, Texture* texture, uint32_t index,
                             AccessFlagBit flags);

protected:
    virtual void doInit(const DescriptorSetInfo& info) = 0;
    virtual void doDestroy() = 0;

public:
    void bindBuffer(uint32_t binding, Buffer* buffer, uint32_t index) {
        bindBuffer(binding, buffer, index, AccessFlagBit::NONE);
    }
    void bindTexture(uint32_t binding, Texture* texture, uint32_t index) {
        bindTexture(binding, texture, index, AccessFlagBit::NONE);
    }
    // Script forms: bind, then answer the dirty flag.
    bool bindBufferJSB(uint32_t binding, Buffer* buffer, uint32_t index);
    bool bindTextureJSB(uint32_t binding, Texture* texture, uint32_t index,
                        AccessFlagBit flags = AccessFlagBit::NONE);
    bool bindSamplerJSB(uint32_t binding, Sampler* sampler, uint32_t index);

    Buffer* getBuffer(uint32_t binding, uint32_t index) const;
    Texture* getTexture(uint32_t binding, uint32_t index) const;
    // The sampler last bound, or the device's of the same record once a sampler that the device
    // did not make has gone.
    Sampler* getSampler(uint32_t binding, uint32_t index) const;
    Buffer* getBuffer(uint32_t binding) const { return getBuffer(binding, 0); }
    Texture* getTexture(uint32_t binding) const { return getTexture(binding, 0); }
    Sampler* getSampler(uint32_t binding) const { return getSampler(binding, 0); }

    DescriptorSetLayout* getLayout() const { return _layout; }

protected:
    template <typename T>
    struct ObjectWithId {
        T* ptr{nullptr};
        uint32_t id{0}; // objectID at bind time, 0 for none
    };
    // A bound buffer or texture is held while bound: the backends read it at their update and
    // at every draw, whoever else lets go. Samplers are not counted: a slot draws with the
    // device's own sampler of the record it was given, which lives as long as the device.
    template <typename T>
    struct ObjectWithIdAndFlags : ObjectWithId<T> {
        AccessFlagBit flags{AccessFlagBit::NONE};
        IntrusivePtr<RefCounted> held;
    };

    // Slot of (binding, index), or -1 when the layout has no such slot.
    int64_t slotOf(uint32_t binding, uint32_t index, size_t slotCount) const;

    DescriptorSetLayout* _layout{nullptr};
    std::vector<ObjectWithIdAndFlags<Buffer>> _buffers;
    std::vector<ObjectWithIdAndFlags<Texture>> _textures;
    std::vector<ObjectWithId<Sampler>> _samplers; // what the backends draw with
    bool _isDirty{false};

private:
    IntrusivePtr<RefCounted> _heldLayout; // the layout, held until destroy
    // Per sampler slot, the sampler given when the device did not make it, for getSampler;
    // made on the first such bind, so sets bound only with the device's samplers pay nothing.
    std::unique_ptr<WeakLink<Sampler>[]> _givenSamplers;
};

} // namespace ks::gfx
