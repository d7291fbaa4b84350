/*
 * Animates one bone's rotation, with the curves between keys held through the CurveTimeline base.
 */
#pragma once

#include "kestrel/editor-support/spine/CurveTimeline.h"

namespace spine {

// A bone's rotation (time, degrees per key).
class RotateTimeline : public CurveTimeline {
    SPINE_RTTI_DECL
public:
    // Keys lie flat in _frames: key 3 has its time at 3 * 2 = 6 and its degrees at 7. The negative
    // offsets reach the key before.
    static constexpr int ENTRIES = 2;
    static constexpr int PREV_TIME = -2, PREV_ROTATION = -1, ROTATION = 1;

    explicit RotateTimeline(int frameCount);
    ~RotateTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float degrees);

    int getBoneIndex() const { return _boneIndex; }
    void setBoneIndex(int v) { _boneIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    int _boneIndex = 0;
    Vector<float> _frames;
};

} // namespace spine
