#pragma once

#include "kestrel/editor-support/spine/Timeline.h"

#include <cstddef>

namespace spine {

// Fired events: per key the event, owned by the timeline.
class EventTimeline : public Timeline {
    SPINE_RTTI_DECL
public:
    explicit EventTimeline(int frameCount);
    ~EventTimeline() override;
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) override;
    int getPropertyId() override;
    // Takes the event over; its time becomes the key time.
    void setFrame(size_t frameIndex, Event* event);

    size_t getFrameCount() const { return _frames.size(); }
    Vector<float> getFrames() const { return _frames; }
    Vector<Event*>& getEvents() { return _events; }

private:
    Vector<float> _frames;
    Vector<Event*> _events;
};

} // namespace spine
