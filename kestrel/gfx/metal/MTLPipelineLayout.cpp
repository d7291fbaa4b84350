/*
 * Turns a pipeline layout's descriptor set layouts into a record holding, per set, the Metal set
 * layout and a table from binding number to dynamic-offset place. Pipeline states keep a raw
 * pointer to this record, so doInit refills it in place and doDestroy frees it.
 */
#include "kestrel/gfx/metal/MTLPipelineLayout.h"

#include "kestrel/gfx/metal/MTLDescriptorSetLayout.h"

#include <new>

namespace ks::gfx {

KSMTLPipelineLayout::KSMTLPipelineLayout() { _typedID = generateObjectID<KSMTLPipelineLayout>(); }

KSMTLPipelineLayout::~KSMTLPipelineLayout() { destroy(); }

void KSMTLPipelineLayout::doInit(const PipelineLayoutInfo& /*info*/) {
    // A second initialize refills the record in place: what read the first one still may.
    if (_gpuPipelineLayout != nullptr) {
        *_gpuPipelineLayout = KSMTLGPUPipelineLayout();
    } else {
        _gpuPipelineLayout = new (std::nothrow) KSMTLGPUPipelineLayout();
    }
    if (_gpuPipelineLayout == nullptr) return;
    for (DescriptorSetLayout* layout : _setLayouts) {
        auto* mtlLayout = static_cast<KSMTLDescriptorSetLayout*>(layout);
        KSMTLGPUDescriptorSetLayout* gpuLayout =
            mtlLayout != nullptr ? mtlLayout->gpuDescriptorSetLayout() : nullptr;
        // One slot per binding index, -1 unless dynamic: four slots with dynamicBindings {1, 3}
        // end as {-1, 0, -1, 1}.
        std::vector<int32_t> indices(layout != nullptr ? layout->getBindingIndices().size() : 0,
                                     -1);
        if (gpuLayout != nullptr) {
            for (size_t j = 0; j < gpuLayout->dynamicBindings.size(); ++j) {
                const uint32_t binding = gpuLayout->dynamicBindings[j];
                if (binding < indices.size() && indices[binding] < 0) {
                    indices[binding] = static_cast<int32_t>(j);
                }
            }
        }
        // A null set layout still adds an empty table and a null pointer, so both vectors stay
        // indexed by set.
        _gpuPipelineLayout->dynamicOffsetIndices.push_back(std::move(indices));
        _gpuPipelineLayout->setLayouts.push_back(gpuLayout);
    }
}

void KSMTLPipelineLayout::doDestroy() {
    delete _gpuPipelineLayout;
    _gpuPipelineLayout = nullptr;
}

} // namespace ks::gfx
