/*
 * Collects the events whose key times lie after lastTime and up to time, appending them to the
 * caller's list. Times and events sit in two parallel arrays filled by setFrame(), and key times
 * must ascend.
 */
#include "kestrel/editor-support/spine/EventTimeline.h"

#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/Event.h"
#include "kestrel/editor-support/spine/TimelineType.h"

#include <cfloat>

namespace spine {

SPINE_RTTI_IMPL(EventTimeline, Timeline)

EventTimeline::EventTimeline(int frameCount) {
    const size_t count = frameCount > 0 ? size_t(frameCount) : 0;
    _frames.setSize(count, 0);
    _events.setSize(count, nullptr);
}

EventTimeline::~EventTimeline() {
    // The timeline owns its events; the caller's list merely borrows them.
    for (size_t i = _events.size(); i > 0; --i) delete _events[i - 1];
}

int EventTimeline::getPropertyId() { return int(TimelineType_Event) << 24; }

void EventTimeline::setFrame(size_t frameIndex, Event* event) {
    _frames[frameIndex] = event->getTime();
    _events[frameIndex] = event;
}

void EventTimeline::apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events,
                          float alpha, MixBlend blend, MixDirection direction) {
    if (events == nullptr || _frames.size() == 0) return;
    const size_t frameCount = _frames.size();
    if (lastTime > time) {
        // Looped: the tail after lastTime first, then the head from the start.
        apply(skeleton, lastTime, FLT_MAX, events, alpha, blend, direction);
        // Lets the head include a key at 0. Going from 0.9 to 0.1 fires keys after 0.9, then those
        // up to 0.1.
        lastTime = -1;
    } else if (lastTime >= _frames[frameCount - 1]) {
        return;
    }
    if (time < _frames[0]) return;
    size_t frame;
    if (lastTime < _frames[0]) {
        frame = 0;
    } else {
        // The search gives a key after lastTime; stepping back over equal times keeps simultaneous
        // events together.
        frame = size_t(Animation::searchFrame(_frames, lastTime));
        const float frameTime = _frames[frame];
        while (frame > 0 && _frames[frame - 1] == frameTime) --frame; // every event of that time
    }
    for (; frame < frameCount && time >= _frames[frame]; ++frame) {
        if (_events[frame] != nullptr) events->add(_events[frame]);
    }
}

} // namespace spine
