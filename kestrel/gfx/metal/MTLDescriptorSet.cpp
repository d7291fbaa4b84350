/*
 * Keeps a flat record of a descriptor set's resources for the Metal backend. doInit sizes the
 * record from the layout and gives each slot its type; update then copies the bound buffers,
 * textures and samplers into slots of the matching type. The dirty flag lets update return at once
 * when nothing has changed.
 */
#include "kestrel/gfx/metal/MTLDescriptorSet.h"

#include "kestrel/foundation/Log.h"

#include "kestrel/gfx/metal/MTLBuffer.h"
#include "kestrel/gfx/metal/MTLDescriptorSetLayout.h"
#include "kestrel/gfx/metal/MTLTexture.h"

#include <new>

namespace ks::gfx {

namespace {

// With isImageType this decides which bound list update reads for a slot; a type in neither group
// is left alone.
bool isBufferType(DescriptorType type) {
    return type == DescriptorType::UNIFORM_BUFFER ||
           type == DescriptorType::DYNAMIC_UNIFORM_BUFFER ||
           type == DescriptorType::STORAGE_BUFFER || type == DescriptorType::DYNAMIC_STORAGE_BUFFER;
}

bool isImageType(DescriptorType type) {
    return type == DescriptorType::SAMPLER_TEXTURE || type == DescriptorType::SAMPLER ||
           type == DescriptorType::TEXTURE || type == DescriptorType::STORAGE_IMAGE ||
           type == DescriptorType::INPUT_ATTACHMENT;
}

} // namespace

KSMTLDescriptorSet::KSMTLDescriptorSet() { _typedID = generateObjectID<KSMTLDescriptorSet>(); }

// Must run here: once this destructor has finished, a virtual call no longer reaches this class's
// doDestroy.
KSMTLDescriptorSet::~KSMTLDescriptorSet() { destroy(); }

void KSMTLDescriptorSet::doInit(const DescriptorSetInfo& /*info*/) {
    auto* layout = static_cast<KSMTLDescriptorSetLayout*>(_layout);
    KSMTLGPUDescriptorSetLayout* gpuLayout =
        layout != nullptr ? layout->gpuDescriptorSetLayout() : nullptr;
    // A second initialize refills the record in place: what read the first one still may.
    if (_gpuDescriptorSet != nullptr) {
        *_gpuDescriptorSet = KSMTLGPUDescriptorSet();
    } else {
        _gpuDescriptorSet = new (std::nothrow) KSMTLGPUDescriptorSet();
    }
    // Without a layout the record stays empty, so update finds no slots to fill.
    if (_gpuDescriptorSet == nullptr || gpuLayout == nullptr) return;
    // Borrowed from the layout's record, not copied, so that record must outlive this use.
    _gpuDescriptorSet->descriptorIndices = &gpuLayout->descriptorIndices;
    _gpuDescriptorSet->gpuDescriptors.resize(gpuLayout->descriptorCount);
    uint32_t descriptor = 0;
    for (const DescriptorSetLayoutBinding& binding : gpuLayout->bindings) {
        // Array bindings are laid out one after another: counts of 1, 3 and 2 take slots 0, 1 to 3
        // and 4 to 5. The size check stops the walk if the bindings add up to more than
        // descriptorCount.
        for (uint32_t i = 0;
             i < binding.count && descriptor < _gpuDescriptorSet->gpuDescriptors.size(); ++i) {
            _gpuDescriptorSet->gpuDescriptors[descriptor++].type = binding.descriptorType;
        }
    }
}

void KSMTLDescriptorSet::doDestroy() {
    // The set owns the record, so pointers to it handed out earlier end here.
    delete _gpuDescriptorSet;
    _gpuDescriptorSet = nullptr;
}

void KSMTLDescriptorSet::update() {
    if (!_isDirty || _gpuDescriptorSet == nullptr) return;
    auto& descriptors = _gpuDescriptorSet->gpuDescriptors;
    for (size_t i = 0; i < descriptors.size(); ++i) {
        KSMTLGPUDescriptor& descriptor = descriptors[i];
        if (isBufferType(descriptor.type)) {
            // A slot with no buffer bound keeps what it held before.
            if (i < _buffers.size() && _buffers[i].ptr != nullptr) {
                descriptor.buffer = static_cast<KSMTLBuffer*>(_buffers[i].ptr);
            }
        } else if (isImageType(descriptor.type)) {
            Texture* texture = i < _textures.size() ? _textures[i].ptr : nullptr;
            Sampler* sampler = i < _samplers.size() ? _samplers[i].ptr : nullptr;
            if (texture == nullptr && sampler == nullptr) continue;
            // A slot with only one half bound gets the default for the other, so texture and
            // sampler are both filled in.
            descriptor.texture = texture != nullptr ? static_cast<KSMTLTexture*>(texture)
                                                    : KSMTLTexture::getDefaultTexture();
            // A script can make a sampler of its own (`new gfx.Sampler`) that no device made.
            auto* metalSampler = dynamic_cast<KSMTLSampler*>(sampler);
            // A null sampler takes the default silently; only one of a foreign type is logged.
            if (sampler != nullptr && metalSampler == nullptr) {
                KS_LOG_ERROR(
                    "Descriptor set %u: the sampler at slot %zu was not made by the "
                    "device; the default sampler is bound",
                    _objectID, i);
            }
            descriptor.sampler =
                metalSampler != nullptr ? metalSampler : KSMTLSampler::getDefaultSampler();
        }
    }
    _isDirty = false;
}

void KSMTLDescriptorSet::forceUpdate() {
    // update skips a clean set, so the flag has to be raised first.
    _isDirty = true;
    update();
}

} // namespace ks::gfx
