#pragma once

#include "kestrel/editor-support/spine/CurveTimeline.h"

namespace spine {

// A slot's light colour and dark tint (time, r, g, b, a, r2, g2, b2 per key).
class TwoColorTimeline : public CurveTimeline {
    SPINE_RTTI_DECL
public:
    static constexpr int ENTRIES = 8;

    explicit TwoColorTimeline(int frameCount);
    ~TwoColorTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float r, float g, float b, float a, float r2,
                  float g2, float b2);

    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int v) { _slotIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    Vector<float> _frames;
    int _slotIndex = 0;
};

} // namespace spine
