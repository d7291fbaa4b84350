/*
 * Keeps a directional light's direction in step with its node and turns its shadow fields into
 * macros on the current pipeline. Each shadow setter here stores its field and then calls
 * activate, which works the macros out again from the stored fields.
 */
#include "kestrel/scene/DirectionalLight.h"

#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/scene-graph/Node.h"

namespace ks::scene {

DirectionalLight::DirectionalLight() { _type = LightType::DIRECTIONAL; }

DirectionalLight::~DirectionalLight() = default;

void DirectionalLight::initialize() {
    Light::initialize();
    setIlluminance(65000.0F);
    _direction.set(1.0F, -1.0F, -1.0F);
}

void DirectionalLight::update() {
    // With no node or no change flags the direction stays, so a value given to setDirection holds
    // until the node changes.
    if (!_node || _node->getChangedFlags() == 0) return;
    // Starts again from the local forward each time; rotating the previous result would pile one
    // rotation on another.
    _direction = _forward;
    _node->updateWorldTransform();
    _direction.transformQuat(_node->getWorldRotation()); // left unnormalised on purpose
}

float DirectionalLight::getIlluminance() const {
    return readByMode(_illuminanceHDR, _illuminanceLDR);
}

void DirectionalLight::setIlluminance(float value) {
    writeByMode(_illuminanceHDR, _illuminanceLDR, value);
}

void DirectionalLight::setShadowEnabled(bool enabled) {
    _shadowEnabled = enabled;
    activate();
}

void DirectionalLight::setShadowPcf(int32_t pcf) {
    _shadowPcf = pcf;
    activate();
}

void DirectionalLight::setShadowFixedArea(bool fixedArea) {
    _shadowFixedArea = fixedArea;
    activate();
}

void DirectionalLight::setCSMLevel(int32_t level) {
    _csmLevel = level;
    activate();
}

void DirectionalLight::setCSMLayersTransition(bool transition) {
    _csmLayersTransition = transition;
    activate();
}

void DirectionalLight::activate() const {
    KS_CHECK_MAIN_THREAD("DirectionalLight::activate");
    const render::RenderSettings* settings = render::RenderSettings::current();
    render::PipelineRuntime* pipeline = settings ? settings->getPipeline() : nullptr;
    // The fields are already stored, so a later activate can still push them once a pipeline
    // exists.
    if (!pipeline) return;
    if (!_shadowEnabled) {
        pipeline->setMacroInt("KS_DIR_LIGHT_SHADOW_TYPE", 0);
        return;
    }
    // Support that is not known counts as no support.
    const bool csm = settings->isCSMSupported().value_or(false);
    // Type 2 needs a free area, CSM support and at least two levels: level 3 with support gives 2,
    // level 1 gives 1.
    const int32_t shadowType = (_shadowFixedArea || !csm || _csmLevel < 2) ? 1 : 2;
    pipeline->setMacroInt("KS_DIR_LIGHT_SHADOW_TYPE", shadowType);
    if (shadowType == 2) {
        pipeline->setMacroBool("KS_CASCADED_LAYERS_TRANSITION", _csmLayersTransition);
    }
    pipeline->setMacroInt("KS_DIR_SHADOW_PCF_TYPE", _shadowPcf);
}

} // namespace ks::scene
