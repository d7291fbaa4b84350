#pragma once

#include "kestrel/editor-support/spine/MixBlend.h"
#include "kestrel/editor-support/spine/MixDirection.h"
#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>
#include <unordered_set>

namespace spine {

class Event;
class Skeleton;
class Timeline;

// A named list of timelines with a duration; owns its timelines.
class Animation : public SpineObject {
public:
    Animation(const String& name, Vector<Timeline*>& timelines, float duration);
    ~Animation() override;

    const String& getName() const { return _name; }
    // A hash of the name (fixed for the animation's life): the mix table keys pairs by names.
    size_t getNameHash() const { return _nameHash; }
    Vector<Timeline*>& getTimelines() { return _timelines; }
    float getDuration() const { return _duration; }
    void setDuration(float v) { _duration = v; }
    bool hasTimeline(int id) const { return _timelineIds.count(id) != 0; }

    void apply(Skeleton& skeleton, float lastTime, float time, bool loop, Vector<Event*>* events,
               float alpha, MixBlend blend, MixDirection direction);

    // Index of the first key whose time is above target, for keys of step floats. Callers have
    // already handled target before the first key and at or after the last one.
    static int searchFrame(Vector<float>& values, float target, int step);
    static int searchFrame(Vector<float>& values, float target);

private:
    Vector<Timeline*> _timelines;
    // Hashed: the list map put every id in a walk of those before it, quadratic in timelines.
    std::unordered_set<int> _timelineIds;
    float _duration;
    const String _name;
    size_t _nameHash;
};

} // namespace spine
