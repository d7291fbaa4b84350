/*
 * Defines a common interface for easing curves, with two implementations that each carry an
 * integer parameter.
 */
#pragma once

#include "kestrel/editor-support/spine/RTTI.h"

namespace spine {

// An easing curve over [0, 1]. Plain allocation: not a runtime object.
class Interpolation {
    SPINE_RTTI_DECL_BASE
public:
    virtual float apply(float a) = 0;
    virtual float interpolate(float start, float end, float a);
    // Virtual, so a curve can be deleted through a base pointer.
    virtual ~Interpolation();
};

class PowInterpolation : public Interpolation {
    SPINE_RTTI_DECL
public:
    explicit PowInterpolation(int inPower) : power(inPower) {}
    float apply(float a) override;
    // Public and mutable, so it can change after construction.
    int power;
};

class PowOutInterpolation : public Interpolation {
    SPINE_RTTI_DECL
public:
    explicit PowOutInterpolation(int inPower) : power(inPower) {}
    float apply(float a) override;
    int power;
};

} // namespace spine
