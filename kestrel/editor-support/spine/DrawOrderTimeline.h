#pragma once

#include "kestrel/editor-support/spine/Timeline.h"

#include <cstddef>

namespace spine {

// The skeleton's draw order: per key the setup slot index at each draw position (empty: setup
// order).
class DrawOrderTimeline : public Timeline {
    SPINE_RTTI_DECL
public:
    explicit DrawOrderTimeline(int frameCount);
    ~DrawOrderTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(size_t frameIndex, float time, Vector<int>& drawOrder);

    size_t getFrameCount() const { return _frames.size(); }
    Vector<float>& getFrames() { return _frames; }
    Vector<Vector<int>>& getDrawOrders() { return _drawOrders; }

private:
    Vector<float> _frames;
    Vector<Vector<int>> _drawOrders;
};

} // namespace spine
