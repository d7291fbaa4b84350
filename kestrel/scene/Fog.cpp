/*
 * Carries authored fog values to the render-side fog and writes its type and accuracy to the
 * pipeline as macros. The info's setters store first and then forward if a resource is linked;
 * otherwise the values wait until activate copies them. On the resource, changes of type, accuracy
 * and enabling lead to updatePipeline, while colour and the numeric values are only stored.
 */
#include "kestrel/scene/Fog.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderSettings.h"

#include <variant>

namespace ks::scene {

namespace {

float squaredChannel(uint8_t channel) {
    // A channel of 200 gives about 0.784, which squares to about 0.615.
    const float c = static_cast<float>(channel) / 255.0F;
    return c * c;
}

bool holdsInt(const MacroRecord& macros, const char* name, int32_t value) {
    const auto it = macros.find(name);
    if (it == macros.end()) return false;
    // A macro that is missing or holds another alternative counts as different, so it gets
    // written.
    const int32_t* held = std::get_if<int32_t>(&it->second);
    return held && *held == value;
}

} // namespace

FogInfo::~FogInfo() = default;

void FogInfo::activate(Fog* resource) {
    // Stored before the null check, so passing null unlinks the current resource.
    _resource = resource;
    if (!_resource) return;
    _resource->initialize(*this);
    _resource->activate();
}

void FogInfo::setEnabled(bool enabled) {
    if (enabled == _enabled) return;
    _enabled = enabled;
    if (!_resource) return;
    // Must come before setType: a disabled resource would turn the authored type into
    // DISABLED_TYPE.
    _resource->setEnabled(enabled);
    // The resource drops to the disabled type; the authored one comes back from here.
    if (enabled) _resource->setType(_type);
}

void FogInfo::setType(uint32_t type) {
    // Kept even while the fog is disabled, ready for the next enabling.
    _type = type;
    if (_resource) _resource->setType(type);
}

void FogInfo::setAccurate(bool accurate) {
    if (accurate == _accurate) return;
    _accurate = accurate;
    if (!_resource) return;
    _resource->setAccurate(accurate);
    if (accurate) _resource->setType(_type);
}

void FogInfo::setFogColor(const Color& color) {
    _fogColor = color;
    if (_resource) _resource->setFogColor(color);
}

void FogInfo::setFogDensity(float density) {
    _fogDensity = density;
    if (_resource) _resource->setFogDensity(density);
}

void FogInfo::setFogStart(float start) {
    _fogStart = start;
    if (_resource) _resource->setFogStart(start);
}

void FogInfo::setFogEnd(float end) {
    _fogEnd = end;
    if (_resource) _resource->setFogEnd(end);
}

void FogInfo::setFogAtten(float atten) {
    _fogAtten = atten;
    if (_resource) _resource->setFogAtten(atten);
}

void FogInfo::setFogTop(float top) {
    _fogTop = top;
    if (_resource) _resource->setFogTop(top);
}

void FogInfo::setFogRange(float range) {
    _fogRange = range;
    if (_resource) _resource->setFogRange(range);
}

void Fog::initialize(const FogInfo& info) {
    // Cleared so that the macro write in the following activate is not reported as a state change.
    _activated = false;
    setFogColor(info.getFogColor());
    // Assigned directly, not through the setters, so the pipeline is not touched before all values
    // are in.
    _enabled = info.isEnabled();
    _accurate = info.isAccurate();
    _type = _enabled ? info.getType() : DISABLED_TYPE;
    _fogDensity = info.getFogDensity();
    _fogStart = info.getFogStart();
    _fogEnd = info.getFogEnd();
    _fogAtten = info.getFogAtten();
    _fogTop = info.getFogTop();
    _fogRange = info.getFogRange();
}

void Fog::activate() {
    updatePipeline();
    // Set after the push, so the first write goes unreported and later ones are reported.
    _activated = true;
}

void Fog::setEnabled(bool enabled) {
    _enabled = enabled;
    if (enabled) {
        // After an earlier disable the type here is still DISABLED_TYPE; the caller has to follow
        // with setType, as FogInfo does.
        updatePipeline();
        _activated = true;
    } else {
        // The previous type is lost here; only the info still has it.
        _type = DISABLED_TYPE;
        updatePipeline();
    }
}

void Fog::setAccurate(bool accurate) {
    _accurate = accurate;
    updatePipeline();
}

void Fog::setType(uint32_t type) {
    _type = _enabled ? type : DISABLED_TYPE;
    if (_enabled) updatePipeline();
}

void Fog::setFogColor(const Color& color) {
    _fogColor = color;
    // Alpha is not carried over; w keeps its initial 1.
    _colorArray.x = squaredChannel(color.r);
    _colorArray.y = squaredChannel(color.g);
    _colorArray.z = squaredChannel(color.b);
}

void Fog::updatePipeline() {
    KS_CHECK_MAIN_THREAD("Fog::updatePipeline");
    render::RenderSettings* settings = render::RenderSettings::current();
    render::PipelineRuntime* pipeline = settings ? settings->getPipeline() : nullptr;
    if (!pipeline) {
        KS_LOG_WARNING("Fog: no render pipeline, the fog macros are not written");
        return;
    }
    const auto type = static_cast<int32_t>(_enabled ? _type : DISABLED_TYPE);
    const int32_t accurate = _accurate ? 1 : 0;
    const MacroRecord& macros = pipeline->getMacros();
    // Both macros must already match; this spares the root a state change when nothing differs.
    if (holdsInt(macros, "KS_USE_FOG", type) && holdsInt(macros, "KS_USE_ACCURATE_FOG", accurate)) {
        return;
    }
    pipeline->setValue("KS_USE_FOG", type);
    pipeline->setValue("KS_USE_ACCURATE_FOG", accurate);
    // Comes after both writes, so whoever reacts finds the new pair.
    if (_activated) settings->onGlobalPipelineStateChanged();
}

} // namespace ks::scene
