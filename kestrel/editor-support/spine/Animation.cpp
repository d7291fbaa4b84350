#include "kestrel/editor-support/spine/Animation.h"

#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/Timeline.h"

namespace spine {

Animation::Animation(const String& name, Vector<Timeline*>& timelines, float duration)
    : _timelines(timelines), _duration(duration), _name(name) {
    for (size_t i = 0; i < _timelines.size(); ++i) _timelineIds.put(_timelines[i]->getPropertyId(), true);
}

Animation::~Animation() {
    deleteOwned(_timelines);
}

void Animation::apply(Skeleton& skeleton, float lastTime, float time, bool loop,
                      Vector<Event*>* events, float alpha, MixBlend blend, MixDirection direction) {
    if (loop && _duration != 0) {
        time = MathUtil::fmod(time, _duration);
        if (lastTime > 0) lastTime = MathUtil::fmod(lastTime, _duration);
    }
    for (size_t i = 0; i < _timelines.size(); ++i) {
        _timelines[i]->apply(skeleton, lastTime, time, events, alpha, blend, direction);
    }
}

} // namespace spine
