/*
 * Declares the timeline that keys an IK constraint's settings, with all keys in one flat array
 * addressed by a fixed stride.
 */
#pragma once

#include "kestrel/editor-support/spine/CurveTimeline.h"

namespace spine {

// An IK constraint's mix, softness, bend direction, compress and stretch.
class IkConstraintTimeline : public CurveTimeline {
    SPINE_RTTI_DECL
public:
    // Floats per key, time first; setFrame() and apply() depend on it.
    static constexpr int ENTRIES = 6;

    explicit IkConstraintTimeline(int frameCount);
    ~IkConstraintTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float mix, float softness, int bendDirection,
                  bool compress, bool stretch);

    int getConstraintIndex() const { return _constraintIndex; }
    // Selects the constraint within the skeleton's IK list and also forms part of the property id.
    void setConstraintIndex(int v) { _constraintIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    Vector<float> _frames;
    int _constraintIndex = 0;
};

} // namespace spine
