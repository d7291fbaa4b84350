/*
 * Declares a timeline that keys one slot's colour; set the slot index and fill the keys through
 * setFrame before applying it.
 */
#pragma once

#include "kestrel/editor-support/spine/CurveTimeline.h"

namespace spine {

// A slot's colour (time, r, g, b, a per key).
class ColorTimeline : public CurveTimeline {
    SPINE_RTTI_DECL
public:
    static constexpr int ENTRIES = 5;

    explicit ColorTimeline(int frameCount);
    ~ColorTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float r, float g, float b, float a);

    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int v) { _slotIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    int _slotIndex = 0;
    // Key k starts at k * ENTRIES, with its time first, so the third key's time is at index 10 and
    // its alpha at 14.
    Vector<float> _frames;
};

} // namespace spine
