/*
 * Plays a set of timelines onto a skeleton and finds the key frame that a time falls before.
 * Applying wraps the times into the duration when looping, then runs the timelines in their stored
 * order. The searches are binary and work on ascending frame times.
 */
#include "kestrel/editor-support/spine/Animation.h"

#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/Timeline.h"

#include <cstdint>

namespace spine {

// The timelines belong to the animation from here on; its destructor deletes them.
Animation::Animation(const String& name, Vector<Timeline*>& timelines, float duration)
    : _timelines(timelines), _duration(duration), _name(name) {
    // FNV-1a over the name's bytes (ks::fnv1a64's; the runtime links the standard library only).
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < _name.length(); ++i) {
        // The unsigned cast keeps bytes above 127 from sign-extending into the upper hash bits.
        hash ^= static_cast<unsigned char>(_name.buffer()[i]);
        hash *= 1099511628211ull;
    }
    _nameHash = static_cast<size_t>(hash);
    _timelineIds.reserve(_timelines.size());
    for (size_t i = 0; i < _timelines.size(); ++i)
        _timelineIds.insert(_timelines[i]->getPropertyId());
}

Animation::~Animation() { deleteOwned(_timelines); }

void Animation::apply(Skeleton& skeleton, float lastTime, float time, bool loop,
                      Vector<Event*>* events, float alpha, MixBlend blend, MixDirection direction) {
    // With duration 2, a step from 1.9 to 2.1 reaches the timelines as 1.9 to 0.1, so lastTime can
    // exceed time. A negative lastTime stays as it is.
    if (loop && _duration != 0) {
        time = MathUtil::fmod(time, _duration);
        if (lastTime > 0) lastTime = MathUtil::fmod(lastTime, _duration);
    }
    for (size_t i = 0; i < _timelines.size(); ++i) {
        _timelines[i]->apply(skeleton, lastTime, time, events, alpha, blend, direction);
    }
}

// Gives the index of the first frame time above target, or of the last frame when none is. Needs
// at least two frames of step floats, time first: with step 3, times 0, 1, 2, 3 and target 1.5, it
// returns 6.
int Animation::searchFrame(Vector<float>& values, float target, int step) {
    int high = int(values.size()) / step - 2;
    if (high == 0) return step;
    int low = 0;
    int current = int(uint32_t(high) >> 1);
    for (;;) {
        if (values[size_t((current + 1) * step)] <= target) {
            low = current + 1;
        } else {
            high = current;
        }
        if (low == high) return (low + 1) * step;
        current = int(uint32_t(low + high) >> 1);
    }
}

int Animation::searchFrame(Vector<float>& values, float target) {
    int high = int(values.size()) - 2;
    if (high == 0) return 1;
    int low = 0;
    int current = int(uint32_t(high) >> 1);
    for (;;) {
        if (values[size_t(current + 1)] <= target) {
            low = current + 1;
        } else {
            high = current;
        }
        if (low == high) return low + 1;
        current = int(uint32_t(low + high) >> 1);
    }
}

} // namespace spine
