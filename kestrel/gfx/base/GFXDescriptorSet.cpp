/*
 * Keeps, for one descriptor set, which buffer, texture or sampler is bound to each slot, and
 * raises a dirty flag when a slot changes. The layout given at initialization fixes the number of
 * slots and maps a binding number and index to one; every bind and lookup goes through that
 * mapping. Buffers and textures are kept alive by their slots, while samplers are replaced by a
 * device-owned equivalent. Nothing can be bound before initialization, because there are no slots
 * until then.
 */
#include "kestrel/gfx/base/GFXDescriptorSet.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <type_traits>

namespace ks::gfx {

namespace {

// The slot compares and records `id`, the id of the object the caller gave; `drawn` is what the
// backends use, which for a sampler may be the device's of the same record.
template <typename Slot, typename T>
bool bindSlot(Slot& slot, T* drawn, uint32_t id, bool& dirty) {
    // An equal id leaves the slot, its reference and the dirty flag untouched, so binding the same
    // object again costs no update. The flag is only ever raised here, never lowered.
    if (slot.id == id) return false;
    // The test is made at compile time because sampler slots have no held member. Assigning it
    // also releases the reference to the object bound before.
    if constexpr (std::is_base_of_v<RefCounted, T>) slot.held = drawn;
    slot.ptr = drawn;
    slot.id = id;
    dirty = true;
    return true;
}

template <typename Slot, typename T>
bool bindSlot(Slot& slot, T* object, bool& dirty) {
    return bindSlot(slot, object, GFXObject::getObjectID(object), dirty);
}

} // namespace

DescriptorSet::DescriptorSet() : GFXObject(ObjectType::DESCRIPTOR_SET) {}

DescriptorSet::~DescriptorSet() = default;

void DescriptorSet::initialize(const DescriptorSetInfo& info) {
    _heldLayout = info.layout;
    _layout = info.layout;
    // Without a layout the count is 0, so later binds are refused and lookups give null. Otherwise
    // all three arrays get the full descriptor count, which lets one slot number index any of
    // them.
    const uint32_t count = _layout ? _layout->getDescriptorCount() : 0;
    _buffers.assign(count, {});
    _textures.assign(count, {});
    _samplers.assign(count, {});
    // This array is as long as the sampler slots were when it was made, so it cannot outlive a
    // resize.
    _givenSamplers.reset();
    doInit(info);
}

void DescriptorSet::destroy() {
    // The backend is torn down first, while the layout and the slots are still in place for it.
    // The counted reference to the layout goes last, after the raw pointer has been cleared.
    doDestroy();
    _layout = nullptr;
    _buffers.clear();
    _textures.clear();
    _samplers.clear();
    _givenSamplers.reset();
    _heldLayout.reset();
}

int64_t DescriptorSet::slotOf(uint32_t binding, uint32_t index, size_t slotCount) const {
    if (_layout == nullptr) return -1;
    const std::vector<uint32_t>& indices = _layout->getDescriptorIndices();
    if (binding >= indices.size() || indices[binding] == INVALID_BINDING) return -1;
    // A binding whose first descriptor is 4 puts index 2 in slot 6. With seven slots that is the
    // last one; with six the answer is -1.
    const uint64_t slot = uint64_t{indices[binding]} + index; // 64-bit: no wrap
    return slot < slotCount ? static_cast<int64_t>(slot) : -1;
}

void DescriptorSet::bindBuffer(uint32_t binding, Buffer* buffer, uint32_t index,
                               AccessFlagBit flags) {
    const int64_t slot = slotOf(binding, index, _buffers.size());
    KS_FAIL_IF(slot < 0, , "Descriptor set %u: no buffer slot for binding %u index %u", _objectID,
               binding, index);
    auto& entry = _buffers[static_cast<size_t>(slot)];
    if (bindSlot(entry, buffer, _isDirty)) entry.flags = flags;
}

void DescriptorSet::bindTexture(uint32_t binding, Texture* texture, uint32_t index,
                                AccessFlagBit flags) {
    const int64_t slot = slotOf(binding, index, _textures.size());
    KS_FAIL_IF(slot < 0, , "Descriptor set %u: no texture slot for binding %u index %u", _objectID,
               binding, index);
    auto& entry = _textures[static_cast<size_t>(slot)];
    if (bindSlot(entry, texture, _isDirty)) entry.flags = flags;
}

void DescriptorSet::bindSampler(uint32_t binding, Sampler* sampler, uint32_t index) {
    const int64_t slot = slotOf(binding, index, _samplers.size());
    KS_FAIL_IF(slot < 0, , "Descriptor set %u: no sampler slot for binding %u index %u", _objectID,
               binding, index);
    const auto at = static_cast<size_t>(slot);
    // A script's own sampler goes with its script object, so the slot draws with the device's
    // sampler of its record and only remembers the given one weakly. Whether the slot changes
    // is the given sampler's id against the one bound before, as for buffers and textures.
    Sampler* drawn = deviceSamplerFor(sampler);
    // When the same sampler is given again, the remembered link is already right and stays as it
    // is.
    if (!bindSlot(_samplers[at], drawn, GFXObject::getObjectID(sampler), _isDirty)) return;
    if (sampler != drawn && _givenSamplers == nullptr) {
        _givenSamplers = std::make_unique<WeakLink<Sampler>[]>(_samplers.size());
    }
    // Binding the device's own sampler clears the link; otherwise getSampler would go on returning
    // the sampler given to this slot earlier.
    if (_givenSamplers != nullptr) _givenSamplers[at] = sampler != drawn ? sampler : nullptr;
}

bool DescriptorSet::bindBufferJSB(uint32_t binding, Buffer* buffer, uint32_t index) {
    bindBuffer(binding, buffer, index);
    // The flag belongs to the whole set, so true may also come from an earlier bind when this one
    // changed nothing.
    return _isDirty;
}

bool DescriptorSet::bindTextureJSB(uint32_t binding, Texture* texture, uint32_t index,
                                   AccessFlagBit flags) {
    bindTexture(binding, texture, index, flags);
    return _isDirty;
}

bool DescriptorSet::bindSamplerJSB(uint32_t binding, Sampler* sampler, uint32_t index) {
    bindSampler(binding, sampler, index);
    return _isDirty;
}

Buffer* DescriptorSet::getBuffer(uint32_t binding, uint32_t index) const {
    const int64_t slot = slotOf(binding, index, _buffers.size());
    return slot < 0 ? nullptr : _buffers[static_cast<size_t>(slot)].ptr;
}

Texture* DescriptorSet::getTexture(uint32_t binding, uint32_t index) const {
    const int64_t slot = slotOf(binding, index, _textures.size());
    return slot < 0 ? nullptr : _textures[static_cast<size_t>(slot)].ptr;
}

Sampler* DescriptorSet::getSampler(uint32_t binding, uint32_t index) const {
    const int64_t slot = slotOf(binding, index, _samplers.size());
    if (slot < 0) return nullptr;
    const auto at = static_cast<size_t>(slot);
    // The link is empty when the slot was given the device's own sampler, and also once the given
    // one is gone; both cases fall back to the sampler used for drawing.
    Sampler* given = _givenSamplers != nullptr ? _givenSamplers[at].get() : nullptr;
    return given != nullptr ? given : _samplers[at].ptr;
}

} // namespace ks::gfx
