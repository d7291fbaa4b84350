#pragma once

#include "kestrel/editor-support/spine/CurveTimeline.h"

namespace spine {

// A bone's position (time, x, y per key); the scale and shear timelines share its keys.
class TranslateTimeline : public CurveTimeline {
    SPINE_RTTI_DECL
public:
    static constexpr int ENTRIES = 3;
    static constexpr int PREV_TIME = -3, PREV_X = -2, PREV_Y = -1, X = 1, Y = 2;

    explicit TranslateTimeline(int frameCount);
    ~TranslateTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float x, float y);

    int getBoneIndex() const { return _boneIndex; }
    void setBoneIndex(int v) { _boneIndex = v; }
    Vector<float>& getFrames() { return _frames; }

protected:
    // The keyed pair at time (the last key after it); false before the first key.
    bool valueAt(float time, float& x, float& y);

    Vector<float> _frames;
    int _boneIndex = 0;
};

} // namespace spine
