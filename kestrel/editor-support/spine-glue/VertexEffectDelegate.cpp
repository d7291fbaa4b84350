/*
 * Keeps at most one vertex effect alive, together with a mode string that names it. Each public
 * init clears the previous effect before building its own, so a pointer returned earlier dangles
 * after the next init or clear. For a swirl, the public init picks the easing and a shared helper
 * stores it and builds the effect on it.
 */
#include "kestrel/editor-support/spine-glue/VertexEffectDelegate.h"

#include "kestrel/editor-support/spine/Interpolation.h"
#include "kestrel/editor-support/spine/VertexEffect.h"

namespace spine {

VertexEffectDelegate::VertexEffectDelegate() = default;

VertexEffectDelegate::~VertexEffectDelegate() { clear(); }

void VertexEffectDelegate::clear() {
    // The swirl refers to the easing: the effect goes first.
    delete _vertexEffect;
    _vertexEffect = nullptr;
    delete _interpolation;
    _interpolation = nullptr;
    _effectMode = "none";
}

JitterVertexEffect* VertexEffectDelegate::initJitter(float jitterX, float jitterY) {
    clear();
    auto* effect = new (__FILE__, __LINE__) JitterVertexEffect(jitterX, jitterY);
    _vertexEffect = effect;
    _effectMode = "jitter";
    return effect;
}

SwirlVertexEffect* VertexEffectDelegate::initSwirlWithPow(float radius, int power) {
    clear();
    return initSwirl(radius, new PowInterpolation(power));
}

SwirlVertexEffect* VertexEffectDelegate::initSwirlWithPowOut(float radius, int power) {
    clear();
    return initSwirl(radius, new PowOutInterpolation(power));
}

// Takes ownership of the easing. Both pointers are overwritten without a delete, so the caller
// must have called clear first.
SwirlVertexEffect* VertexEffectDelegate::initSwirl(float radius, Interpolation* interpolation) {
    _interpolation = interpolation;
    auto* effect = new (__FILE__, __LINE__) SwirlVertexEffect(radius, *interpolation);
    _vertexEffect = effect;
    _effectMode = "swirl";
    return effect;
}

// The exact type check comes before the static_cast, so a swirl, or no effect at all, gives null
// here.
JitterVertexEffect* VertexEffectDelegate::getJitterVertexEffect() const {
    if (_vertexEffect == nullptr || !_vertexEffect->getRTTI().isExactly(JitterVertexEffect::rtti))
        return nullptr;
    return static_cast<JitterVertexEffect*>(_vertexEffect);
}

SwirlVertexEffect* VertexEffectDelegate::getSwirlVertexEffect() const {
    if (_vertexEffect == nullptr || !_vertexEffect->getRTTI().isExactly(SwirlVertexEffect::rtti))
        return nullptr;
    return static_cast<SwirlVertexEffect*>(_vertexEffect);
}

} // namespace spine
