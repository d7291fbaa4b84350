/*
 * Declares a curve timeline that keys two mixes together, so both share one frame time. The
 * constraint is identified by index and the skeleton is passed to apply, so the timeline holds no
 * pointer to either.
 */
#pragma once

#include "kestrel/editor-support/spine/CurveTimeline.h"

namespace spine {

// A path constraint's rotate and translate mixes.
class PathConstraintMixTimeline : public CurveTimeline {
    SPINE_RTTI_DECL
public:
    // Matches the three values setFrame takes for a frame: time, rotateMix and translateMix.
    static constexpr int ENTRIES = 3;

    explicit PathConstraintMixTimeline(int frameCount);
    ~PathConstraintMixTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float rotateMix, float translateMix);

    int getConstraintIndex() const { return _constraintIndex; }
    void setConstraintIndex(int v) { _constraintIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    Vector<float> _frames;
    int _constraintIndex = 0;
};

} // namespace spine
