/*
 * Carries the tone-mapping type from the authored info to its linked settings, and from there into
 * a pipeline macro. The info keeps its own copy, so a type set while nothing is linked is still
 * delivered at activation. Once linked, each change made through setToneMappingType rewrites the
 * macro.
 */
#include "kestrel/scene/PostSettings.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderSettings.h"

namespace ks::scene {

PostSettingsInfo::~PostSettingsInfo() = default;

void PostSettingsInfo::activate(PostSettings* resource) {
    _resource = resource;
    if (!_resource) return;
    // initialize copies the type and clears _activated without pushing; activate then raises the
    // flag before its push, so that push is already reported.
    _resource->initialize(*this);
    _resource->activate();
}

void PostSettingsInfo::setToneMappingType(uint32_t type) {
    _toneMappingType = type;
    if (_resource) _resource->setToneMappingType(type);
}

void PostSettings::initialize(const PostSettingsInfo& info) {
    _activated = false;
    _toneMappingType = info.getToneMappingType();
}

void PostSettings::activate() {
    _activated = true;
    updatePipeline();
}

void PostSettings::setToneMappingType(uint32_t type) {
    _toneMappingType = type;
    updatePipeline();
}

void PostSettings::updatePipeline() {
    KS_CHECK_MAIN_THREAD("PostSettings::updatePipeline");
    render::RenderSettings* settings = render::RenderSettings::current();
    render::PipelineRuntime* pipeline = settings ? settings->getPipeline() : nullptr;
    if (!pipeline) {
        KS_LOG_WARNING("PostSettings: no render pipeline, the tone-mapping macro is not written");
        return;
    }
    pipeline->setValue("KS_TONE_MAPPING_TYPE", static_cast<int32_t>(_toneMappingType));
    // Before activation the macro is written, but the settings are not told of it.
    if (_activated) settings->onGlobalPipelineStateChanged();
}

} // namespace ks::scene
