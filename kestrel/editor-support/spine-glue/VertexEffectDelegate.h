#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <string>

namespace spine {

class Interpolation;
class JitterVertexEffect;
class SwirlVertexEffect;
class VertexEffect;

// Holds the vertex effect of a skeleton renderer, and the easing a swirl runs on. Counted: a
// script wrapper holds it. Main thread only.
class VertexEffectDelegate final : public ks::RefCounted {
public:
    VertexEffectDelegate();
    ~VertexEffectDelegate() override;
    VertexEffectDelegate(const VertexEffectDelegate&) = delete;
    VertexEffectDelegate& operator=(const VertexEffectDelegate&) = delete;

    // Deletes the effect and its easing; the mode goes back to "none".
    void clear();
    JitterVertexEffect* initJitter(float jitterX, float jitterY);
    SwirlVertexEffect* initSwirlWithPow(float radius, int power);
    SwirlVertexEffect* initSwirlWithPowOut(float radius, int power);

    VertexEffect* getVertexEffect() const { return _vertexEffect; }
    // The effect when it is of that class, else null.
    JitterVertexEffect* getJitterVertexEffect() const;
    SwirlVertexEffect* getSwirlVertexEffect() const;
    const std::string& getEffectType() const { return _effectMode; }

private:
    SwirlVertexEffect* initSwirl(float radius, Interpolation* interpolation);

    VertexEffect* _vertexEffect{nullptr};
    Interpolation* _interpolation{nullptr};
    std::string _effectMode{"none"};
};

} // namespace spine
