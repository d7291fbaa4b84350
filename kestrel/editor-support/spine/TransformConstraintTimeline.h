/*
 * Declares the timeline that keys the four mixes of one transform constraint, chosen by index.
 * Keys are filled by setFrame and played back by apply.
 */
#pragma once

#include "kestrel/editor-support/spine/CurveTimeline.h"

namespace spine {

// A transform constraint's four mixes.
class TransformConstraintTimeline : public CurveTimeline {
    SPINE_RTTI_DECL
public:
    // Floats per key: the time followed by rotate, translate, scale and shear mix.
    static constexpr int ENTRIES = 5;

    explicit TransformConstraintTimeline(int frameCount);
    ~TransformConstraintTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(size_t frameIndex, float time, float rotateMix, float translateMix,
                  float scaleMix, float shearMix);

    int getConstraintIndex() const { return _constraintIndex; }
    void setConstraintIndex(int v) { _constraintIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    Vector<float> _frames;
    // Defaults to the first index, so a timeline for another constraint needs setConstraintIndex.
    int _constraintIndex = 0;
};

} // namespace spine
