#pragma once

// Helpers shared by the timeline units: targets at script-settable indices and the key lookup.
#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/CurveTimeline.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"

namespace spine::detail {

// The slot at index when it exists and its bone is active, else null.
inline Slot* activeSlot(Skeleton& skeleton, int index) {
    Vector<Slot*>& slots = skeleton.getSlots();
    if (index < 0 || size_t(index) >= slots.size()) return nullptr;
    Slot* slot = slots[size_t(index)];
    return slot->getBone().isActive() ? slot : nullptr;
}

// The constraint at index when it exists and is active, else null.
template <typename T>
T* activeConstraint(Vector<T*>& constraints, int index) {
    if (index < 0 || size_t(index) >= constraints.size()) return nullptr;
    T* constraint = constraints[size_t(index)];
    return constraint->isActive() ? constraint : nullptr;
}

// The keyed group of count values at time, for keys of entries floats (time first): the last
// key after it, else interpolated with the segment's curve. False before the first key.
inline bool keyedValues(CurveTimeline& timeline, Vector<float>& frames, int entries, float time,
                        float* out, int count) {
    if (frames.size() == 0 || time < frames[0]) return false;
    const size_t size = frames.size();
    if (time >= frames[size - size_t(entries)]) {
        for (int i = 0; i < count; ++i) out[i] = frames[size - size_t(entries) + size_t(i) + 1];
        return true;
    }
    const int frame = Animation::searchFrame(frames, time, entries);
    const float frameTime = frames[size_t(frame)];
    const float percent = timeline.getCurvePercent(
        size_t(frame / entries - 1),
        1 - (time - frameTime) / (frames[size_t(frame - entries)] - frameTime));
    for (int i = 0; i < count; ++i) {
        const float prev = frames[size_t(frame - entries + i + 1)];
        out[i] = prev + (frames[size_t(frame + i + 1)] - prev) * percent;
    }
    return true;
}

} // namespace spine::detail
