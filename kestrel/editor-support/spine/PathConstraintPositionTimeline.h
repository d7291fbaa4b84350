/*
 * Declares a curve timeline that keys a single value per frame for one constraint, found by index
 * in the skeleton passed to apply. It also serves as the base for the spacing timeline.
 */
#pragma once

#include "kestrel/editor-support/spine/CurveTimeline.h"

namespace spine {

// A path constraint's position.
class PathConstraintPositionTimeline : public CurveTimeline {
    SPINE_RTTI_DECL
public:
    // Matches the two values setFrame takes: time and value.
    static constexpr int ENTRIES = 2;

    explicit PathConstraintPositionTimeline(int frameCount);
    ~PathConstraintPositionTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float value);

    int getConstraintIndex() const { return _constraintIndex; }
    void setConstraintIndex(int v) { _constraintIndex = v; }
    Vector<float>& getFrames() { return _frames; }

protected:
    // Protected, not private, so that a derived timeline can reach the frames and the index
    // directly.
    Vector<float> _frames;
    int _constraintIndex = 0;
};

} // namespace spine
